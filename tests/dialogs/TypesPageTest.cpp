// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard's file types page: the tree built from the catalogue, ticks
// copied into the formats, Add, Modify and Delete through the properties
// dialog (the structure key among the fields it carries to the catalogue
// file), and the Start page's Advanced Parameters and the About button.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include "DialogTestSupport.h"
#include "app/About.h"
#include "app/AdvancedParams.h"
#include "app/CheckStateTree.h"
#include "app/FileFormatEdit.h"
#include "app/MainForm.h"
#include "catalogue/DataStorage.h"
#include "fakes/FakeDriveSystem.h"
#include "settings/Settings.h"

namespace {

// One catalogue entry for UseCatalogue; search says whether the format starts ticked in the tree.
struct Row {
    const char* title;
    const char* category;
    const char* description;
    bool search;
};

// Replaces the global catalogue with a fresh one, which starts unmodified (the first test checks
// this after init). Every format gets the same extension and scan script, so only the four Row
// fields tell them apart. An empty list leaves the catalogue empty.
void UseCatalogue(std::initializer_list<Row> rows)
{
    DataStorage = std::make_unique<TDataStorage>();
    for (const Row& r : rows) {
        auto f = std::make_unique<TFormat>();
        f->Title = r.title;
        f->Category = r.category;
        f->TypeDescription = r.description;
        f->Search = r.search;
        f->FileExtension = "avi";
        f->ScanBytes = "0=#$52";
        DataStorage->Formats.Add(std::move(f));
    }
}

// The standard catalogue of these tests.
void UseMixedCatalogue()
{
    // The categories "video"/"Video" and "audio"/"Audio" differ only in letter case, Raw has no
    // category and MP3 has no description. Ticked and unticked formats are mixed, so two roots
    // start partly checked.
    UseCatalogue({{"MOV", "video", "QuickTime", true},
                  {"AVI", "Video", "AVI movie", false},
                  {"MP3", "Audio", "", false},
                  {"Raw", "", "raw", true},
                  {"WAV", "audio", "wave", true}});
}

// "video:3[MOV (QuickTime):2,AVI (AVI movie):1] ..."
QString Dump(TCheckStateTree* tree)
{
    // In the expected strings below, state 1 marks an unticked format, 2 a ticked one, and 3 a
    // category holding both. Each node's text is shown exactly, including "MP3 ()" for an empty
    // description.
    QStringList roots;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tree->topLevelItem(i);
        QStringList children;
        for (int c = 0; c < root->childCount(); ++c)
            children << QStringLiteral("%1:%2").arg(root->child(c)->text(0)).arg(TCheckStateTree::State(root->child(c)));
        roots << QStringLiteral("%1:%2[%3]").arg(root->text(0)).arg(TCheckStateTree::State(root)).arg(children.join(','));
    }
    return roots.join(QStringLiteral(" | "));
}

// Lists the catalogue order with each title's Search flag; for the standard catalogue this gives
// "MOV+ AVI- MP3- Raw+ WAV+".
QString Searched()
{
    QStringList out;
    for (int i = 0; i < DataStorage->Formats.Count(); ++i)
        out << QString::fromStdString(DataStorage->Formats[i]->Title) + (DataStorage->Formats[i]->Search ? "+" : "-");
    return out.join(' ');
}

// Returns the first node, in tree order, whose text starts with the prefix, so "AVI" also finds
// "AVI 2 (AVI movie)" after a rename. A missing node ends the whole test program through qFatal,
// not just the current test.
QTreeWidgetItem* Node(TCheckStateTree* tree, const QString& startOfText)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(startOfText))
            return *it;
    qFatal("no node %s", qPrintable(startOfText));
    return nullptr;
}

void ClickBox(TCheckStateTree* tree, const QString& node)
{
    // Clicks the centre of the node's state image, which toggles the tick.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->StateImageRect(Node(tree, node)).center());
}

