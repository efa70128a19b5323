// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard window: navigation and CheckState, the drive list, whole runs
// driven from the Progress page on a drive without hardware, and the warning
// about a catalogue naming walkers the program lacks.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QImage>
#include <QListView>
#include <QProcess>
#include <QRandomGenerator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "WizardTestSupport.h"
#include "app/MainForm.h"
#include "app/ProgressFigures.h"
#include "app/ResultsView.h"
#include "catalogue/DataStorage.h"
#include "drive/IORoutines.h"
#include "fakes/FakeDriveSystem.h"
#include "media/MediaCheck.h"
#include "platform/DriveTable.h"
#include "settings/Settings.h"

namespace {

QStringList LogLines(QWidget* form)
{
    return Control<QPlainTextEdit>(form, "ProgressMemoLog")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Back, Next, Close, Start, Stop as "1"/"0".
QString Buttons(QWidget* form)
{
    QString s;
    for (const char* name : {"ButtonBack", "ButtonNext", "ButtonClose", "ProgressButtonStart", "ProgressButtonStop"})
        s += Control<QPushButton>(form, name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

int Page(QWidget* form)
{
    return Control<QTabWidget>(form, "PageControlMain")->currentIndex();
}

void Click(QWidget* form, const char* button)
{
    QPushButton* b = Control<QPushButton>(form, button);
    QVERIFY2(b->isEnabled(), button);
    QTest::mouseClick(b, Qt::LeftButton);
}

void ClickDriveRow(QWidget* form, int row)
{
    auto* list = Control<QTreeWidget>(form, "StartListViewDrives");
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

QString Text(QWidget* form, const char* label)
{
    return Control<QLabel>(form, label)->text();
}

// A drive whose every read takes a little while, as a real card's does, so
// that a run lasts long enough to be stopped in the middle.
class SlowDriveSystem : public FakeDriveSystem {
public:
    bool Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) override
    {
        QThread::msleep(2);
        return FakeDriveSystem::Read(handle, buffer, length, bytesRead);
    }
};

// A card reader this user may not open yet (drive F): asked for access, the
// system hands it out when `Grant` says so, as udisks2 does after polkit's
// password dialog, and refuses as a dismissed dialog otherwise.
class AuthorizingDriveSystem : public FakeDriveSystem {
public:
    bool Grant = false;
    int Requests = 0;

    TDriveHandle OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access) override
    {
        FakeVolume& card = Volume('F');
        if (volumeName == "\\\\.\\F:" && card.OpenFails && AccessRequestsAllowed()) {
            ++Requests;
            if (Grant) {
                card.OpenFails = false;
            } else {
                const TDriveFailure locked = card.OpenFailure;
                card.OpenFailure = {TDriveFailureKind::AccessDenied, "/dev/sdc: the password dialog was dismissed", false};
                const TDriveHandle handle = FakeDriveSystem::OpenVolumeDevice(volumeName, access);
                card.OpenFailure = locked;
                return handle;
            }
        }
        return FakeDriveSystem::OpenVolumeDevice(volumeName, access);
    }

    bool DescribeDrive(const std::string& rootPath, TDriveDescription& description) override
    {
        if (rootPath.empty() || rootPath[0] != 'F')
            return false;
        description = TDriveDescription{"/dev/sdc", "Generic", "SD Card", 31914983424, false};
        return true;
    }
};

// Picks `path` in the next file dialog that opens.
void PickInNextFileDialog(const QString& path)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
}

// Answers every modal message box that opens while it lives with OK,
// recording each one's title, icon and text.
class MessageBoxRecorder {
public:
    struct Box {
        QString title;
        QMessageBox::Icon icon;
        QString text;
    };
    MessageBoxRecorder()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            boxes.push_back({box->windowTitle(), box->icon(), box->text()});
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start();
    }
    std::vector<Box> boxes;

private:
    QTimer timer_;
};

// Takes the files the desktop is asked to open, in place of its applications.
class StandInOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls << url; }
};

// Noise that no signature matches, as between files on a formatted card.
QByteArray Noise(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

QByteArray Le32(quint32 v)
{
    return QByteArray(1, char(v & 0xff)) + char(v >> 8 & 0xff) + char(v >> 16 & 0xff) + char(v >> 24 & 0xff);
}

// A RIFF AVI whole in structure that holds no stream header and noise for
// pictures: complete by its walker, opened by no player.
QByteArray AviOfNoise()
{
    auto chunk = [](const QByteArray& id, const QByteArray& data) {
        return id + Le32(quint32(data.size())) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
    };
    const QByteArray body = "AVI " + chunk("LIST", "hdrl" + chunk("JUNK", Noise(200, 3))) +
                            chunk("LIST", "movi" + chunk("00dc", Noise(3000, 4)) + chunk("00dc", Noise(2001, 5)));
    return "RIFF" + Le32(quint32(body.size())) + body;
}

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void navigationFollowsTheButtonTable();
    void notReadyDriveKeepsStartDisabled();
    void escapeClosesOnlyWhileCloseIsEnabled();
    void escapeDuringARunStopsAndClosesWhenTheUserSaysSo();
    void enterPressesNextOrTheFocusedButton();
    void tabOrderFollowsEachPageFromTopToBottom();
    void everyControlHasAnAccessibleName();
    void driveListShowsTheDriveTable();
    void formatDriveSizeUsesTheUsersSeparator_data();
    void formatDriveSizeUsesTheUsersSeparator();
    void emptyDriveListLeavesNoChoice();
    void rescanKeepsTheChoiceAndHighlightsNothing();
    void comingBackToTheStartPageKeepsTheChosenDrive();
    void driveWithoutRightsSaysWhatToDo();
    void driveNeedingAuthorizationIsAskedForOnlyAtStart();
    void addImageGivesItALetterForTheSessionOrForGood();
    void wholeRunFillsTheProgressAndFinishPages();
    void runOnADiskImageFile();
    void destinationOnTheScannedDriveIsRefused();
    void finishPageSaysWhenNothingCouldBeWritten();
    void stopDuringARunCancelsAfterTheChunk();
    void closingDuringARunAsksAndYesStopsIt();
    void closingDuringARunAndNoKeepsItRunning();
    void progressFiguresFollowTheCliArithmetic();
    void driveWithNoSectorsChangesNothing();
    void layoutFitsAtElevenPixels();
    void unknownStructuresAreWarnedOnceAndFilesRunToTheNextStart();
    void finishPageShowsWhatCameBackAsPictures();

private:
    std::unique_ptr<FakeDriveSystem> fake_;
    std::unique_ptr<ScopedDriveSystem> scope_;
    std::unique_ptr<QTemporaryDir> out_;
};

void MainFormTest::init()
{
    fake_ = std::make_unique<FakeDriveSystem>();
    scope_.reset();
    out_ = std::make_unique<QTemporaryDir>();
    UseRiffCatalogue();
    UseRecoverySettings(out_->path().toStdString() + "/recovered", 64, 1);
}

void MainFormTest::cleanup()
{
    scope_.reset();
    fake_.reset();
}

