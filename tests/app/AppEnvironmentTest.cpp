// SPDX-License-Identifier: GPL-3.0-or-later
// The program's environment: version strings read back from the program
// file, the desktop helpers, the web links and the help viewer.
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <QTabWidget>
#include <QTimer>

#include "WizardTestSupport.h"
#include "app/HelpViewer.h"
#include "app/MainForm.h"
#include "app/Utils.h"
#include "fakes/FakeDriveSystem.h"

// Receives what the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed to the desktop, in call order; cleanup empties it after each test, so each
    // test compares only its own URLs.
    QList<QUrl> urls;
public slots:
    // Its name matches the "open" given to QDesktopServices::setUrlHandler, which invokes it by
    // that name, so renaming it silently stops the capture.
    void open(const QUrl& url) { urls << url; }
};

class AppEnvironmentTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void versionStringsComeFromTheProgramFile();
    void programFileWithoutVersionGivesEmptyStrings();
    void buildNumberIsTheTextAfterTheThirdPoint_data();
    void buildNumberIsTheTextAfterTheThirdPoint();
    void linksAndExploreGoToTheDesktop();
    void executeFileReportsARefusal();
    void fileTypeIconFallsBackToTheGenericIcon();
    void helpShowsTheTableOfContents();
    void helpWithoutItsFileDoesNothing();
    void helpFromADialogOpensItsTopicAndStaysUsable();
    void closingTheMainWindowEndsTheProgramWithHelpOpen();
    void f1OpensTheHelpOfThePageOrDialog();

private:
    UrlCatcher catcher_;
    FakeDriveSystem fake_;
};