void ClickText(TCheckStateTree* tree, const QString& node)
{
    // Clicks 60 pixels in from the row's left edge, beside the state image rather than on it; the
    // tests use this to select a node without changing its tick.
    const QRect row = tree->visualItemRect(Node(tree, node));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 60, row.center().y()));
}

// Once the properties dialog is open, sets its fields (those given) and
// presses OK or Cancel.
void AnswerProperties(QString title, QString category, bool ok, QString* shownTitle = nullptr)
{
    // Arranged before the click that opens the dialog, as every caller does. A null QString leaves
    // that field as it is. shownTitle receives the title the dialog opened with, before any
    // change.
    WhenModal<TFormatPropForm>([=](TFormatPropForm* d) {
        auto* titleEdit = Control<QLineEdit>(d, "EditFileFormat");
        if (shownTitle)
            *shownTitle = titleEdit->text();
        if (!title.isNull())
            titleEdit->setText(title);
        if (!category.isNull())
            Control<QLineEdit>(d, "EditCategory")->setText(category);
        Control<QPushButton>(d, ok ? "OkButton" : "CancelButton")->click();
    });
}

void AnswerMessage(QMessageBox::StandardButton button, QString* text = nullptr, QString* caption = nullptr)
{
    // Optionally records the box's text and caption, then presses the given button; like
    // AnswerProperties, it is set up before the click that shows the box.
    WhenModal<QMessageBox>([=](QMessageBox* box) {
        if (text)
            *text = box->text();
        if (caption)
            *caption = box->windowTitle();
        box->button(button)->click();
    });
}

} // namespace

