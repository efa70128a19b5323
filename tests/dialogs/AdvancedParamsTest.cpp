// SPDX-License-Identifier: GPL-3.0-or-later
// The advanced parameters dialog: what it shows of the settings, what OK
// stores, that nothing else stores anything, and the folder chooser.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include "DialogTestSupport.h"
#include "app/AdvancedParams.h"
#include "app/SpinEdit.h"
#include "media/MediaCheck.h"
#include "settings/Settings.h"

namespace {

// Mirrors the nine global recovery settings. The defaults form the baseline most tests apply.
// Apply writes every global and Current reads them all back. The defaulted comparison covers every
// field, so one check proves that a whole set was stored or left untouched.
struct Settings {
    std::string folder = "/media/out/";
    std::string prefix = "rec";
    int32_t retries = 3;
    int32_t sectors = 64;
    bool advanced = false;
    bool originalNames = false;
    bool check = true;
    bool repair = true;
    std::string reference = "/media/ref.mp4";

    void Apply() const
    {
        RecoveryTargetFolder = folder;
        RecoveryFilenamePrefix = prefix;
        RecoveryRetryCount = retries;
        RecoverySectorsToRead = sectors;
        RecoveryAdvancedMode = advanced;
        RecoveryOriginalNames = originalNames;
        RecoveryDecodeCheck = check;
        RecoveryRepair = repair;
        RecoveryRepairReference = reference;
    }
    static Settings Current()
    {
        // Aggregate initialisation follows field declaration order, so these arguments must stay
        // in the order the fields are declared.
        return {RecoveryTargetFolder, RecoveryFilenamePrefix, RecoveryRetryCount, RecoverySectorsToRead,
                RecoveryAdvancedMode, RecoveryOriginalNames, RecoveryDecodeCheck, RecoveryRepair,
                RecoveryRepairReference};
    }
    bool operator==(const Settings&) const = default;
};

// Registers the callback first, then builds the form and runs exec. It returns exec's result code,
// so a test can check whether the dialog was accepted or rejected.
int Open(std::function<void(TAdvancedParamsForm*)> act)
{
    WhenModal<TAdvancedParamsForm>(std::move(act));
    TAdvancedParamsForm form;
    return form.exec();
}

// Ctrl+A selects everything and Delete clears it, then the text is typed key by key so the widget
// handles it as user input. An empty text leaves the field cleared.
void Retype(QWidget* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Reads the displayed text rather than a value, so clamping is seen as the user sees it.
QString Shown(TAdvancedParamsForm* d, const char* name)
{
    return Control<TSpinEdit>(d, name)->text();
}

} // namespace

class AdvancedParamsTest : public QObject {
    Q_OBJECT
private slots:
    // The sector count is clamped into 1..10000 when shown, and OK stores the clamped value. For
    // example, 20000 shows and stores 10000, and both 0 and -4 become 1.
    void ShowsTheSettingsAndOkStoresThemBack_data()
    {
        QTest::addColumn<int>("sectors");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("stored");
        QTest::newRow("within range") << 64 << "64" << 64;
        QTest::newRow("above 10000") << 20000 << "10000" << 10000;
        QTest::newRow("zero") << 0 << "1" << 1;
        QTest::newRow("negative") << -4 << "1" << 1;
    }
    void ShowsTheSettingsAndOkStoresThemBack()
    {
        QFETCH(int, sectors);
        QFETCH(QString, shown);
        QFETCH(int, stored);
        Settings s;
        s.sectors = sectors;
        // Retries are not clamped below, so -2 is shown as "-2".
        s.retries = -2;
        s.advanced = true;
        s.originalNames = true;
        s.check = false;
        s.Apply();
        QStringList seen;
        QCOMPARE(Open([&](TAdvancedParamsForm* d) {
                     seen << Control<QLineEdit>(d, "EditDestinationFolder")->text()
                          << Control<QLineEdit>(d, "EditFilenamePrefix")->text() << Shown(d, "EditRetryCount")
                          << Shown(d, "EditSectorsToRead")
                          << (Control<QCheckBox>(d, "CheckBoxAdvancedMode")->isChecked() ? "on" : "off")
                          << (Control<QCheckBox>(d, "CheckBoxOriginalNames")->isChecked() ? "on" : "off")
                          << (Control<QCheckBox>(d, "CheckBoxDecodeCheck")->isChecked() ? "on" : "off");
                     QCOMPARE(Control<QTabWidget>(d, "PageControl")->currentIndex(), 0);
                     // Return in a text field accepts the dialog.
                     QTest::keyClick(Control<QLineEdit>(d, "EditFilenamePrefix"), Qt::Key_Return);
                 }),
                 int(QDialog::Accepted));
        QCOMPARE(seen, (QStringList{"/media/out/", "rec", "-2", shown, "on", "on", "off"}));
        // OK stores everything as shown, so only the sector count can differ from what was
        // applied.
        Settings expected = s;
        expected.sectors = stored;
        QVERIFY(Settings::Current() == expected);
    }