void AppEnvironmentTest::initTestCase()
{
    // From here on any URL with these four schemes that the program asks the desktop to open
    // reaches catcher_ instead of a browser, mail client or file manager.
    for (const char* scheme : {"https", "http", "file", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher_, "open");
    fake_.AddDisk('E', RiffDisk(16, {}), 512);
    // The fake drive system serves every test in this class; cleanupTestCase removes it before
    // fake_ is destroyed with the test object.
    SetDriveSystem(&fake_);
    UseRiffCatalogue();
}

void AppEnvironmentTest::cleanupTestCase()
{
    for (const char* scheme : {"https", "http", "file", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    SetDriveSystem(nullptr);
}

void AppEnvironmentTest::cleanup()
{
    // Runs after every test: clears the captured URLs, closes any help viewer and drops the
    // version strings, so no test sees state another left behind.
    catcher_.urls.clear();
    ShutDownHelpViewer();
    ReleaseVersionInfo();
}

void AppEnvironmentTest::versionStringsComeFromTheProgramFile()
{
    // Reads the version data of a program file beside the test program; the five strings compared
    // below all come from that one read.
    ReadVersionInfoFrom((QCoreApplication::applicationDirPath() + QStringLiteral("/corvalen")).toStdString());
    QCOMPARE(FileDescription, QStringLiteral("Professional digital video recovery tool"));
    QCOMPARE(FileVersion, QStringLiteral("1.1.0.53"));
    QCOMPARE(ProductName, QStringLiteral("Corvalen"));
    QCOMPARE(ProductVersion, QStringLiteral("1.1"));
    QCOMPARE(BuildNumber, QStringLiteral("53"));

    TMainForm form;
    // The title joins the product name and the product version read above with " v. " between
    // them.
    QCOMPARE(form.windowTitle(), QStringLiteral("Corvalen v. 1.1"));
}

void AppEnvironmentTest::programFileWithoutVersionGivesEmptyStrings()
{
    // This test program carries no version section; a text file is no program.
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("CORVALEN-VERSION-1\n");
    text.close();
    // Four sources without version data: the test program itself, a text file, a path that does
    // not exist and an empty path; each must leave all five strings empty.
    for (const QString& file : {QCoreApplication::applicationFilePath(), text.fileName(), dir.filePath("missing"), QString()}) {
        ReadVersionInfoFrom(file.toStdString());
        QVERIFY2(FileDescription.isEmpty() && FileVersion.isEmpty() && ProductName.isEmpty() &&
                     ProductVersion.isEmpty() && BuildNumber.isEmpty(),
                 qPrintable(file));
    }
    TMainForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral(" v. "));
}

void AppEnvironmentTest::buildNumberIsTheTextAfterTheThirdPoint_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    // The build number is the text after the third point, or the whole version when it has fewer
    // than three points: "1.2.3.4.5" gives "4.5", "1.1" stays "1.1".
    QTest::newRow("four parts") << "1.1.0.53" << "53";
    QTest::newRow("two parts") << "1.1" << "1.1";
    QTest::newRow("three parts") << "1.1.0" << "1.1.0";
    QTest::newRow("five parts") << "1.2.3.4.5" << "4.5";
    QTest::newRow("empty") << "" << "";
    // A third point at the very end leaves nothing after it, so the build number is empty rather
    // than the whole version.
    QTest::newRow("ends at the third point") << "1.2.3." << "";
}

void AppEnvironmentTest::buildNumberIsTheTextAfterTheThirdPoint()
{
    QFETCH(QString, version);
    QFETCH(QString, build);
    QCOMPARE(BuildNumberOf(version), build);
}

void AppEnvironmentTest::linksAndExploreGoToTheDesktop()
{
    QTemporaryDir out;
    // The output folder is the temporary directory, which the Explore button must hand to the
    // desktop as a local file URL.
    UseRecoverySettings(out.path().toStdString(), 64, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* link = Control<QLabel>(&form, "LabelWebSite");
    QCOMPARE(link->text(), QStringLiteral("www.example.com"));

    // Hovering underlines the link and a Leave event removes the underline again; the click in
    // between asks the desktop to open the web site.
    QTest::mouseMove(link, link->rect().center());
    QVERIFY(link->font().underline());
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    QVERIFY(!link->font().underline());

    QTest::mouseClick(Control<QPushButton>(&form, "FinishButtonFeedback"), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(&form, "FinishButtonExplore"), Qt::LeftButton);
    // The order is that of the clicks: the web site link, then Feedback, then Explore with the
    // output folder.
    QCOMPARE(catcher_.urls, (QList<QUrl>{QUrl("https://www.example.com/"), QUrl("https://www.example.com/feedback.html"),
                                         QUrl::fromLocalFile(out.path())}));
}

void AppEnvironmentTest::executeFileReportsARefusal()
{
    QString text;
    // The next message box is answered with Ok and its text stored, so the failed start does not
    // wait for a user.
    AnswerNextMessageBox(QMessageBox::Ok, &text);
    QVERIFY(!ExecuteFile(QStringLiteral("/no/such/program-xyz"), QString()));
    QCOMPARE(text, QStringLiteral("Unable to execute external program \"/no/such/program-xyz\"."));

    AnswerNextMessageBox(QMessageBox::Ok, &text);
    // The parameters do not appear in the message; only the quoted program name does.
    QVERIFY(!ExecuteFile(QStringLiteral("no-such-program-xyz"), QStringLiteral("--flag")));
    QCOMPARE(text, QStringLiteral("Unable to execute external program \"no-such-program-xyz\"."));

    // A program that exists is started with its parameters.
    QVERIFY(ExecuteFile(QStringLiteral("true"), QStringLiteral("a b")));
    // A mailto address is not run as a program: it reaches the desktop's URL handler, which here
    // is catcher_.
    QVERIFY(ExecuteFile(QStringLiteral("mailto:support@example.com"), QString()));
    QCOMPARE(catcher_.urls, QList<QUrl>{QUrl("mailto:support@example.com")});
}

void AppEnvironmentTest::fileTypeIconFallsBackToTheGenericIcon()
{
    // For both icon sizes, an unusual extension and a common one must each give a non-null icon
    // whose first size is 16 or 32 pixels.
    for (const bool small : {true, false}) {
        const int size = small ? 16 : 32;
        for (const char* pattern : {"*.zzqqx", "*.mp4"}) {
            const QIcon icon = GetFileTypeIcon(QString::fromLatin1(pattern), small);
            QVERIFY2(!icon.isNull(), pattern);
            QCOMPARE(icon.availableSizes().value(0), QSize(size, size));
        }
    }
}

void AppEnvironmentTest::helpShowsTheTableOfContents()
{
    // Each help test registers its own viewer; cleanup shuts it down again.
    RegisterHelpViewer(std::make_unique<THelpViewer>());
    ApplicationHelpFile = QString::fromLatin1(HelpFileName);
    TMainForm form; // makes the help file name absolute: beside the program
    QCOMPARE(ApplicationHelpFile, QCoreApplication::applicationDirPath() + QStringLiteral("/Corvalen.help"));
    QVERIFY(QFile::exists(ApplicationHelpFile));
    QTest::mouseClick(Control<QPushButton>(&form, "ButtonHelp"), Qt::LeftButton);
    THelpWindow* window = RegisteredHelpViewer()->Window();
    QVERIFY(window && window->isVisible());
    // The Help window carries the program's icon.
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->windowIcon().pixmap(32).toImage(), form.windowIcon().pixmap(32).toImage());
    // The wizard's Help opens the topic of the page it is on.
    QCOMPARE(window->Browser()->source().fileName(), QStringLiteral("pages.html"));
    QCOMPARE(window->Browser()->source().fragment(), QStringLiteral("start"));
    window->ShowContents();
    const QString contents = window->Browser()->toPlainText();
    for (const char* topic : {"Recovering files from a memory card", "The wizard's pages", "Advanced parameters",
                              "Signature scripts", "Disk images", "When a drive is not ready"})
        QVERIFY2(contents.contains(QString::fromLatin1(topic)), topic);

    // A screenshot of the contents is saved only when this environment variable names a folder;
    // otherwise the step is skipped.
    const QString shotDir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (!shotDir.isEmpty())
        QVERIFY(window->grab().save(shotDir + QStringLiteral("/help-contents.png")));

    // Every page the contents link to opens.
    QTextBrowser* browser = window->Browser();
    for (const char* page : {"recover-card.html", "pages.html", "advanced.html", "scripts.html", "disk-images.html",
                             "drive-not-ready.html"}) {
        // Each page is loaded from the help resources; more than 200 characters of text shows that
        // it loaded with content.
        browser->setSource(QUrl(QStringLiteral("qrc:/corvalen-help/") + QString::fromLatin1(page)));
        QVERIFY2(browser->toPlainText().size() > 200, page);
    }
    ShutDownHelpViewer();
    QVERIFY(RegisteredHelpViewer() == nullptr);
}

void AppEnvironmentTest::helpWithoutItsFileDoesNothing()
{
    RegisterHelpViewer(std::make_unique<THelpViewer>());
    QTemporaryDir dir;
    QFile notABundle(dir.filePath(QStringLiteral("Corvalen.help")));
    QVERIFY(notABundle.open(QIODevice::WriteOnly));
    notABundle.write("not a bundle");
    notABundle.close();
    // Neither a missing help file nor a file that is not a help bundle may open a help window.
    for (const QString& file : {dir.filePath(QStringLiteral("absent.help")), notABundle.fileName()}) {
        ApplicationHelpFile = file;
        ShowHelpContents();
        QVERIFY2(RegisteredHelpViewer()->Window() == nullptr, qPrintable(file));
    }
    // Without a registered viewer a request does nothing either.
    ShutDownHelpViewer();
    // With no viewer registered, no top-level widget may become visible.
    ShowHelpContents();
    const QWidgetList windows = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }));
}