void MainFormTest::navigationFollowsTheButtonTable()
{
    fake_->AddDisk('E', RiffDisk(200, {}), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Showing the window chooses the first drive.
    QCOMPARE(form.State().DriveLetter, 'E');
    QCOMPARE(form.State().DriveNumber, 5);
    QCOMPARE(Page(&form), 0);
    QCOMPARE(Buttons(&form).left(3), QStringLiteral("011"));

    Click(&form, "ButtonNext");
    QCOMPARE(Page(&form), 1);
    QCOMPARE(Buttons(&form).left(3), QStringLiteral("111"));

    Click(&form, "ButtonNext");
    QCOMPARE(Page(&form), 2);
    // Before any run Next stays disabled on the Progress page.
    QCOMPARE(Buttons(&form), QStringLiteral("10110"));
    QCOMPARE(Text(&form, "ProgressLabelDestinationFolder"), QStringLiteral("E:\\ (Ready)"));
    QCOMPARE(Text(&form, "FinishLabel2"), QStringLiteral("0"));

    Click(&form, "ProgressButtonStart");
    QTRY_COMPARE(form.State().RecoveryDone, true);
    QCOMPARE(Buttons(&form), QStringLiteral("11110"));

    Click(&form, "ButtonNext");
    QCOMPARE(Page(&form), 3);
    QCOMPARE(Buttons(&form).left(3), QStringLiteral("101"));

    // Back to the Start page and again forward: Next stays enabled on the
    // Progress page once a run has ended.
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    QCOMPARE(Page(&form), 0);
    QCOMPARE(Buttons(&form).left(3), QStringLiteral("011"));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    QCOMPARE(Buttons(&form), QStringLiteral("11110"));
}

void MainFormTest::notReadyDriveKeepsStartDisabled()
{
    fake_->AddDisk('E', RiffDisk(200, {}), 512, DriveTypeRemovable);
    FakeVolume& empty = fake_->AddDisk('F', {}, 512, DriveTypeRemovable);
    empty.HasMedium = false;
    empty.OpenFails = true;
    empty.OpenFailure = {TDriveFailureKind::NoMedium, "no medium"};
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    ClickDriveRow(&form, 1);
    QCOMPARE(form.State().DriveLetter, 'F');
    QCOMPARE(Control<QTreeWidget>(&form, "StartListViewDrives")->topLevelItem(1)->text(4), QStringLiteral("No media"));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    QCOMPARE(Text(&form, "ProgressLabelDestinationFolder"), QStringLiteral("F:\\ (Not ready)"));
    QVERIFY(!Control<QPushButton>(&form, "ProgressButtonStart")->isEnabled());

    // Back on the Start page the drive stays chosen until another is clicked.
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    QCOMPARE(form.State().DriveLetter, 'F');
    ClickDriveRow(&form, 0);
    QCOMPARE(form.State().DriveLetter, 'E');
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    QCOMPARE(Text(&form, "ProgressLabelDestinationFolder"), QStringLiteral("E:\\ (Ready)"));
    QVERIFY(Control<QPushButton>(&form, "ProgressButtonStart")->isEnabled());
}

void MainFormTest::escapeClosesOnlyWhileCloseIsEnabled()
{
    fake_->AddDisk('E', RiffDisk(200, {}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Control<QPushButton>(&form, "ButtonClose")->setEnabled(false);
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    Control<QPushButton>(&form, "ButtonClose")->setEnabled(true);
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
}

void MainFormTest::escapeDuringARunStopsAndClosesWhenTheUserSaysSo()
{
    fake_ = std::make_unique<SlowDriveSystem>();
    fake_->AddDisk('E', RiffDisk(200000, {0}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    UseRecoverySettings(out_->path().toStdString() + "/recovered", 1000, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");

    QString question;
    bool visibleAfterAnswer = false;
    QTimer poll;
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, &form, [&] {
        if (Text(&form, "ProgressLabelCurSector").toULongLong() == 0)
            return;
        poll.stop();
        AnswerNextMessageBox(QMessageBox::Yes, &question);
        QTest::keyClick(&form, Qt::Key_Escape);
        // The window waits for the run to stop before it closes.
        visibleAfterAnswer = form.isVisible();
    });
    poll.start();
    Click(&form, "ProgressButtonStart");

    QVERIFY2(question.contains(QStringLiteral("Stop it and close")), qPrintable(question));
    QVERIFY(visibleAfterAnswer);
    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery cancelled."));
    QVERIFY(!form.isVisible());
    const qint64 written = QFileInfo(out_->path() + QStringLiteral("/recovered/video1.avi")).size();
    QVERIFY(written > 0 && written < 200000LL * 512);
}

void MainFormTest::enterPressesNextOrTheFocusedButton()
{
    fake_->AddDisk('E', RiffDisk(200, {}), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto press = [&](const char* focus, Qt::Key key = Qt::Key_Return) {
        QWidget* widget = Control<QWidget>(&form, focus);
        widget->setFocus();
        QTest::keyClick(widget, key);
    };

    // The drive list and the file types have no use for Enter: it is Next.
    press("StartListViewDrives");
    QCOMPARE(Page(&form), 1);
    press("TypesTreeView", Qt::Key_Enter);
    QCOMPARE(Page(&form), 2);
    // A focused button is pressed itself.
    press("ButtonBack");
    QCOMPARE(Page(&form), 1);
    press("ButtonBack");
    QCOMPARE(Page(&form), 0);
    press("StartButtonRescan");
    QCOMPARE(Page(&form), 0);
    QCOMPARE(Control<QTreeWidget>(&form, "StartListViewDrives")->topLevelItemCount(), 1);
    // A read-only field has no use for Enter either. On the Progress page
    // before a run Next is disabled: Enter does nothing there.
    press("StartEditDestinationFolderView");
    QCOMPARE(Page(&form), 1);
    press("TypesTreeView");
    QCOMPARE(Page(&form), 2);
    press("ProgressMemoLog");
    QCOMPARE(Page(&form), 2);
    // With a modifier Enter is not the wizard's.
    press("ButtonBack");
    QTest::keyClick(Control<QWidget>(&form, "TypesTreeView"), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(Page(&form), 1);
}

namespace {

// The controls of the window that the Tab key reaches, in the order it does.
QList<QWidget*> TabChain(QWidget* form)
{
    QList<QWidget*> chain;
    QWidget* w = form;
    for (int guard = 0; guard < 1000; ++guard) {
        w = w->nextInFocusChain();
        if (w == form)
            break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(form))
            chain << w;
    }
    return chain;
}

} // namespace

void MainFormTest::tabOrderFollowsEachPageFromTopToBottom()
{
    fake_->AddDisk('E', RiffDisk(200, {}), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    RecoveryAdvancedMode = true;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Control<QCheckBox>(&form, "TypesCheckBoxShowAdvanced")->setChecked(true);
    auto* pages = Control<QTabWidget>(&form, "PageControlMain");
    const QRect pageArea(pages->mapTo(&form, QPoint(0, 0)), pages->size());
    const QStringList bar = {"ButtonAbout", "ButtonBack", "ButtonNext", "ButtonClose", "ButtonHelp"};
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QStringList names;
        QPoint last(-1, -1);
        for (QWidget* w : TabChain(&form)) {
            names << w->objectName();
            if (bar.contains(w->objectName()))
                continue;
            // Each control of the page below the one before, or beside it to the right.
            const QPoint at = w->mapTo(&form, QPoint(0, 0));
            QVERIFY2(pageArea.contains(at), qPrintable(w->objectName()));
            QVERIFY2(at.y() > last.y() || (at.y() == last.y() && at.x() > last.x()),
                     qPrintable(QStringLiteral("page %1: %2").arg(page).arg(names.join(QLatin1Char(' ')))));
            last = at;
        }
        // The page's controls first, then the bar of buttons, left to right.
        QVERIFY2(names.size() > bar.size(), qPrintable(names.join(QLatin1Char(' '))));
        QCOMPARE(names.mid(names.size() - bar.size()), bar);
    }
    pages->setCurrentIndex(0);
    QCOMPARE(TabChain(&form).first()->objectName(), QStringLiteral("StartButtonRescan"));
    RecoveryAdvancedMode = false;
}

void MainFormTest::everyControlHasAnAccessibleName()
{
    fake_->AddDisk('E', RiffDisk(200, {}), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    RecoveryAdvancedMode = true;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList unnamed;
    QStringList names;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const bool control = (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QProgressBar*>(w);
        if (!control || qobject_cast<QTabBar*>(w) || w->objectName().isEmpty())
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        const QString name = face ? face->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty())
            unnamed << w->objectName();
        names << w->objectName() + QLatin1Char('=') + name;
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char(' '))));
    // The labels above a list or field name it, and their access keys reach it.
    for (const char* expected : {"StartListViewDrives=Select the drive letter of your card reader",
                                 "StartEditDestinationFolderView=Save the recovered files to this folder:",
                                 "TypesTreeView=Select file types", "ProgressBar=Recovery progress:",
                                 "ProgressMemoLog=Recovery log:"})
        QVERIFY2(names.filter(QString::fromLatin1(expected)).size() == 1, expected);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(&form, "StartEditDestinationFolderView"));
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(&form, "StartListViewDrives"));
    RecoveryAdvancedMode = false;
}

void MainFormTest::driveListShowsTheDriveTable()
{
    FakeVolume& e = fake_->AddDisk('E', RiffDisk(16, {}), 512, DriveTypeRemovable);
    e.Label = "DATA";
    e.Serial = 0x1234ABCD;
    e.TotalBytes = 1234567890;
    e.Described = true;
    e.Description = TDriveDescription{"/dev/sdb1", "Generic", "SD Card", 1234567890, false, "LISTED", false};
    FakeVolume& f = fake_->AddDisk('F', RiffDisk(16, {}), 512, DriveTypeFixed);
    f.Serial = 0xABC;
    f.TotalBytes = 999;
    f.Described = true;
    f.Description = TDriveDescription{"/dev/nvme0n1p2", "", "Samsung SSD 980", 999, false, "", true};
    FakeVolume& g = fake_->AddDisk('G', {}, 512, DriveTypeRemovable);
    g.HasMedium = false;
    g.Label = "GONE";
    g.Serial = 0x55;
    // A card this user may not read yet: the label the system lists names it.
    FakeVolume& i = fake_->AddDisk('I', RiffDisk(16, {}), 512, DriveTypeRemovable);
    i.OpenFails = true;
    i.Described = true;
    i.Description = TDriveDescription{"/dev/sdc1", "", "SD32G", 31914983424, false, "CANON EOS", false};
    fake_->AddCDROM('H');
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TMainForm form;

    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c)
        headers << list->headerItem()->text(c);
    QCOMPARE(headers, (QStringList{"Drive", "Type", "Size", "Device", "Status"}));

    // Sizes as people read them, the device's model, the file system's label
    // (the one the system lists where the drive cannot be read yet), and the
    // disk the system runs from marked as such.
    const QList<QStringList> expected = {
        {"E (DATA)", "Removable", "1.2 GB", "Generic SD Card", "Ready"},
        {"F", "System", "999 bytes", "Samsung SSD 980", "Ready"},
        {"G", "Removable", "0 bytes", "", "No media"},
        {"H", "CDROM", "0 bytes", "", "Ready"},
        {"I (CANON EOS)", "Removable", "31.9 GB", "SD32G", "No access"},
    };
    QCOMPARE(list->topLevelItemCount(), int(expected.size()));
    for (int row = 0; row < expected.size(); ++row) {
        QStringList cells;
        for (int c = 0; c < 5; ++c)
            cells << list->topLevelItem(row)->text(c);
        QCOMPARE(cells, expected[row]);
    }
    QVERIFY(list->topLevelItem(0)->textAlignment(2) & Qt::AlignRight);
    // The exact size, the device and the serial number in the tooltips.
    QCOMPARE(list->topLevelItem(0)->toolTip(2),
             QStringLiteral("1,234,567,890 bytes\n/dev/sdb1 (Generic SD Card)\nVolume serial number 1234ABCD"));
    QCOMPARE(list->topLevelItem(1)->toolTip(0),
             QStringLiteral("/dev/nvme0n1p2 (Samsung SSD 980)\nOn the disk the system runs from\nVolume serial number 00000ABC"));
    QLocale::setDefault(QLocale::system());
}

void MainFormTest::formatDriveSizeUsesTheUsersSeparator_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bytes");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("negative") << us << -1LL << "not available" << "not available";
    QTest::newRow("zero") << us << 0LL << "0 bytes" << "0 bytes";
    QTest::newRow("three digits") << us << 999LL << "999 bytes" << "999 bytes";
    QTest::newRow("one kB") << us << 1000LL << "1.0 kB" << "1,000 bytes";
    QTest::newRow("a 32 GB card") << us << 31914983424LL << "31.9 GB" << "31,914,983,424 bytes";
    QTest::newRow("rounds up into the next unit") << us << 999950000LL << "1.0 GB" << "999,950,000 bytes";
    QTest::newRow("just below") << us << 999940000LL << "999.9 MB" << "999,940,000 bytes";
    QTest::newRow("64-bit") << us << 4000000000000LL << "4.0 TB" << "4,000,000,000,000 bytes";
    QTest::newRow("German notation") << de << 1234567LL << "1,2 MB" << "1.234.567 bytes";
    QTest::newRow("C locale") << QLocale::c() << 1234567LL << "1.2 MB" << "1,234,567 bytes";
}