    // Typed text and what OK stores. A cleared field or non-integer text reads as 0, and the
    // sector count is then raised to 1. For example, "2.5" stores 1, and 99999 is lowered to
    // 10000. Retries keep any integer, -1 included.
    void TypedNumbersAreReadOrReplaced_data()
    {
        QTest::addColumn<QString>("retries");
        QTest::addColumn<QString>("sectors");
        QTest::addColumn<int>("storedRetries");
        QTest::addColumn<int>("storedSectors");
        QTest::newRow("plain") << "5" << "128" << 5 << 128;
        QTest::newRow("cleared fields") << "" << "" << 0 << 1;
        QTest::newRow("sectors below the range") << "0" << "0" << 0 << 1;
        QTest::newRow("sectors above the range") << "-1" << "99999" << -1 << 10000;
        QTest::newRow("not integers") << "-" << "2.5" << 0 << 1;
    }
    void TypedNumbersAreReadOrReplaced()
    {
        QFETCH(QString, retries);
        QFETCH(QString, sectors);
        QFETCH(int, storedRetries);
        QFETCH(int, storedSectors);
        // Defaults are applied so that values stored by an earlier row do not carry over.
        Settings{}.Apply();
        QCOMPARE(Open([&](TAdvancedParamsForm* d) {
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(1);
                     Retype(Control<TSpinEdit>(d, "EditRetryCount"), retries);
                     Retype(Control<TSpinEdit>(d, "EditSectorsToRead"), sectors);
                     // OK by its access key, straight from the field.
                     QTest::keyClick(Control<TSpinEdit>(d, "EditSectorsToRead"), Qt::Key_O, Qt::AltModifier);
                 }),
                 int(QDialog::Accepted));
        QCOMPARE(RecoveryRetryCount, storedRetries);
        QCOMPARE(RecoverySectorsToRead, storedSectors);
    }

    // Text fields store exactly what is typed, spaces and emptiness included. The arrow keys step
    // the numbers: retries go from 0 down to -1, while sectors stay at 10000. A typed 12345 is
    // brought back to 10000 once focus leaves the field.
    void FieldsHoldTextAsTypedAndNumbersStepAndClamp()
    {
        Settings s;
        s.retries = 0;
        s.sectors = 10000;
        s.Apply();
        QString afterLeaving;
        QCOMPARE(Open([&](TAdvancedParamsForm* d) {
                     Retype(Control<QLineEdit>(d, "EditDestinationFolder"), QStringLiteral(" rel/dir "));
                     Retype(Control<QLineEdit>(d, "EditFilenamePrefix"), QString());
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(1);
                     auto* retries = Control<TSpinEdit>(d, "EditRetryCount");
                     retries->setFocus();
                     QTest::keyClick(retries, Qt::Key_Down); // no lower bound: -1
                     auto* sectors = Control<TSpinEdit>(d, "EditSectorsToRead");
                     sectors->setFocus();
                     QTest::keyClick(sectors, Qt::Key_Up); // stays at 10000
                     Retype(sectors, QStringLiteral("12345"));
                     Control<QCheckBox>(d, "CheckBoxAdvancedMode")->setFocus(); // leaving brings it to the bound
                     afterLeaving = sectors->text();
                     // Advanced mode turns on from the default off, and the decode check turns off
                     // from the default on.
                     Control<QCheckBox>(d, "CheckBoxAdvancedMode")->click();
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(2);
                     Control<QCheckBox>(d, "CheckBoxDecodeCheck")->click();
                     // The original names by their access key, from the first page
                     // (a button's access key releases it a moment later).
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(0);
                     Control<QLineEdit>(d, "EditFilenamePrefix")->setFocus();
                     QTest::keyClick(Control<QLineEdit>(d, "EditFilenamePrefix"), Qt::Key_N, Qt::AltModifier);
                     QTRY_VERIFY(Control<QCheckBox>(d, "CheckBoxOriginalNames")->isChecked());
                     Control<QPushButton>(d, "ButtonOk")->click();
                 }),
                 int(QDialog::Accepted));
        QCOMPARE(afterLeaving, QStringLiteral("10000"));
        // Switched off here; a build without the check keeps the setting.
        Settings expected{" rel/dir ", "", -1, 10000, true, true, !MediaCheckAvailable()};
        // The two fields not listed keep their defaults, which equal what was applied, so repair
        // and its reference must be unchanged.
        QVERIFY(Settings::Current() == expected);
    }

