// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: the version strings it shows, its links with their hover
// underline, and how it closes.
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>

#include "DialogTestSupport.h"
#include "app/About.h"
#include "app/BuildSettings.h"
#include "app/Utils.h"

// Records the addresses the box asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were requested.
    QList<QUrl> opened;
public slots:
    // The slot's name must match the string passed to setUrlHandler, which calls it by that name.
    void Open(const QUrl& url) { opened << url; }
};

class AboutTest : public QObject {
    Q_OBJECT
private slots:
    void ShowsTheVersionStrings_data()
    {
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("versionShown");
        QTest::newRow("the program's own") << "1.1.0.53" << "Corvalen" << "1.1"
                                           << "Professional digital video recovery tool" << "1.1 (Build: 53)";
        QTest::newRow("fewer than three points") << "2.5" << "Corvalen" << "2.5" << "" << "2.5 (Build: 2.5)";
        QTest::newRow("no version information") << "" << "" << "" << "" << " (Build: )";
    }
    void ShowsTheVersionStrings()
    {
        QFETCH(QString, fileVersion);
        QFETCH(QString, product);
        QFETCH(QString, version);
        QFETCH(QString, description);
        QFETCH(QString, versionShown);
        // The globals are set before the box is constructed, and the labels are checked without
        // ever showing it.
        FileVersion = fileVersion;
        BuildNumber = BuildNumberOf(fileVersion);
        ProductName = product;
        ProductVersion = version;
        FileDescription = description;
        TAboutForm box;
        QCOMPARE(Control<QLabel>(&box, "LabelProgramVersion")->text(), versionShown);
        QCOMPARE(Control<QLabel>(&box, "LabelProgramName")->text(), product);
        QCOMPARE(Control<QLabel>(&box, "LabelProgramDescription")->text(), description);
        QCOMPARE(Control<QLabel>(&box, "LabelVersion")->text(), QStringLiteral("Version: "));
        QCOMPARE(Control<QLabel>(&box, "LabelUrl")->text(), QString::fromUtf8(VendorWebAddress));
        QCOMPARE(Control<QLabel>(&box, "LabelEmail")->text(), QString::fromUtf8(SupportEmailAddress));
        box.show();
        // The picture's name comes from the row's tag, with spaces replaced by hyphens.
        SavePicture(&box, QStringLiteral("About-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    }

    // Both schemes are redirected to the recorder, so clicks are recorded instead of opening
    // anything. The handlers are removed before the comparison so that a failing QCOMPARE, which
    // returns at once, does not leave them installed.
    void LinksOpenTheSiteAndANewMail()
    {
        UrlRecorder recorder;
        for (const char* scheme : {"https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "Open");
        TAboutForm box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::mouseClick(Control<QLabel>(&box, "LabelUrl"), Qt::LeftButton);
        QTest::mouseClick(Control<QLabel>(&box, "LabelEmail"), Qt::LeftButton);
        for (const char* scheme : {"https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(recorder.opened,
                 (QList<QUrl>{QUrl(QStringLiteral("https://") + QString::fromUtf8(VendorWebAddress)),
                              QUrl(QStringLiteral("mailto:") + QString::fromUtf8(SupportEmailAddress))}));
        // Following a link does not close the box.
        QVERIFY(box.isVisible());
    }

    // QTRY is used because underlining follows the enter and leave events, which arrive after the
    // mouse move. Moving to the second link must remove the first link's underline. The link
    // colour stays blue.
    void OnlyTheLinkUnderTheMouseIsUnderlined()
    {
        TAboutForm box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto* url = Control<QLabel>(&box, "LabelUrl");
        auto* email = Control<QLabel>(&box, "LabelEmail");
        QVERIFY(!url->font().underline() && !email->font().underline());
        QTest::mouseMove(url, url->rect().center());
        QTRY_VERIFY(url->font().underline());
        QVERIFY(!email->font().underline());
        QTest::mouseMove(email, email->rect().center());
        QTRY_VERIFY(email->font().underline());
        QTRY_VERIFY(!url->font().underline());
        QCOMPARE(url->palette().color(QPalette::WindowText), QColor(Qt::blue));
        // A point of the box away from both links, so leaving the second link removes its
        // underline too.
        QTest::mouseMove(&box, QPoint(390, 120));
        QTRY_VERIFY(!email->font().underline());
    }

    void OkEnterAndEscCloseWithCancelHelpDoesNot_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("OK") << 0;
        QTest::newRow("Enter") << 1;
        QTest::newRow("Esc") << 2;
    }
    // Help is clicked first, and the box must still be open afterwards. Then the box is closed
    // with OK, Return or Escape. Every way is expected to make exec return Rejected, including OK.
    void OkEnterAndEscCloseWithCancelHelpDoesNot()
    {
        QFETCH(int, how);
        bool openAfterHelp = false;
        WhenModal<TAboutForm>([&](TAboutForm* box) {
            Control<QPushButton>(box, "ButtonHelp")->click();
            openAfterHelp = box->isVisible();
            auto* ok = Control<QPushButton>(box, "ButtonOK");
            if (how == 0)
                ok->click();
            else
                QTest::keyClick(box, how == 1 ? Qt::Key_Return : Qt::Key_Escape);
        });
        TAboutForm box;
        QCOMPARE(box.exec(), int(QDialog::Rejected));
        QVERIFY(openAfterHelp);
    }
};

QTEST_MAIN(AboutTest)
#include "AboutTest.moc"