// Each test starts from init's state: the standard catalogue, advanced mode on, and the main form
// already moved to the file types page.
class TypesPageTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // A removable disk E of 16 zeroed 512-byte sectors is installed through ScopedDriveSystem
        // before the form is built, so the form sees only this fake drive.
        fake_ = std::make_unique<FakeDriveSystem>();
        fake_->AddDisk('E', std::vector<uint8_t>(16 * 512), 512, DriveTypeRemovable);
        scope_ = std::make_unique<ScopedDriveSystem>(*fake_);
        RecoveryTargetFolder = "/tmp/out/";
        // Advanced mode on makes the Show Advanced check box visible;
        // ShowAdvancedNarrowsTheTreeAndEnablesTheButtons relies on this.
        RecoveryAdvancedMode = true;
        UseMixedCatalogue();
        form_ = std::make_unique<TMainForm>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // Next moves from the start page (index 0) to the types page (index 1), where the tree is
        // looked up once for all the checks.
        Control<QPushButton>(form_.get(), "ButtonNext")->click();
        QCOMPARE(Control<QTabWidget>(form_.get(), "PageControlMain")->currentIndex(), 1);
        tree_ = Control<TCheckStateTree>(form_.get(), "TypesTreeView");
    }
    void cleanup()
    {
        // Torn down in the reverse order of init, so the form is gone before the drive scope and
        // the fake it points at.
        form_.reset();
        scope_.reset();
        fake_.reset();
    }

    void TreeMergesCategoriesAndListsThemDescending()
    {
        // "Video" joins the root "video" and "audio" joins "Audio": the first spelling met in the
        // catalogue names the root. Children keep catalogue order, and the formats with no
        // category get a root with empty text.
        QCOMPARE(Dump(tree_), QStringLiteral("video:3[MOV (QuickTime):2,AVI (AVI movie):1] | "
                                             "Audio:3[MP3 ():1,WAV (wave):2] | :2[Raw (raw):2]"));
        for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
            QVERIFY(!(*it)->icon(0).isNull());
            QVERIFY((*it)->childCount() == 0 || (*it)->isExpanded());
        }
        // Building the tree alone must not mark the catalogue as changed.
        QVERIFY(!DataStorage->Modified);
    }

    void ClicksCopyTheTicksAndMarkTheCatalogue()
    {
        // Ticking AVI makes both video formats ticked, so the video root turns from 3 to 2.
        ClickBox(tree_, "AVI");
        QCOMPARE(Searched(), QStringLiteral("MOV+ AVI+ MP3- Raw+ WAV+"));
        QCOMPARE(TCheckStateTree::State(Node(tree_, "video")), 2);
        QVERIFY(DataStorage->Modified);

        // Audio holds MP3- and WAV+. The first click unticks both, and the second ticks both.
        ClickBox(tree_, "Audio"); // partly checked: unticks all
        QCOMPARE(Searched(), QStringLiteral("MOV+ AVI+ MP3- Raw+ WAV-"));
        ClickBox(tree_, "Audio");
        QCOMPARE(Searched(), QStringLiteral("MOV+ AVI+ MP3+ Raw+ WAV+"));

        // A click that changes no tick still marks the catalogue; a format
        // node selected enables Modify and Delete, though the widened tree
        // covers them; a category node disables them.
        DataStorage->Modified = false;
        auto* modify = Control<QPushButton>(form_.get(), "TypesAdvButtonModify");
        auto* remove = Control<QPushButton>(form_.get(), "TypesAdvButtonDelete");
        QVERIFY(!modify->isEnabled());
        ClickText(tree_, "MOV");
        QVERIFY(DataStorage->Modified);
        QVERIFY(modify->isEnabled() && remove->isEnabled());
        // 425 is the tree's width while the advanced buttons are hidden; showing them narrows it
        // to 337.
        QCOMPARE(tree_->width(), 425);
        ClickText(tree_, "video");
        QVERIFY(!modify->isEnabled() && !remove->isEnabled());
    }

    void AnEmptyCatalogueGivesAnEmptyTreeThatMarksNothing()
    {
        UseCatalogue({});
        form_->ReloadFileFormats();
        QCOMPARE(tree_->topLevelItemCount(), 0);
        // (20, 20) lies on no item in the empty tree, so the click must leave Modified false.
        QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!DataStorage->Modified);
    }

    void ShowAdvancedNarrowsTheTreeAndEnablesTheButtons()
    {
        auto* show = Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced");
        // Visible only because init turned on RecoveryAdvancedMode;
        // AdvancedParametersRefreshTheStartPageAndTheCheckBox hides it.
        QVERIFY(show->isVisible());
        show->click();
        QCOMPARE(tree_->width(), 337);
        for (const char* name : {"TypesAdvButtonAdd", "TypesAdvButtonModify", "TypesAdvButtonDelete"})
            QVERIFY(Control<QPushButton>(form_.get(), name)->isEnabled());
        ClickText(tree_, "WAV");
        SavePicture(form_.get(), QStringLiteral("TypesPage-advanced"));
        show->click();
        QCOMPARE(tree_->width(), 425);
        QVERIFY(!Control<QPushButton>(form_.get(), "TypesAdvButtonAdd")->isEnabled());
    }

    void ModifyUpdatesInPlaceOrRebuildsWhenTheCategoryChanges()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        ClickText(tree_, "AVI");
        DataStorage->Modified = false;
        // The node pointer is kept to prove that a Modify leaving the category unchanged updates
        // the same item rather than rebuilding the tree.
        QTreeWidgetItem* avi = Node(tree_, "AVI");
        WhenModal<TFormatPropForm>([](TFormatPropForm* d) {
            Control<QLineEdit>(d, "EditFileFormat")->setText(QStringLiteral("AVI 2"));
            Control<QCheckBox>(d, "CheckBoxSearch")->setChecked(true);
            Control<QPushButton>(d, "OkButton")->click();
        });
        Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->click();
        QCOMPARE(Node(tree_, "AVI"), avi);
        // The new title shows in place, and the Search tick set in the dialog makes AVI 2 state 2,
        // so the root also becomes 2.
        QCOMPARE(Dump(tree_).section(QStringLiteral(" | "), 0, 0), QStringLiteral("video:2[MOV (QuickTime):2,AVI 2 (AVI movie):2]"));
        QVERIFY(DataStorage->Modified);
        QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(tree_));

        // Only the letter case of the category: the tree is rebuilt.
        ClickText(tree_, "MOV");
        // "VIDEO" differs from "video" only in case, yet it rebuilds the tree. The root then takes
        // MOV's new spelling, because MOV comes first in the catalogue.
        AnswerProperties(QString(), QStringLiteral("VIDEO"), true);
        Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->click();
        QCOMPARE(Dump(tree_).section(QStringLiteral(" | "), 0, 0), QStringLiteral("VIDEO:2[MOV (QuickTime):2,AVI 2 (AVI movie):2]"));
        QVERIFY(tree_->selectedItems().isEmpty());
        // Modify and Delete keep their state and do nothing without a selection.
        QVERIFY(Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->isEnabled());
        Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->click();
        Control<QPushButton>(form_.get(), "TypesAdvButtonDelete")->click();
        // No confirmation box is arranged here, and the count stays 5, so Delete without a
        // selection asks nothing and removes nothing.
        QCOMPARE(DataStorage->Formats.Count(), 5);
    }

    void ATitleTheCatalogueRefusesIsExplainedAndKeptForCorrection()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        ClickText(tree_, "AVI");
        QString message, reopenedWith;
        // "mov" clashes with the existing "MOV" although the case differs. The message quotes the
        // stored title, not the typed one.
        AnswerProperties(QStringLiteral("mov"), QString(), true);
        // The dialog opens again with what was typed; the user corrects it.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            message = box->text();
            box->button(QMessageBox::Ok)->click();
            AnswerProperties(QStringLiteral("AVI movie"), QString(), true, &reopenedWith);
        });
        Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->click();
        QCOMPARE(message, QStringLiteral("A file format with the title \"MOV\" already exists."));
        QCOMPARE(reopenedWith, QStringLiteral("mov"));
        // Index 1 is still AVI, so the corrected title replaced AVI's and no format was added.
        QCOMPARE(QString::fromStdString(DataStorage->Formats[1]->Title), QStringLiteral("AVI movie"));
    }

    void AddAppendsOrChangesNothingOnCancel()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        auto* add = Control<QPushButton>(form_.get(), "TypesAdvButtonAdd");
        QString shown;
        AnswerProperties(QStringLiteral("MKV"), QString(), false, &shown);
        add->click();
        // A new format's dialog starts with the title "Untitled", and Cancel leaves both the count
        // and Modified untouched.
        QCOMPARE(shown, QStringLiteral("Untitled"));
        QCOMPARE(DataStorage->Formats.Count(), 5);
        QVERIFY(!DataStorage->Modified);

        AnswerProperties(QStringLiteral("MKV"), QStringLiteral("VIDEO"), true);
        add->click();
        QCOMPARE(DataStorage->Formats.Count(), 6);
        QVERIFY(DataStorage->Modified);
        // Unlike Modify, Add with "VIDEO" joins the existing root without renaming it. MKV has no
        // description and is unticked, so the root becomes partly checked (3).
        QCOMPARE(Dump(tree_).section(QStringLiteral(" | "), 0, 0),
                 QStringLiteral("video:3[MOV (QuickTime):2,AVI (AVI movie):1,MKV ():1]"));
        QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(tree_));

        // A title that clashes, then Cancel in the reopened dialog: nothing added.
        WhenModal<TFormatPropForm>([](TFormatPropForm* d) {
            // The leading space and lower case still clash with "MKV", so titles are compared
            // after trimming and without regard to case.
            Control<QLineEdit>(d, "EditFileFormat")->setText(QStringLiteral(" mkv"));
            WhenModal<QMessageBox>([](QMessageBox* box) {
                box->button(QMessageBox::Ok)->click();
                AnswerProperties(QString(), QString(), false);
            });
            Control<QPushButton>(d, "OkButton")->click();
        });
        add->click();
        QCOMPARE(DataStorage->Formats.Count(), 6);
    }

    void DeleteAsksAndRemovesTheLastFormatsCategory()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        ClickText(tree_, "Raw");
        DataStorage->Modified = false;
        auto* remove = Control<QPushButton>(form_.get(), "TypesAdvButtonDelete");
        QString text, caption;
        // Answering No must leave both the catalogue and Modified as they were.
        AnswerMessage(QMessageBox::No, &text, &caption);
        remove->click();
        QCOMPARE(text, QStringLiteral("Do you really want to remove \"Raw\" file format?"));
        QCOMPARE(caption, QStringLiteral("Confirmation"));
        QCOMPARE(DataStorage->Formats.Count(), 5);
        QVERIFY(!DataStorage->Modified);

        AnswerMessage(QMessageBox::Yes);
        remove->click();
        // Raw was the only format with an empty category, so deleting it also removes that root,
        // leaving two.
        QCOMPARE(Searched(), QStringLiteral("MOV+ AVI- MP3- WAV+"));
        QCOMPARE(tree_->topLevelItemCount(), 2);
        QVERIFY(DataStorage->Modified);
        QCOMPARE(form_->focusWidget(), static_cast<QWidget*>(tree_));
    }

    void ASessionsTicksAndAdditionsLoadBackFromTheFile()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        ClickBox(tree_, "MOV");
        ClickBox(tree_, "MP3");
        WhenModal<TFormatPropForm>([](TFormatPropForm* d) {
            // A title with quotes and a comma tests that the ini file keeps it intact through save
            // and load.
            Control<QLineEdit>(d, "EditFileFormat")->setText(QStringLiteral("Canon \"CRW\", raw"));
            Control<QCheckBox>(d, "CheckBoxSearch")->setChecked(true);
            Control<QPushButton>(d, "OkButton")->click();
        });
        Control<QPushButton>(form_.get(), "TypesAdvButtonAdd")->click();
        const QString session = Searched();
        // Clicking MOV's box unticked it and MP3's ticked it; the added format keeps the Search
        // tick set in its dialog.
        QCOMPARE(session, QStringLiteral("MOV- AVI- MP3+ Raw+ WAV+ Canon \"CRW\", raw+"));

        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("Corvalen.ini")).toStdString();
        QVERIFY(DataStorage->SaveToIni(file));
        // The catalogue is replaced by a fresh one before loading, so every value compared
        // afterwards comes from the file.
        DataStorage = std::make_unique<TDataStorage>();
        DataStorage->LoadFromIni(file);
        QCOMPARE(Searched(), session);
    }

    // Modify and Add carry the structure between the format, the dialog and
    // the catalogue file; a name no walker has survives edits of the other
    // fields and the file.
    void StructureGoesThroughModifyAddAndTheCatalogueFile()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        // Indexes follow UseMixedCatalogue's order: 0 is MOV and 3 is Raw.
        DataStorage->Formats[0]->Structure = "isobmff"; // MOV
        DataStorage->Formats[3]->Structure = "future-walker"; // Raw
        // Chooses a combo entry by its text; the QVERIFY fails if the dialog offers no such entry.
        auto pick = [](const QString& item) {
            WhenModal<TFormatPropForm>([item](TFormatPropForm* d) {
                auto* combo = Control<QComboBox>(d, "ComboStructure");
                combo->setCurrentIndex(combo->findText(item));
                QVERIFY(combo->currentIndex() >= 0);
                Control<QPushButton>(d, "OkButton")->click();
            });
        };
        auto modify = [this](const QString& node) {
            ClickText(tree_, node);
            Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->click();
        };
        pick(QStringLiteral("riff"));
        modify(QStringLiteral("AVI"));
        // Choosing "(none)" stores an empty structure, as the expected "MOV=" shows.
        pick(QStringLiteral("(none)"));
        modify(QStringLiteral("MOV"));
        QString shown;
        WhenModal<TFormatPropForm>([&shown](TFormatPropForm* d) {
            shown = Control<QComboBox>(d, "ComboStructure")->currentText();
            Control<QLineEdit>(d, "EditFileFormat")->setText(QStringLiteral("Raw 2"));
            Control<QPushButton>(d, "OkButton")->click();
        });
        modify(QStringLiteral("Raw"));
        // A structure the combo does not list is shown with an "(unknown)" suffix and kept
        // unchanged through the edit of the title.
        QCOMPARE(shown, QStringLiteral("future-walker (unknown)"));
        WhenModal<TFormatPropForm>([](TFormatPropForm* d) {
            Control<QLineEdit>(d, "EditFileFormat")->setText(QStringLiteral("MKV"));
            auto* combo = Control<QComboBox>(d, "ComboStructure");
            combo->setCurrentIndex(combo->findText(QStringLiteral("ebml")));
            Control<QPushButton>(d, "OkButton")->click();
        });
        Control<QPushButton>(form_.get(), "TypesAdvButtonAdd")->click();

        auto structures = [] {
            QStringList out;
            for (int i = 0; i < DataStorage->Formats.Count(); ++i)
                out << QString::fromStdString(DataStorage->Formats[i]->Title + "=" + DataStorage->Formats[i]->Structure);
            return out.join(' ');
        };
        const QString session = structures();
        QCOMPARE(session, QStringLiteral("MOV= AVI=riff MP3= Raw 2=future-walker WAV= MKV=ebml"));
        QVERIFY(DataStorage->Modified);

        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("Corvalen.ini")).toStdString();
        QVERIFY(DataStorage->SaveToIni(file));
        DataStorage = std::make_unique<TDataStorage>();
        DataStorage->LoadFromIni(file);
        QCOMPARE(structures(), session);
    }

    // The dialog does not show the second-chance keys: Modify keeps a
    // format's keys whatever fields change (also when the category change
    // rebuilds the tree), Add makes a format without them, and the file
    // holds them afterwards.
    void SecondChanceKeysSurviveModifyAndTheCatalogueFile()
    {
        Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced")->click();
        // Formats[1] is AVI. Its second-chance script is used only as a value that must come back
        // unchanged and is not read here.
        TFormat* avi = DataStorage->Formats[1];
        avi->Structure = "riff";
        avi->SecondChance = "0=#$30,1=#$30,2=#$64,3=#$63\r\n0=#$30,1=#$31,2=#$77,3=#$62";
        avi->SecondChanceStructure = "riff-chunks";
        ClickText(tree_, "AVI");
        WhenModal<TFormatPropForm>([](TFormatPropForm* d) {
            Control<QLineEdit>(d, "EditFileFormat")->setText(QStringLiteral("AVI 2"));
            Control<QLineEdit>(d, "EditCategory")->setText(QStringLiteral("Films"));
            // The script is typed with a bare \n; the stored ScanBytes uses \r\n, as the later
            // check shows.
            Control<QPlainTextEdit>(d, "MemoRecoverySequence")->setPlainText(QStringLiteral("0=#$52\n8=#$41"));
            auto* combo = Control<QComboBox>(d, "ComboStructure");
            combo->setCurrentIndex(combo->findText(QStringLiteral("(none)")));
            Control<QPushButton>(d, "OkButton")->click();
        });
        Control<QPushButton>(form_.get(), "TypesAdvButtonModify")->click();
        // Added after the Modify, whose change to the category "Films" rebuilt the tree; the new
        // format must carry no second-chance keys.
        AnswerProperties(QStringLiteral("New"), QStringLiteral("Video"), true);
        Control<QPushButton>(form_.get(), "TypesAdvButtonAdd")->click();

        auto keys = [] {
            QStringList out;
            for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
                const TFormat* f = DataStorage->Formats[i];
                out << QString::fromStdString(f->Title + "=" + f->Structure + "|" + f->SecondChance + "|" +
                                              f->SecondChanceStructure);
            }
            return out.join(' ');
        };
        const QString expected = QStringLiteral("MOV=|| AVI 2=|0=#$30,1=#$30,2=#$64,3=#$63\r\n0=#$30,1=#$31,2=#$77,3=#$62|riff-chunks "
                                                "MP3=|| Raw=|| WAV=|| New=||");
        QCOMPARE(keys(), expected);
        QCOMPARE(DataStorage->Formats[1]->ScanBytes, std::string("0=#$52\r\n8=#$41"));
        QCOMPARE(DataStorage->Formats[1]->Category, std::string("Films"));

        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("Corvalen.ini")).toStdString();
        QVERIFY(DataStorage->SaveToIni(file));
        DataStorage = std::make_unique<TDataStorage>();
        DataStorage->LoadFromIni(file);
        QCOMPARE(keys(), expected);
    }

    void AdvancedParametersRefreshTheStartPageAndTheCheckBox()
    {
        auto* show = Control<QCheckBox>(form_.get(), "TypesCheckBoxShowAdvanced");
        auto* view = Control<QLineEdit>(form_.get(), "StartEditDestinationFolderView");
        // Back on the start page, where the destination folder view and the Advanced Parameters
        // button live.
        Control<QPushButton>(form_.get(), "ButtonBack")->click();
        auto* open = Control<QPushButton>(form_.get(), "StartButtonAdvParams");

        // Cancel still refreshes from the settings as they are.
        RecoveryTargetFolder = "/elsewhere/";
        WhenModal<TAdvancedParamsForm>([](TAdvancedParamsForm* d) {
            Control<QLineEdit>(d, "EditDestinationFolder")->setText(QStringLiteral("/ignored/"));
            Control<QPushButton>(d, "ButtonCancel")->click();
        });
        open->click();
        QCOMPARE(view->text(), QStringLiteral("/elsewhere/"));

        // Advanced mode off hides the check box without unchecking it; the
        // buttons it enabled stay usable.
        show->click();
        WhenModal<TAdvancedParamsForm>([](TAdvancedParamsForm* d) {
            Control<QCheckBox>(d, "CheckBoxAdvancedMode")->setChecked(false);
            Control<QLineEdit>(d, "EditDestinationFolder")->clear();
            Control<QPushButton>(d, "ButtonOk")->click();
        });
        open->click();
        QVERIFY(!RecoveryAdvancedMode);
        // isVisibleTo is used because the types page is not shown now, so isVisible would be false
        // whatever the advanced mode.
        QVERIFY(!show->isVisibleTo(show->parentWidget()));
        QVERIFY(show->isChecked());
        QVERIFY(Control<QPushButton>(form_.get(), "TypesAdvButtonAdd")->isEnabled());
        // The cleared folder in the dialog was saved, so the view refreshes to an empty text.
        QCOMPARE(view->text(), QString());
    }

    void AboutOpensTheAboutBox()
    {
        bool opened = false;
        WhenModal<TAboutForm>([&](TAboutForm* box) {
            opened = true;
            // reject closes the box so that the click on About returns.
            box->reject();
        });
        Control<QPushButton>(form_.get(), "ButtonAbout")->click();
        QVERIFY(opened);
    }

private:
    std::unique_ptr<FakeDriveSystem> fake_;
    std::unique_ptr<ScopedDriveSystem> scope_;
    std::unique_ptr<TMainForm> form_;
    // Owned by form_; it is set again in each init and is not valid after cleanup.
    TCheckStateTree* tree_ = nullptr;
};

QTEST_MAIN(TypesPageTest)
#include "TypesPageTest.moc"