    void NothingButOkStores_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close box") << 2;
    }
    // Every control on every page is changed, including a folder picked with Browse. The dialog is
    // then left by Cancel, by Escape from a spin edit, or by closing the window. Each way must
    // return Rejected and leave every setting exactly as applied.
    void NothingButOkStores()
    {
        QFETCH(int, how);
        const Settings s;
        s.Apply();
        QTemporaryDir picked;
        QCOMPARE(Open([&](TAdvancedParamsForm* d) {
                     // The chooser's handler is registered before Browse is clicked, and it
                     // accepts the temporary folder.
                     WhenModal<QFileDialog>([&](QFileDialog* chooser) {
                         chooser->setDirectory(picked.path());
                         static_cast<QDialog*>(chooser)->accept();
                     });
                     Control<QPushButton>(d, "ButtonBrowse")->click();
                     Retype(Control<QLineEdit>(d, "EditFilenamePrefix"), QStringLiteral("x"));
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(1);
                     Retype(Control<TSpinEdit>(d, "EditRetryCount"), QStringLiteral("9"));
                     Retype(Control<TSpinEdit>(d, "EditSectorsToRead"), QStringLiteral("9"));
                     Control<QCheckBox>(d, "CheckBoxAdvancedMode")->click();
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(2);
                     Control<QCheckBox>(d, "CheckBoxDecodeCheck")->click();
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(0);
                     Control<QCheckBox>(d, "CheckBoxOriginalNames")->click();
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(3);
                     Retype(Control<QLineEdit>(d, "EditReferenceFile"), QStringLiteral("/other.mov"));
                     Control<QCheckBox>(d, "CheckBoxRepair")->click();
                     if (how == 0)
                         Control<QPushButton>(d, "ButtonCancel")->click();
                     else if (how == 1)
                         QTest::keyClick(Control<TSpinEdit>(d, "EditRetryCount"), Qt::Key_Escape);
                     else
                         d->close();
                 }),
                 int(QDialog::Rejected));
        QVERIFY(Settings::Current() == s);
    }

    // The chooser opens at the current folder, and the picked folder gets a trailing '/'.
    // Cancelling leaves the text as it was. With the field cleared, the chooser starts at "/", and
    // picking that gives "/" with no doubled separator.
    void BrowsePutsTheChosenFolderWithATrailingSeparator()
    {
        QTemporaryDir start, picked;
        Settings s;
        s.folder = start.path().toStdString();
        s.Apply();
        QString opened, caption, afterPick, afterCancel, fromRoot, afterRoot;
        QCOMPARE(Open([&](TAdvancedParamsForm* d) {
                     auto* folder = Control<QLineEdit>(d, "EditDestinationFolder");
                     auto* browse = Control<QPushButton>(d, "ButtonBrowse");
                     WhenModal<QFileDialog>([&](QFileDialog* chooser) {
                         opened = chooser->directory().absolutePath();
                         caption = chooser->windowTitle();
                         chooser->setDirectory(picked.path());
                         static_cast<QDialog*>(chooser)->accept();
                     });
                     browse->click();
                     afterPick = folder->text();
                     // Rejecting the chooser must leave the field's text unchanged.
                     WhenModal<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
                     browse->click();
                     afterCancel = folder->text();
                     folder->clear();
                     WhenModal<QFileDialog>([&](QFileDialog* chooser) {
                         fromRoot = chooser->directory().absolutePath();
                         static_cast<QDialog*>(chooser)->accept();
                     });
                     browse->click();
                     afterRoot = folder->text();
                     SavePicture(d, QStringLiteral("AdvancedParams-folders"));
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(1);
                     SavePicture(d, QStringLiteral("AdvancedParams-drive-access"));
                     // The dialog is rejected, so none of the changes made here are stored.
                     d->reject();
                 }),
                 int(QDialog::Rejected));
        QCOMPARE(opened, start.path());
        QCOMPARE(caption, QStringLiteral("Select Folder"));
        QCOMPARE(afterPick, picked.path() + QLatin1Char('/'));
        QCOMPARE(afterCancel, afterPick);
        QCOMPARE(fromRoot, QStringLiteral("/"));
        QCOMPARE(afterRoot, QStringLiteral("/"));
        QCOMPARE(RecoveryTargetFolder, s.folder); // the dialog was cancelled
    }