void AppEnvironmentTest::helpFromADialogOpensItsTopicAndStaysUsable()
{
    RegisterHelpViewer(std::make_unique<THelpViewer>());
    ApplicationHelpFile = QString::fromLatin1(HelpFileName);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString topic, afterContents;
    bool dialogSeen = false;
    // Runs inside the dialog's own event loop, while it is open.
    QTimer::singleShot(0, this, [&] {
        // If no modal dialog is open, the lambda returns and dialogSeen stays false, which fails
        // the check after the click.
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        dialogSeen = true;
        QTest::mouseClick(Control<QPushButton>(dialog, "ButtonHelp"), Qt::LeftButton);
        if (THelpWindow* window = RegisteredHelpViewer()->Window()) {
            // A failing QVERIFY here returns only from the lambda; topic then stays empty and the
            // comparison after the click fails instead.
            QVERIFY(QTest::qWaitForWindowExposed(window));
            topic = window->Browser()->source().fileName();
            // A click in the Help window reaches it although the dialog
            // is still open. It goes in as the window system's input does,
            // which a window blocked by a modal dialog never gets.
            const auto buttons = window->findChildren<QPushButton*>();
            for (QPushButton* button : buttons)
                if (button->text() == QStringLiteral("&Contents"))
                    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                                      button->mapTo(window, button->rect().center()));
            afterContents = window->Browser()->source().fileName();
        }
        // Rejecting ends the dialog's event loop, which lets the click that opened it return.
        static_cast<QDialog*>(dialog)->reject();
    });
    // This click opens the modal dialog and does not return until the timer's lambda has rejected
    // it.
    QTest::mouseClick(Control<QPushButton>(&form, "StartButtonAdvParams"), Qt::LeftButton);
    QVERIFY(dialogSeen);
    QCOMPARE(topic, QStringLiteral("advanced.html"));
    QCOMPARE(afterContents, QStringLiteral("index.html"));
}