void MainFormTest::formatDriveSizeUsesTheUsersSeparator()
{
    QFETCH(QLocale, locale);
    QFETCH(qlonglong, size);
    QFETCH(QString, text);
    QFETCH(QString, bytes);
    QLocale::setDefault(locale);
    QCOMPARE(TMainForm::FormatDriveSize(size), text);
    QCOMPARE(TMainForm::FormatDriveBytes(size), bytes);
    QLocale::setDefault(QLocale::system());
}

void MainFormTest::emptyDriveListLeavesNoChoice()
{
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.State().DriveLetter, '?');
    QCOMPARE(form.State().DriveNumber, 0);
    QVERIFY(!Control<QPushButton>(&form, "ButtonNext")->isEnabled());
}

void MainFormTest::rescanKeepsTheChoiceAndHighlightsNothing()
{
    fake_->AddDisk('E', RiffDisk(16, {}), 512);
    fake_->AddDisk('F', RiffDisk(16, {}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ClickDriveRow(&form, 1);
    QCOMPARE(form.State().DriveLetter, 'F');

    fake_->AddDisk('K', RiffDisk(16, {}), 512);
    Click(&form, "StartButtonRescan");
    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    QCOMPARE(list->topLevelItemCount(), 3);
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(form.State().DriveLetter, 'F');
    QCOMPARE(form.State().DriveNumber, 6);
    QVERIFY(Control<QPushButton>(&form, "ButtonNext")->isEnabled());

    // The keyboard chooses as well as the mouse.
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(2));
    QCOMPARE(form.State().DriveLetter, 'K');
}

// The drive chosen on the Start page is the one scanned, however often the
// user goes back to the page or the window is shown again: the page never
// falls back to the first drive (on a real machine the system disk). A
// chosen drive that left the list leaves no choice.
void MainFormTest::comingBackToTheStartPageKeepsTheChosenDrive()
{
    // Drive letters that LogicalDrives leaves out, as if unplugged.
    class UnpluggingDriveSystem : public FakeDriveSystem {
    public:
        uint32_t Unplugged = 0;
        uint32_t LogicalDrives() override { return FakeDriveSystem::LogicalDrives() & ~Unplugged; }
    };
    auto* fake = new UnpluggingDriveSystem;
    fake_.reset(fake);
    fake_->AddDisk('C', RiffDisk(64, {}), 512, DriveTypeFixed);
    fake_->AddDisk('E', RiffDisk(64, {0}), 512, DriveTypeRemovable);
    fake_->AddDisk('G', RiffDisk(64, {0, 20, 40}), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    // The drive chosen and the row highlighted, as "G G".
    auto chosen = [&] {
        const QTreeWidgetItem* current = list->currentItem();
        const QString row = current && current->isSelected() ? current->text(0).left(1) : QStringLiteral("-");
        return QString(QLatin1Char(form.State().DriveLetter)) + QLatin1Char(' ') + row;
    };
    QCOMPARE(chosen(), QStringLiteral("C C")); // the first showing takes the first drive

    ClickDriveRow(&form, 2);
    QCOMPARE(chosen(), QStringLiteral("G G"));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonBack");
    QCOMPARE(Page(&form), 0);
    QCOMPARE(chosen(), QStringLiteral("G G"));
    QCOMPARE(form.State().DriveNumber, 7);

    form.hide();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(chosen(), QStringLiteral("G G"));

    // Through a rescan (which highlights nothing) and the pages to a run: G
    // is the drive scanned, its three files come back.
    Click(&form, "StartButtonRescan");
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    QCOMPARE(Text(&form, "ProgressLabelDestinationFolder"), QStringLiteral("G:\\ (Ready)"));
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    QCOMPARE(chosen(), QStringLiteral("G G"));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");
    QTRY_COMPARE(form.State().RecoveryDone, true);
    QCOMPARE(form.State().FilesFound, 3);
    QCOMPARE(LogLines(&form).first(), QStringLiteral("Recovery started. Current disk G:\\"));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    QCOMPARE(chosen(), QStringLiteral("G G"));

    // G unplugged and the list scanned again: coming back, nothing is chosen
    // and Next waits for a choice.
    fake->Unplugged = 1u << ('G' - 'A');
    Click(&form, "StartButtonRescan");
    QCOMPARE(list->topLevelItemCount(), 2);
    Click(&form, "ButtonNext");
    Click(&form, "ButtonBack");
    QCOMPARE(chosen(), QStringLiteral("? -"));
    QVERIFY(!Control<QPushButton>(&form, "ButtonNext")->isEnabled());
    ClickDriveRow(&form, 1);
    QCOMPARE(chosen(), QStringLiteral("E E"));
    QVERIFY(Control<QPushButton>(&form, "ButtonNext")->isEnabled());
}

void MainFormTest::driveWithoutRightsSaysWhatToDo()
{
    fake_->AddDisk('E', RiffDisk(16, {}), 512);
    FakeVolume& locked = fake_->AddDisk('F', RiffDisk(16, {}), 512, DriveTypeRemovable);
    locked.OpenFails = true;
    locked.OpenFailure = {TDriveFailureKind::AccessDenied, "Permission denied: /dev/sdc1"};
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* advice = Control<QLabel>(&form, "StartLabelDriveAdvice");
    QVERIFY(!advice->isVisible());

    ClickDriveRow(&form, 1);
    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    QCOMPARE(list->topLevelItem(1)->text(4), QStringLiteral("No access"));
    QVERIFY(advice->isVisible());
    QVERIFY(advice->text().contains(QStringLiteral("may not read drive F:")));
    QVERIFY(advice->text().contains(QStringLiteral("/dev/sdc1")));
    QVERIFY(advice->text().contains(QStringLiteral("administrator")));
    QVERIFY(advice->text().contains(QStringLiteral("drives.map")));

    ClickDriveRow(&form, 0);
    QVERIFY(!advice->isVisible());
}

void MainFormTest::driveNeedingAuthorizationIsAskedForOnlyAtStart()
{
    AuthorizingDriveSystem system;
    system.AddDisk('E', RiffDisk(16, {}), 512);
    FakeVolume& card = system.AddDisk('F', RiffDisk(600, {0, 300}), 512, DriveTypeRemovable);
    card.OpenFails = true;
    card.OpenFailure = {TDriveFailureKind::AccessDenied, "/dev/sdc: Permission denied", true};
    ScopedDriveSystem use(system);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Listed with the size the system knows, what it needs, and which device it is.
    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    QTreeWidgetItem* row = list->topLevelItem(1);
    QCOMPARE(row->text(2), TMainForm::FormatDriveSize(31914983424));
    QCOMPARE(row->text(4), QStringLiteral("Needs authorization"));
    QCOMPARE(row->toolTip(0), QStringLiteral("/dev/sdc (Generic SD Card)"));
    // Every column is as wide as its header and cells.
    for (int c = 0; c < list->columnCount(); ++c) {
        QVERIFY(list->header()->sectionSize(c) >= list->header()->sectionSizeHint(c));
        QVERIFY(list->header()->sectionSize(c) > list->fontMetrics().horizontalAdvance(row->text(c)));
    }
    ClickDriveRow(&form, 1);
    const QString advice = Text(&form, "StartLabelDriveAdvice");
    QVERIFY2(advice.contains(QStringLiteral("authorize through the system")), qPrintable(advice));
    QVERIFY2(advice.contains(QStringLiteral("press Start")), qPrintable(advice));
    QVERIFY2(advice.contains(QStringLiteral("image of the card")), qPrintable(advice));

    // Changing pages probes the drive without asking; Start stays usable.
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    QCOMPARE(system.Requests, 0);
    QCOMPARE(Buttons(&form), QStringLiteral("10110"));
    QCOMPARE(Text(&form, "ProgressLabelDestinationFolder"), QStringLiteral("F:\\ (Needs authorization)"));

    // Refused: the log says why, nothing runs, and nothing asks again by itself.
    Click(&form, "ProgressButtonStart");
    QCOMPARE(system.Requests, 1);
    QCOMPARE(LogLines(&form), (QStringList{"Asking the system for read access to drive F: (it may ask for an "
                                           "administrator's password)...",
                                           "No read access to drive F:: /dev/sdc: the password dialog was dismissed"}));
    QCOMPARE(form.State().RecoveryDone, false);
    QVERIFY(!AccessRequestsAllowed());
    Click(&form, "ButtonBack");
    Click(&form, "ButtonNext");
    QCOMPARE(system.Requests, 1);

    // Granted: the run reads the card.
    system.Grant = true;
    Click(&form, "ProgressButtonStart");
    QCOMPARE(system.Requests, 2);
    const QStringList lines = LogLines(&form);
    QCOMPARE(lines.at(3), QStringLiteral("Read access to drive F: granted."));
    QCOMPARE(lines.at(4), QStringLiteral("Recovery started. Current disk F:\\"));
    QCOMPARE(lines.last(), QStringLiteral("Recovery finished."));
    QCOMPARE(form.State().FilesFound, 2);
    QVERIFY(!AccessRequestsAllowed());
}

void MainFormTest::addImageGivesItALetterForTheSessionOrForGood()
{
    // The system's own drive access, as a user has it; the drive-map file of
    // this test's configuration folder is put back afterwards.
    const QString mapFile = QString::fromStdString(DriveMapFilePath());
    QFile saved(mapFile);
    const bool hadMap = saved.open(QIODevice::ReadOnly);
    const QByteArray mapBefore = hadMap ? saved.readAll() : QByteArray();
    saved.close();

    QTemporaryDir images;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    struct Case {
        const char* name;
        int answer;     // to "keep it next time too?"
        bool mapLine;
    };
    for (const Case& c : {Case{"holiday card.img", QMessageBox::No, false}, Case{"camera.dd", QMessageBox::Yes, true}}) {
        const QString path = images.filePath(QString::fromLatin1(c.name));
        QFile image(path);
        QVERIFY(image.open(QIODevice::WriteOnly));
        const std::vector<uint8_t> data = RiffDisk(64, {0});
        image.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
        image.close();

        QString question;
        PickInNextFileDialog(path);
        AnswerNextMessageBox(c.answer, &question);
        Click(&form, "StartButtonAddImage");

        const char letter = form.State().DriveLetter;
        QVERIFY(letter >= 'C' && letter <= 'Z');
        QVERIFY2(question.contains(QStringLiteral("next time")), qPrintable(question));
        QTreeWidgetItem* row = list->currentItem();
        QVERIFY(row);
        QCOMPARE(row->text(0), QStringLiteral("%1 (%2)").arg(QLatin1Char(letter)).arg(QString::fromLatin1(c.name)));
        QCOMPARE(row->text(1), QStringLiteral("Image"));
        QCOMPARE(row->text(2), TMainForm::FormatDriveSize(64 * 512));
        QCOMPARE(row->text(4), QStringLiteral("Ready"));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        QCOMPARE(row->toolTip(0), QStringLiteral("Image file %1").arg(canonical));

        QFile map(mapFile);
        const QByteArray mapText = map.open(QIODevice::ReadOnly) ? map.readAll() : QByteArray();
        const QByteArray line = QStringLiteral("%1: %2\n").arg(QLatin1Char(letter)).arg(canonical).toUtf8();
        QCOMPARE(mapText.contains(line), c.mapLine);

        // The image removed while it has its letter: the row says so, and
        // the drive cannot be started.
        const QString caption = row->text(0);
        QVERIFY(QFile::remove(path));
        Click(&form, "StartButtonRescan");
        const QList<QTreeWidgetItem*> rows = list->findItems(caption, Qt::MatchExactly, 0);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.front()->text(4), QStringLiteral("Not found"));
    }
    if (hadMap) {
        QFile restore(mapFile);
        QVERIFY(restore.open(QIODevice::WriteOnly));
        restore.write(mapBefore);
    } else {
        QFile::remove(mapFile);
    }
}

void MainFormTest::wholeRunFillsTheProgressAndFinishPages()
{
    // Three files; the last sector cannot be read, so the last chunks are
    // read again one sector at a time.
    FakeVolume& disk = fake_->AddDisk('E', RiffDisk(2000, {10, 500, 1500}), 512, DriveTypeRemovable);
    disk.BadSectors = {1999};
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");

    QCOMPARE(form.State().Running, false);
    QCOMPARE(form.State().RecoveryDone, true);
    QCOMPARE(form.State().FilesFound, 3);
    QCOMPARE(Text(&form, "ProgressLabelFilesFound"), QStringLiteral("3"));
    QCOMPARE(Text(&form, "ProgressLabelTotalSectors"), QStringLiteral("2000"));
    // The page keeps the run's last figures: the last sector, the whole
    // bar, the speed and the time it took, and how the run ended.
    QCOMPARE(Text(&form, "ProgressLabelCurSector"), QStringLiteral("1999"));
    // The chunk with sector 1999 fails and is read again sector by sector:
    // only sector 1999 fails, once and on its one retry.
    QCOMPARE(Text(&form, "ProgressLabelReadErrors"), QStringLiteral("2"));
    QCOMPARE(Text(&form, "LabelStatus"), QStringLiteral("Finished"));
    QCOMPARE(Control<QProgressBar>(&form, "ProgressBar")->value(), 100);
    QVERIFY2(Text(&form, "ProgressLabelSpeed").endsWith(QStringLiteral(" MB/s")), qPrintable(Text(&form, "ProgressLabelSpeed")));
    QVERIFY2(QRegularExpression(QStringLiteral("^Elapsed: 00:00:\\d\\d   Time left: 00:00:00$"))
                 .match(Text(&form, "ProgressLabelTime"))
                 .hasMatch(),
             qPrintable(Text(&form, "ProgressLabelTime")));
    QVERIFY(!Control<QWidget>(&form, "ProgressAnimate")->isVisible());
    QCOMPARE(Buttons(&form), QStringLiteral("11110"));

    // The files hold no pictures: the decode check, on by default, says so
    // before the run ends.
    QCOMPARE(LogLines(&form), (QStringList{"Recovery started. Current disk E:\\", "Recovering file: video1.avi...",
                                           "Recovering file: video2.avi...", "Recovering file: video3.avi...",
                                           "Unreadable sectors: 1999 to 1999 (1)",
                                           "Decode check: 3 file(s) checked: 3 do not open as media.",
                                           "Recovery finished."}));
    const QDir out(out_->path() + QStringLiteral("/recovered"));
    QCOMPARE(QFileInfo(out.filePath("video1.avi")).size(), 490 * 512);
    QCOMPARE(QFileInfo(out.filePath("video2.avi")).size(), 1000 * 512);
    QCOMPARE(QFileInfo(out.filePath("video3.avi")).size(), 500 * 512);
    // Starting a run changes no setting: the separator is the run's own.
    QVERIFY(RecoveryTargetFolder.back() != '/');

    Click(&form, "ButtonNext");
    QCOMPARE(Text(&form, "FinishLabel2"), QStringLiteral("3"));
    QCOMPARE(Text(&form, "FinishLabelVerdicts"),
             QStringLiteral("2 ended at the next start, 1 cut by the end of the medium. 3 files do not decode whole."));

    // A second run keeps the first run's log and numbers on.
    Click(&form, "ButtonBack");
    Click(&form, "ProgressButtonStart");
    const QStringList lines = LogLines(&form);
    QVERIFY2(lines.size() == 14, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines[8], QStringLiteral("Recovering file: video4.avi..."));
    QCOMPARE(lines.last(), QStringLiteral("Recovery finished."));
}

void MainFormTest::runOnADiskImageFile()
{
    // The system's own drive access on an image file given a letter, as a
    // user does through the drive-map file.
    QTemporaryDir images;
    const QString imagePath = images.filePath(QStringLiteral("card.img"));
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::WriteOnly));
    const std::vector<uint8_t> data = RiffDisk(2048, {0, 1024});
    image.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    image.close();
    const uint8_t drive = AttachDrivePath(imagePath.toStdString());
    QVERIFY(drive != 0);

    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* list = Control<QTreeWidget>(&form, "StartListViewDrives");
    int row = -1;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        if (list->topLevelItem(r)->text(0).startsWith(QLatin1Char(DriveLetterOf(drive))))
            row = r;
    QVERIFY(row >= 0);
    QCOMPARE(list->topLevelItem(row)->text(2), TMainForm::FormatDriveSize(2048 * 512));
    QCOMPARE(list->topLevelItem(row)->text(4), QStringLiteral("Ready"));
    ClickDriveRow(&form, row);
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");

    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery finished."));
    QCOMPARE(Text(&form, "FinishLabel2"), QStringLiteral("2"));
    const QString out = out_->path() + QStringLiteral("/recovered/");
    for (const char* name : {"video1.avi", "video2.avi"}) {
        QFile file(out + QString::fromLatin1(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.size(), 1024 * 512);
        QCOMPARE(file.read(4), QByteArray("RIFF"));
    }
    // The image was only read.
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(image.readAll(), QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
}

void MainFormTest::destinationOnTheScannedDriveIsRefused()
{
    fake_->AddDisk('E', RiffDisk(64, {0}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    // A destination written with drive E's letter, in lower case; the folder
    // the run creates for it lands in a scratch folder.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(out_->path()));
    UseRecoverySettings("e:/Recovered", 64, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    QString warning;
    AnswerNextMessageBox(QMessageBox::Ok, &warning);
    Click(&form, "ProgressButtonStart");
    QDir::setCurrent(previous);

    QVERIFY(warning.startsWith(QStringLiteral("Destination folder is on the same drive as source.\n\nClick \"Back\"")));
    QCOMPARE(LogLines(&form), (QStringList{"Recovery started. Current disk E:\\", "Recovery cancelled."}));
    QCOMPARE(form.State().FilesFound, 0);
    QCOMPARE(Buttons(&form), QStringLiteral("11110"));
}

// A destination that cannot hold files: nothing is read, the Finish page
// counts no recovered file and says why the run failed.
void MainFormTest::finishPageSaysWhenNothingCouldBeWritten()
{
    fake_->AddDisk('E', RiffDisk(64, {0, 10}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    QFile blocker(out_->path() + QStringLiteral("/blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UseRecoverySettings(out_->path().toStdString() + "/blocker/recovered", 64, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");
    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery encountered an fatal error."));
    Click(&form, "ButtonNext");
    QCOMPARE(Text(&form, "FinishLabel2"), QStringLiteral("0"));
    QVERIFY(Text(&form, "FinishLabelVerdicts").contains(QStringLiteral("The run failed: Error: Cannot use destination folder")));
}

void MainFormTest::stopDuringARunCancelsAfterTheChunk()
{
    fake_ = std::make_unique<SlowDriveSystem>();
    fake_->AddDisk('E', RiffDisk(200000, {0, 199000}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    UseRecoverySettings(out_->path().toStdString() + "/recovered", 1000, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");

    // Once the scan is under way: look at the window, press Esc, click Stop.
    QString duringRun, escapeQuestion;
    bool animated = false;
    QTimer poll;
    poll.setInterval(1);
    connect(&poll, &QTimer::timeout, &form, [&] {
        if (Text(&form, "ProgressLabelCurSector").toULongLong() == 0)
            return;
        poll.stop();
        duringRun = Buttons(&form) + Text(&form, "LabelStatus");
        animated = Control<QWidget>(&form, "ProgressAnimate")->isVisible();
        // Escape asks before closing during a run: "No" lets the run go on.
        AnswerNextMessageBox(QMessageBox::No, &escapeQuestion);
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::mouseClick(Control<QPushButton>(&form, "ProgressButtonStop"), Qt::LeftButton);
    });
    poll.start();
    QElapsedTimer clock;
    clock.start();
    Click(&form, "ProgressButtonStart");
    qInfo("the run took %lld ms", clock.elapsed());

    QCOMPARE(duringRun, QStringLiteral("00001Busy"));
    QVERIFY(animated);
    QVERIFY2(escapeQuestion.contains(QStringLiteral("A recovery is running")), qPrintable(escapeQuestion));
    QVERIFY(form.isVisible());
    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery cancelled."));
    QCOMPARE(form.State().FilesFound, 1);
    // The stop came before the end; the chunk in hand was written whole.
    const qint64 written = QFileInfo(out_->path() + QStringLiteral("/recovered/video1.avi")).size();
    QVERIFY(written > 0 && written < 199000LL * 512);
    QCOMPARE(written % (1000 * 512), 0);
    QCOMPARE(Buttons(&form), QStringLiteral("11110"));
    // The page says where the run stopped; the time left is not waited for.
    QCOMPARE(Text(&form, "LabelStatus"), QStringLiteral("Stopped"));
    QVERIFY(Text(&form, "ProgressLabelCurSector").toULongLong() > 0);
    QVERIFY(Control<QProgressBar>(&form, "ProgressBar")->value() < 100);
    QVERIFY2(Text(&form, "ProgressLabelTime").endsWith(QStringLiteral("Time left: --:--:--")),
             qPrintable(Text(&form, "ProgressLabelTime")));
}

// Closing the window during a run asks whether to stop, saying where the
// run would stop and that what was written is kept: Yes stops the run and
// the window closes once it has ended.
void MainFormTest::closingDuringARunAsksAndYesStopsIt()
{
    fake_ = std::make_unique<SlowDriveSystem>();
    fake_->AddDisk('E', RiffDisk(200000, {0}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    UseRecoverySettings(out_->path().toStdString() + "/recovered", 1000, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");

    bool visibleAfterClose = false;
    QString question;
    QTimer::singleShot(50, &form, [&] {
        AnswerNextMessageBox(QMessageBox::Yes, &question);
        form.close();
        visibleAfterClose = form.isVisible();
    });
    Click(&form, "ProgressButtonStart");

    QVERIFY(visibleAfterClose);
    QVERIFY2(question.startsWith(QStringLiteral("A recovery is running on drive E: (at sector ")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("Stop it and close Corvalen?")), qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("The files written so far are kept in ") + out_->path() +
                               QStringLiteral("/recovered/")),
             qPrintable(question));
    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery cancelled."));
    const qint64 written = QFileInfo(out_->path() + QStringLiteral("/recovered/video1.avi")).size();
    QVERIFY(written > 0 && written < 200000LL * 512);
    QVERIFY(!form.isVisible());
}

// No keeps the run going, and the window stays when it has ended.
void MainFormTest::closingDuringARunAndNoKeepsItRunning()
{
    fake_->AddDisk('E', RiffDisk(100000, {0}), 512);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    UseRecoverySettings(out_->path().toStdString() + "/recovered", 1000, 1);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");

    QString question;
    QTimer::singleShot(1, &form, [&] {
        AnswerNextMessageBox(QMessageBox::No, &question);
        form.close();
    });
    Click(&form, "ProgressButtonStart");

    QVERIFY(question.contains(QStringLiteral("Stop it and close Corvalen?")));
    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery finished."));
    QCOMPARE(QFileInfo(out_->path() + QStringLiteral("/recovered/video1.avi")).size(), 100000LL * 512);
    QVERIFY(form.isVisible());
    QCOMPARE(Text(&form, "LabelStatus"), QStringLiteral("Finished"));
    // Closed after the run, the window goes without asking.
    form.close();
    QVERIFY(!form.isVisible());
}

// The speed and the times follow the command line's progress line.
void MainFormTest::progressFiguresFollowTheCliArithmetic()
{
    const TScanFigures f = ScanFigures(500, 2000, 512, 2.0);
    QCOMPARE(f.Fraction, 0.25);
    QCOMPARE(f.BytesPerSecond, 128000.0);
    QCOMPARE(f.SecondsLeft, 6.0);
    QCOMPARE(f.ElapsedSeconds, 2.0);
    QCOMPARE(ScanFigures(0, 2000, 512, 0).SecondsLeft, -1.0);
    QCOMPARE(ScanFigures(2000, 2000, 512, 4.0).SecondsLeft, 0.0);
    QCOMPARE(ScanFigures(10, 0, 512, 1.0).Fraction, 0.0);
    QCOMPARE(DurationText(3725.2), std::string("01:02:05"));
    QCOMPARE(DurationText(-1), std::string("--:--:--"));
    QCOMPARE(DurationText(360000), std::string("--:--:--"));
    QCOMPARE(RateText(12345678), std::string("12.3 MB/s"));
    QCOMPARE(RateText(0), std::string("0.0 MB/s"));
}

void MainFormTest::driveWithNoSectorsChangesNothing()
{
    fake_->AddCDROM('E');
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    if (!Control<QPushButton>(&form, "ProgressButtonStart")->isEnabled())
        QSKIP("the fake CD-ROM drive is not ready here");
    Click(&form, "ProgressButtonStart");
    QVERIFY(LogLines(&form).isEmpty());
    QCOMPARE(form.State().RecoveryDone, false);
    QCOMPARE(Text(&form, "LabelStatus"), QStringLiteral("Idle"));
    QVERIFY(!Control<QPushButton>(&form, "ButtonNext")->isEnabled());
}

void MainFormTest::layoutFitsAtElevenPixels()
{
    FakeVolume& e = fake_->AddDisk('E', RiffDisk(4096, {100, 900, 2000}), 512, DriveTypeRemovable);
    e.Label = "CANON_DC";
    e.Serial = 0x9C3E12F0;
    e.TotalBytes = 31914983424;
    fake_->AddDisk('F', RiffDisk(64, {}), 512).TotalBytes = 512110190592;
    // A card this user may not read yet: its advice is the longest text of the page.
    FakeVolume& locked = fake_->AddDisk('G', {}, 512, DriveTypeRemovable);
    locked.OpenFails = true;
    locked.OpenFailure = {TDriveFailureKind::AccessDenied, "Permission denied: /dev/sdc1", true};
    locked.Described = true;
    locked.Description = TDriveDescription{"/dev/sdc", "Generic", "SD Card", 7948206080, false};
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(584, 392));
    // A run first, so the Progress and Finish pages show what a run leaves.
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");
    const QString shotDir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");

    auto* pages = Control<QTabWidget>(&form, "PageControlMain");
    for (int page : {1, 2, 3, 0}) {
        pages->setCurrentIndex(page);
        if (page == 0)
            ClickDriveRow(&form, 2); // the drive this user may not read, with its advice
        form.CheckState();
        QWidget* sheet = pages->currentWidget();
        // Every visible control lies inside its page and shows its whole text.
        QList<QWidget*> controls;
        for (QWidget* w : sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                controls << w;
        for (QWidget* w : controls) {
            QVERIFY2(sheet->rect().contains(w->geometry()), qPrintable(w->objectName()));
            if (auto* label = qobject_cast<QLabel*>(w)) {
                const int need = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
                QVERIFY2(label->wordWrap() || label->sizeHint().width() <= label->width(), qPrintable(w->objectName()));
                QVERIFY2(need <= label->height() + 2, qPrintable(w->objectName()));
            }
            if (auto* button = qobject_cast<QPushButton*>(w))
                QVERIFY2(button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&'))) +
                                 (button->icon().isNull() ? 8 : 24) <= button->width(),
                         qPrintable(w->objectName()));
        }
        // No two controls overlap, except the tree that covers the Types
        // page's advanced buttons in plain mode.
        for (QWidget* a : controls)
            for (QWidget* b : controls) {
                if (a >= b || (a->objectName().startsWith("TypesAdv") || b->objectName().startsWith("TypesAdv")))
                    continue;
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + QStringLiteral(" overlaps ") + b->objectName()));
            }
        if (!shotDir.isEmpty())
            QVERIFY(form.grab().save(QDir(shotDir).filePath(QStringLiteral("page-%1.png").arg(sheet->objectName()))));
    }
    // The bottom bar: the link label between About and Back.
    auto* link = Control<QLabel>(&form, "LabelWebSite");
    QVERIFY(link->geometry().right() < Control<QPushButton>(&form, "ButtonBack")->geometry().left());
    QVERIFY(link->sizeHint().width() <= link->width());
}

// The catalogue names walkers the program does not have: one warning lists
// every such format when the window opens, and only then; the formats still
// find their files, each running to the next start.
void MainFormTest::unknownStructuresAreWarnedOnceAndFilesRunToTheNextStart()
{
    DataStorage->Formats[0]->Structure = "riff-v9";
    for (const char* structure : {"Also-Unknown", "RIFF", ""}) {
        auto format = std::make_unique<TFormat>();
        format->Title = std::string("Other ") + structure;
        format->ScanBytes = "0=#$FE,1=#$FD";
        format->Structure = structure;
        DataStorage->Formats.Add(std::move(format));
    }
    fake_->AddDisk('E', RiffDisk(64, {0, 10}), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    MessageBoxRecorder recorder;
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(recorder.boxes.size(), size_t(1));
    const MessageBoxRecorder::Box box = recorder.boxes[0];
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("\"RIFF test\"")) && lines[0].contains(QStringLiteral("\"riff-v9\"")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("\"Other Also-Unknown\"")) &&
                 lines[1].contains(QStringLiteral("\"Also-Unknown\"")),
             qPrintable(lines[1]));

    // Through the pages, a run and back to the start: no second warning.
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");
    QCOMPARE(form.State().FilesFound, 2);
    const QDir out(out_->path() + QStringLiteral("/recovered"));
    QCOMPARE(QFileInfo(out.filePath("video1.avi")).size(), 10 * 512);
    QCOMPARE(QFileInfo(out.filePath("video2.avi")).size(), 54 * 512);
    Click(&form, "ButtonNext");
    QCOMPARE(Text(&form, "FinishLabelVerdicts"),
             QStringLiteral("1 ended at the next start, 1 cut by the end of the medium. 2 files do not decode whole."));
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    QCOMPARE(Page(&form), 0);
    QTest::qWait(50);
    QCOMPARE(recorder.boxes.size(), size_t(1));
    // The catalogue keeps the names as they were written.
    QStringList kept;
    for (int i = 0; i < DataStorage->Formats.Count(); ++i)
        kept << QString::fromStdString(DataStorage->Formats[i]->Title + "=" + DataStorage->Formats[i]->Structure);
    kept.sort();
    QCOMPARE(kept, (QStringList{"Other =", "Other Also-Unknown=Also-Unknown", "Other RIFF=RIFF", "RIFF test=riff-v9"}));
}

// After a run on a card of real recordings, the Finish page shows each file
// the run wrote with its thumbnail and badges; the problems filter hides the
// whole files; Enter on the selected file and the report button hand them
// to the desktop (a stand-in opener here). The window has grown for the
// results, and the other pages stay centred in it.
void MainFormTest::finishPageShowsWhatCameBackAsPictures()
{
    if (!MediaCheckAvailable())
        QSKIP("built without FFmpeg: no decode check, no thumbnails");
    QTemporaryDir work;
    auto make = [&](const QString& name, const QStringList& args) {
        const int code = QProcess::execute(QStringLiteral("ffmpeg"),
                                           QStringList{"-nostdin", "-loglevel", "error", "-f", "lavfi"} + args +
                                               QStringList{work.filePath(name)});
        QFile file(work.filePath(name));
        return code == 0 && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray whole = make(QStringLiteral("whole.mp4"), {"-i", "testsrc=size=320x240:rate=25", "-t", "2",
                                                                 "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
    const QByteArray photo = make(QStringLiteral("photo.jpg"), {"-i", "testsrc=size=640x480", "-frames:v", "1"});
    if (whole.isEmpty() || photo.isEmpty())
        QSKIP("ffmpeg (with libx264) is needed to make the recordings");
    // The same recording with the middle of its media data overwritten.
    QByteArray overwritten = whole;
    const int mdat = overwritten.indexOf("mdat");
    QVERIFY(mdat > 0);
    const QByteArray junk = Noise(3000, 7);
    overwritten.replace(mdat + 4 + (whole.size() - mdat) / 3, junk.size(), junk);

    // The card: each file on a sector boundary, noise between them.
    QByteArray card(4 * 512, '\0');
    quint32 seed = 11;
    for (const QByteArray& file : {whole, photo, overwritten, AviOfNoise()}) {
        card += file;
        card += Noise(int((512 - card.size() % 512) % 512) + 3 * 512, seed++);
    }
    card += QByteArray(8 * 512, '\0');
    fake_->AddDisk('E', std::vector<uint8_t>(card.begin(), card.end()), 512, DriveTypeRemovable);
    scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
    DataStorage = std::make_unique<TDataStorage>();
    QVERIFY(DataStorage->LoadFromIni(QCoreApplication::applicationDirPath().toStdString() + "/Corvalen.ini").Ok());
    for (int i = 0; i < DataStorage->Formats.Count(); ++i)
        DataStorage->Formats[i]->Search = true;
    StandInOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "openUrl");

    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Click(&form, "ButtonNext");
    Click(&form, "ButtonNext");
    Click(&form, "ProgressButtonStart");
    QCOMPARE(LogLines(&form).last(), QStringLiteral("Recovery finished."));
    QVERIFY(LogLines(&form).contains(
        QStringLiteral("Decode check: 4 file(s) checked: 2 decode whole, 1 with decode errors, 1 does not open as media.")));
    Click(&form, "ButtonNext");
    QCOMPARE(Page(&form), 3);
    QVERIFY2(form.width() > TMainForm::BaseWidth && form.height() > TMainForm::BaseHeight,
             qPrintable(QStringLiteral("%1x%2").arg(form.width()).arg(form.height())));

    TResultsView* results = form.Results();
    QVERIFY(results->isVisible());
    // Every video and photo the run wrote, with its verdict and flags; the
    // ones that decode with their thumbnail in the user's cache folder.
    struct Expected {
        const char* name;
        TResultKind kind;
        unsigned flags;
        bool thumbnail;
    };
    const std::vector<Expected> expected = {
        {"video1.mp4", TResultKind::Video, 0, true},
        {"photo2.jpg", TResultKind::Photo, 0, true},
        {"video3.mp4", TResultKind::Video, ResultFlagDecodeErrors, true},
        {"video4.avi", TResultKind::Video, ResultFlagDecodeErrors, false},
    };
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Corvalen/thumbnails/");
    int media = 0, others = 0;
    for (const TResultItem& item : results->Items()) {
        if (item.Kind == TResultKind::Other) {
            ++others;
            QCOMPARE(item.Verdict, TResultVerdict::Unidentified);
            continue;
        }
        ++media;
        const auto e = std::find_if(expected.begin(), expected.end(),
                                    [&](const Expected& x) { return item.Name == x.name; });
        QVERIFY2(e != expected.end(), item.Name.c_str());
        QCOMPARE(item.Kind, e->kind);
        QCOMPARE(item.Verdict, TResultVerdict::Complete);
        QCOMPARE(item.Flags, e->flags);
        QCOMPARE(!item.ThumbnailPath.empty(), e->thumbnail);
        if (e->thumbnail) {
            QVERIFY2(QString::fromStdString(item.ThumbnailPath).startsWith(cache), item.ThumbnailPath.c_str());
            QVERIFY(!QImage(QString::fromStdString(item.ThumbnailPath)).isNull());
        }
    }
    QCOMPARE(media, 4);
    QVERIFY(others > 0); // the noise between the files, saved as data
    auto item = [&](const char* name) {
        const auto& items = results->Items();
        return *std::find_if(items.begin(), items.end(), [&](const TResultItem& i) { return i.Name == name; });
    };
    QCOMPARE(TResultsView::DetailsText(item("photo2.jpg")).left(9), QStringLiteral("640 \u00d7 480"));
    QCOMPARE(TResultsView::DetailsText(item("video1.mp4")).left(4), QStringLiteral("0:02"));
    QCOMPARE(item("video3.mp4").DecodeErrors > 0, true);
    const QString shotDir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (!shotDir.isEmpty())
        QVERIFY(form.grab().save(QDir(shotDir).filePath(QStringLiteral("finish-results.png"))));

    // The problems: whole files are hidden, the others stay.
    auto* verdicts = Control<QComboBox>(&form, "ResultsVerdictFilter");
    verdicts->setCurrentIndex(verdicts->findData(-2));
    QStringList shown;
    for (int row = 0; row < results->VisibleCount(); ++row)
        shown << QString::fromStdString(results->VisibleItem(row).Name);
    QVERIFY2(!shown.contains(QStringLiteral("video1.mp4")) && !shown.contains(QStringLiteral("photo2.jpg")),
             qPrintable(shown.join(QLatin1Char(' '))));
    QVERIFY2(shown.contains(QStringLiteral("video3.mp4")) && shown.contains(QStringLiteral("video4.avi")),
             qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(shown.size(), 2 + others);
    if (!shotDir.isEmpty()) {
        Control<QToolButton>(&form, "ResultsListButton")->click();
        QVERIFY(form.grab().save(QDir(shotDir).filePath(QStringLiteral("finish-results-problems-list.png"))));
        Control<QToolButton>(&form, "ResultsGridButton")->click();
    }

    // Enter on the selected file opens it; the report button the report.
    QListView* view = results->View();
    view->setCurrentIndex(view->model()->index(shown.indexOf(QStringLiteral("video3.mp4")), 0));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    const QString folder = QString::fromStdString(RecoveryTargetFolder);
    QCOMPARE(opener.urls, QList<QUrl>{QUrl::fromLocalFile(folder + QStringLiteral("/video3.mp4"))});
    QCOMPARE(Page(&form), 3);
    Click(&form, "FinishButtonReport");
    QCOMPARE(opener.urls.size(), 2);
    QCOMPARE(opener.urls.last(), QUrl::fromLocalFile(folder + QStringLiteral("/Corvalen report.tsv")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // Back on the other pages, their controls stay as laid out, centred in
    // the larger window.
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    Click(&form, "ButtonBack");
    QCOMPARE(Page(&form), 0);
    QWidget* sheet = Control<QWidget>(&form, "TabSheetStart");
    const QRect list = Control<QWidget>(&form, "StartListViewDrives")->geometry();
    QVERIFY2(std::abs(list.center().x() - sheet->width() / 2) <= 4,
             qPrintable(QStringLiteral("%1 in %2").arg(list.center().x()).arg(sheet->width())));
    QVERIFY(list.top() > 40);
    // The bar's buttons keep their margin to the right edge (8 pixels).
    QCOMPARE(Control<QWidget>(&form, "ButtonHelp")->geometry().right(), Control<QWidget>(&form, "PanelBottom")->width() - 8);
}

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