    // The repair's page: the switch and the reference as saved, the
    // reference's field off while the repair is, a file chosen with Browse,
    // and OK storing both.
    void RepairPageShowsStoresAndChoosesTheReference()
    {
        QTemporaryDir folder;
        // A real file whose name contains a space, so the chooser can select it by typed name.
        const QString reference = folder.filePath(QStringLiteral("ref clip.mov"));
        QFile(reference).open(QIODevice::WriteOnly);
        Settings s;
        s.repair = false;
        // The reference's folder does not exist, so the chooser must fall back to the home folder.
        s.reference = folder.filePath(QStringLiteral("gone/old.mp4")).toStdString();
        s.Apply();
        // Each flag starts opposite to its expected value, so a callback that never ran fails
        // every check.
        bool shownOn = true, editableOff = true, editableOn = false, browseOn = false;
        QString shownReference, opened, caption, picked, afterCancel;
        QCOMPARE(Open([&](TAdvancedParamsForm* d) {
                     Control<QTabWidget>(d, "PageControl")->setCurrentIndex(3);
                     auto* repair = Control<QCheckBox>(d, "CheckBoxRepair");
                     auto* edit = Control<QLineEdit>(d, "EditReferenceFile");
                     auto* browse = Control<QPushButton>(d, "ButtonBrowseReference");
                     shownOn = repair->isChecked();
                     shownReference = edit->text();
                     // This is true if either the field or its Browse button is enabled while the
                     // repair is off.
                     editableOff = edit->isEnabled() || browse->isEnabled();
                     // Its access key switches it on.
                     QTest::keyClick(repair, Qt::Key_R, Qt::AltModifier);
                     // Waits up to two seconds for the field to become enabled.
                     editableOn = QTest::qWaitFor([&] { return edit->isEnabled(); }, 2000); // a mnemonic clicks late
                     browseOn = browse->isEnabled();
                     WhenModal<QFileDialog>([&](QFileDialog* chooser) {
                         opened = chooser->directory().absolutePath();
                         caption = chooser->windowTitle();
                         chooser->setDirectory(folder.path());
                         // Typed as a user would: the chooser's own selection waits for its folder to load.
                         Control<QLineEdit>(chooser, "fileNameEdit")->setText(QFileInfo(reference).fileName());
                         static_cast<QDialog*>(chooser)->accept();
                     });
                     browse->click();
                     picked = edit->text();
                     WhenModal<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
                     browse->click();
                     // Cancelling the chooser keeps the file picked before.
                     afterCancel = edit->text();
                     SavePicture(d, QStringLiteral("AdvancedParams-repair"));
                     // OK stores the repair switched on together with the newly chosen reference.
                     Control<QPushButton>(d, "ButtonOk")->click();
                 }),
                 int(QDialog::Accepted));
        QVERIFY(!shownOn);
        QCOMPARE(shownReference, folder.filePath(QStringLiteral("gone/old.mp4")));
        QVERIFY(!editableOff);
        QVERIFY(editableOn);
        QVERIFY(browseOn);
        QCOMPARE(opened, QDir::homePath()); // the saved reference's folder is gone
        QCOMPARE(caption, QStringLiteral("Select Reference Recording"));
        QCOMPARE(picked, reference);
        QCOMPARE(afterCancel, reference);
        QVERIFY(RecoveryRepair);
        QCOMPARE(QString::fromStdString(RecoveryRepairReference), reference);
    }
};

QTEST_MAIN(AdvancedParamsTest)
#include "AdvancedParamsTest.moc"