void AppEnvironmentTest::closingTheMainWindowEndsTheProgramWithHelpOpen()
{
    RegisterHelpViewer(std::make_unique<THelpViewer>());
    ApplicationHelpFile = QString::fromLatin1(HelpFileName);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Control<QPushButton>(&form, "ButtonHelp"), Qt::LeftButton);
    QVERIFY(RegisteredHelpViewer()->Window() && RegisteredHelpViewer()->Window()->isVisible());
    // The program's own event loop: it must end by itself once the main
    // window is closed; 1 means it was still running after five seconds.
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, &form, [&] { form.close(); });
    QTimer guard;
    guard.setSingleShot(true);
    // If the loop has not ended after 5000 ms, the guard ends it with 1, so the test fails rather
    // than hangs.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QApplication::exec(), 0);
}

// F1 opens the help of the wizard's page, and in a dialog the dialog's own,
// as their Help buttons do.
void AppEnvironmentTest::f1OpensTheHelpOfThePageOrDialog()
{
    RegisterHelpViewer(std::make_unique<THelpViewer>());
    ApplicationHelpFile = QString::fromLatin1(HelpFileName);
    TMainForm form;
    form.show();
    auto shown = [] {
        THelpWindow* window = RegisteredHelpViewer()->Window();
        return window ? window->Browser()->source() : QUrl();
    };
    auto* pages = Control<QTabWidget>(&form, "PageControlMain");
    // The help topic expected for each tab of the wizard, in tab order.
    const char* const topics[] = {"start", "types", "progress", "finish"};
    for (int page = 0; page < 4; ++page) {
        pages->setCurrentIndex(page);
        form.activateWindow();
        // F1 goes to the active window, so the form must be active before each key press.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_F1);
        QCOMPARE(shown().fileName(), QStringLiteral("pages.html"));
        QCOMPARE(shown().fragment(), QString::fromLatin1(topics[page]));
    }
    // The first tab is shown again before the dialog's button is clicked.
    pages->setCurrentIndex(0);
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QString topic;
    // Runs inside the dialog's own event loop, while it is open.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->activateWindow();
        // F1 is sent only once the dialog is active; if it never becomes so, topic takes whatever
        // the viewer shows and the comparison catches it.
        if (QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }))
            QTest::keyClick(dialog, Qt::Key_F1);
        topic = shown().fileName();
        dialog->reject();
    });
    QTest::mouseClick(Control<QPushButton>(&form, "StartButtonAdvParams"), Qt::LeftButton);
    QCOMPARE(topic, QStringLiteral("advanced.html"));
}

// QTEST_MAIN creates the application and runs every private slot as a test; the moc file supplies
// the meta-object code for the Q_OBJECT classes defined in this file.
QTEST_MAIN(AppEnvironmentTest)
#include "AppEnvironmentTest.moc"
