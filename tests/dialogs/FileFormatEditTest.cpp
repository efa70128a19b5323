// SPDX-License-Identifier: GPL-3.0-or-later
// EditFormatProperties and its dialog: OK and Cancel paths, the order
// field's parsing, the title's typing limit, line breaks, the script notes
// and the structure combo.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QTextBrowser>
#include <QPushButton>
#include <limits>

#include "DialogTestSupport.h"
#include "app/FileFormatEdit.h"
#include "app/HelpViewer.h"
#include "app/Utils.h"
#include "app/SpinEdit.h"
#include "structure/Walker.h"

namespace {

// These are the nine values EditFormatProperties takes by reference, with defaults for a typical
// format. The defaulted == compares all of them at once.
struct Fields {
    std::string category = "Video";
    std::string title = "AVI";
    int32_t order = 3;
    std::string extension = "avi";
    std::string description = "AVI movie";
    std::string prefix = "mov";
    bool search = false;
    // The default script already uses CR LF, the form in which OK hands back line breaks.
    std::string script = "0=#$52,1=#$49\r\n2=#1";
    // The field order tests rely on riff being the first walker name, which
    // EveryFieldComesBackFromItsControl checks.
    std::string structure = "riff";

    bool operator==(const Fields&) const = default;
};

// WhenModal must be armed before the call, because EditFormatProperties opens the dialog with exec
// and returns only once it closes. Its result is true for OK and false for every way out that the
// tests use to cancel.
bool Edit(Fields& f, std::function<void(TFormatPropForm*)> act)
{
    WhenModal<TFormatPropForm>(std::move(act));
    return EditFormatProperties(f.category, f.title, f.order, f.extension, f.description, f.prefix, f.search, f.script,
                                f.structure);
}

// Select-all and Delete clear the field before typing, so the field ends holding only the typed
// text, just as a user's typing would leave it.
void Retype(QWidget* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// "(none)" and the walker names, in the order the program lists them.
QStringList KnownItems()
{
    // "(none)" comes first and the walker names follow in StructureWalkerNames order, which is the
    // item list expected in the combo.
    QStringList items{QStringLiteral("(none)")};
    for (const std::string& name : StructureWalkerNames())
        items << QString::fromStdString(name);
    return items;
}

} // namespace

class FileFormatEditTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the script passed in and the script OK returns. CR, LF, CR LF and LF CR each
    // count as one break, and each comes back as CR LF. For example, "a\n\n\rb\r\r" splits into a,
    // LF, LF CR, b, CR, CR: four breaks, giving "a\r\n\r\nb\r\n\r\n".
    void OkWithoutEditsHandsBackTheSameValuesWithCrLfBreaks_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("returned");
        QTest::newRow("CR LF") << "a\r\nb" << "a\r\nb";
        QTest::newRow("LF") << "a\nb" << "a\r\nb";
        QTest::newRow("CR") << "a\rb" << "a\r\nb";
        QTest::newRow("LF CR is one break") << "a\n\rb" << "a\r\nb";
        QTest::newRow("empty lines kept") << "a\n\n\rb\r\r" << "a\r\n\r\nb\r\n\r\n";
        QTest::newRow("break at the end kept") << "a\n" << "a\r\n";
        QTest::newRow("empty") << "" << "";
    }
    void OkWithoutEditsHandsBackTheSameValuesWithCrLfBreaks()
    {
        QFETCH(QString, script);
        QFETCH(QString, returned);
        Fields f;
        f.script = script.toStdString();
        // A negative order must also come back untouched.
        f.order = -7;
        Fields expected = f;
        expected.script = returned.toStdString();
        QString shown;
        QVERIFY(Edit(f, [&](TFormatPropForm* d) {
            shown = Control<QPlainTextEdit>(d, "MemoRecoverySequence")->toPlainText();
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QVERIFY(f == expected);
        // The memo shows plain LF breaks, so the expected text is the returned script with its CR
        // LF pairs turned into LF, such as "a\nb".
        QCOMPARE(shown, returned.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }

    // Every control gets a new value, and the dialog closes through Enter in a one-line field.
    // Each field of Fields must then hold what its control showed.
    void EveryFieldComesBackFromItsControl()
    {
        Fields f;
        QVERIFY(Edit(f, [](TFormatPropForm* d) {
            Retype(Control<QLineEdit>(d, "EditCategory"), QStringLiteral("Photo"));
            Retype(Control<QLineEdit>(d, "EditFileFormat"), QStringLiteral("JPEG"));
            Retype(Control<TSpinEdit>(d, "SpinEditOrder"), QStringLiteral("12"));
            Retype(Control<QLineEdit>(d, "EditFileExtension"), QStringLiteral("jpg"));
            Retype(Control<QLineEdit>(d, "EditDescription"), QStringLiteral(""));
            Retype(Control<QLineEdit>(d, "EditPrefix"), QStringLiteral("pic"));
            auto* structure = Control<QComboBox>(d, "ComboStructure");
            structure->setFocus();
            // Down moves the combo from riff, the first walker, to names[1], which the check below
            // expects.
            QTest::keyClick(structure, Qt::Key_Down); // from "riff" to the next walker
            Control<QCheckBox>(d, "CheckBoxSearch")->click();
            auto* memo = Control<QPlainTextEdit>(d, "MemoRecoverySequence");
            Retype(memo, QStringLiteral("0=#$FF"));
            // In the memo, Return adds a line instead of pressing OK, so the script comes back as
            // "0=#$FF\r\n1=#$D8".
            QTest::keyClick(memo, Qt::Key_Return); // a new line, not OK
            QTest::keyClicks(memo, QStringLiteral("1=#$D8"));
            // Enter in a one-line field presses OK.
            Control<QLineEdit>(d, "EditPrefix")->setFocus();
            QTest::keyClick(Control<QLineEdit>(d, "EditPrefix"), Qt::Key_Return);
        }));
        QCOMPARE(f.category, "Photo");
        QCOMPARE(f.title, "JPEG");
        QCOMPARE(f.order, 12);
        QCOMPARE(f.extension, "jpg");
        QCOMPARE(f.description, "");
        QCOMPARE(f.prefix, "pic");
        QCOMPARE(f.search, true);
        QCOMPARE(f.script, "0=#$FF\r\n1=#$D8");
        const std::vector<std::string> names = StructureWalkerNames();
        QVERIFY(names.size() >= 2 && names[0] == "riff");
        QCOMPARE(f.structure, names[1]);
    }

    // how picks the way out: 0 is the Cancel button, 1 is Esc in a field, 2 is closing the window.
    void CancelEscAndCloseBoxTouchNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close box") << 2;
    }
    void CancelEscAndCloseBoxTouchNothing()
    {
        QFETCH(int, how);
        Fields f;
        f.script = "a\nb"; // would come back as CR LF on OK
        const Fields before = f;
        // Every kind of field is changed first, so equality with before proves that nothing is
        // written back. That includes the script, which OK would have rewritten with CR LF.
        QVERIFY(!Edit(f, [how](TFormatPropForm* d) {
            Retype(Control<QLineEdit>(d, "EditCategory"), QStringLiteral("Other"));
            Retype(Control<QLineEdit>(d, "EditFileFormat"), QStringLiteral("Other"));
            Retype(Control<TSpinEdit>(d, "SpinEditOrder"), QStringLiteral("99"));
            Control<QCheckBox>(d, "CheckBoxSearch")->click();
            Retype(Control<QPlainTextEdit>(d, "MemoRecoverySequence"), QStringLiteral("0=#1"));
            Control<QComboBox>(d, "ComboStructure")->setCurrentIndex(0);
            if (how == 0)
                Control<QPushButton>(d, "CancelButton")->click();
            else if (how == 1)
                QTest::keyClick(Control<QLineEdit>(d, "EditCategory"), Qt::Key_Escape);
            else
                d->close();
        }));
        QVERIFY(f == before);
    }

    void HelpOpensTheScriptTopicAndLeavesTheDialogOpen()
    {
        // A viewer is registered and the help file is looked for beside the test program; the
        // check fails if the file is not there.
        RegisterHelpViewer(std::make_unique<THelpViewer>());
        ApplicationHelpFile = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(HelpFileName);
        QVERIFY(QFile::exists(ApplicationHelpFile));
        Fields f;
        bool stillOpen = false;
        QVERIFY(!Edit(f, [&](TFormatPropForm* d) {
            // After Button1 the dialog must still be visible. act then rejects it itself, so Edit
            // returns false.
            Control<QPushButton>(d, "Button1")->click();
            stillOpen = d->isVisible();
            d->reject();
        }));
        QVERIFY(stillOpen);
        THelpWindow* window = RegisteredHelpViewer()->Window();
        QVERIFY(window && window->isVisible());
        // The viewer must be open on scripts.html, and the page must begin with its "Signature
        // scripts" heading.
        QCOMPARE(window->Browser()->source().fileName(), QStringLiteral("scripts.html"));
        QVERIFY(window->Browser()->toPlainText().startsWith(QStringLiteral("Signature scripts")));
        ShutDownHelpViewer();
    }

    // Each row gives the text typed into the order field and the order that OK hands back. Text
    // that is not a whole decimal within int32 gives 0, so "2147483648", one above the maximum,
    // gives 0 instead of wrapping. Letters and blanks are refused as they are typed, so "1a2b"
    // arrives as "12".
    void OrderIsTheTypedDecimalOrZero_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("order");
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("negative") << "-12" << -12;
        QTest::newRow("lowest") << "-2147483648" << std::numeric_limits<int32_t>::min();
        QTest::newRow("highest") << "2147483647" << std::numeric_limits<int32_t>::max();
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("sign alone") << "-" << 0;
        QTest::newRow("fraction") << "1.5" << 0;
        QTest::newRow("above the range") << "2147483648" << 0;
        QTest::newRow("letters cannot be typed") << "1a2b" << 12;
        QTest::newRow("blanks cannot be typed") << "3 4" << 34;
    }
    void OrderIsTheTypedDecimalOrZero()
    {
        QFETCH(QString, typed);
        QFETCH(int, order);
        Fields f;
        QVERIFY(Edit(f, [&](TFormatPropForm* d) {
            Retype(Control<TSpinEdit>(d, "SpinEditOrder"), typed);
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QCOMPARE(f.order, order);
    }

    // Starting from 0, Down, Down and Up give -2 and then -1, which shows that no lower bound
    // stops at zero. PageDown changes nothing.
    void OrderStepsByOneWithoutBounds()
    {
        Fields f;
        f.order = 0;
        QVERIFY(Edit(f, [](TFormatPropForm* d) {
            auto* spin = Control<TSpinEdit>(d, "SpinEditOrder");
            spin->setFocus();
            QTest::keyClick(spin, Qt::Key_Down);
            QTest::keyClick(spin, Qt::Key_Down);
            QTest::keyClick(spin, Qt::Key_Up);
            QTest::keyClick(spin, Qt::Key_PageDown); // steps nothing
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QCOMPARE(f.order, -1);
    }

    // Three cases: typing 60 characters stops at 50; a 70-character title passed in is shown whole
    // and can shrink but not grow; left alone, it returns with all 70 characters.
    void TitleTypingStopsAtFiftyButALongerTitleSurvives()
    {
        Fields typed;
        QVERIFY(Edit(typed, [](TFormatPropForm* d) {
            auto* title = Control<QLineEdit>(d, "EditFileFormat");
            Retype(title, QString(60, QLatin1Char('t')));
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QCOMPARE(typed.title, std::string(50, 't'));

        Fields passed;
        passed.title = std::string(70, 'p');
        QVERIFY(Edit(passed, [](TFormatPropForm* d) {
            auto* title = Control<QLineEdit>(d, "EditFileFormat");
            QCOMPARE(title->text().size(), 70);
            title->setFocus();
            title->end(false);
            QTest::keyClicks(title, QStringLiteral("xyz")); // refused: it would grow
            QCOMPARE(title->text().size(), 70);
            QTest::keyClick(title, Qt::Key_Backspace); // shortening is allowed
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QCOMPARE(passed.title, std::string(69, 'p'));

        Fields unchanged;
        unchanged.title = std::string(70, 'q');
        QVERIFY(Edit(unchanged, [](TFormatPropForm* d) { Control<QPushButton>(d, "OkButton")->click(); }));
        QCOMPARE(unchanged.title, std::string(70, 'q'));
    }

    // Tab is pressed twelve times from the category field, recording each focused control. The
    // twelve names expected visit each control once, ending at Button1.
    void TabOrderFollowsTheFields()
    {
        Fields f;
        QStringList order;
        QVERIFY(!Edit(f, [&](TFormatPropForm* d) {
            Control<QLineEdit>(d, "EditCategory")->setFocus();
            for (int i = 0; i < 12; ++i) {
                QWidget* focus = QApplication::focusWidget();
                // Focus lands on a widget inside the TSpinEdit, so the TSpinEdit's name is
                // recorded and the key is sent to it.
                if (qobject_cast<TSpinEdit*>(focus->parentWidget()))
                    focus = focus->parentWidget();
                order << focus->objectName();
                QTest::keyClick(focus, Qt::Key_Tab);
            }
            d->reject();
        }));
        QCOMPARE(order, (QStringList{"EditCategory", "EditFileFormat", "SpinEditOrder", "EditFileExtension",
                                     "EditDescription", "EditPrefix", "ComboStructure", "CheckBoxSearch",
                                     "MemoRecoverySequence", "OkButton", "CancelButton", "Button1"}));
    }

    // The combo offers "(none)" and every walker; a value no walker has is
    // one more item, shown as written. OK hands back the value passed in
    // while its item stays chosen, else the chosen walker ("" for none).
    void StructureComboShowsTheValueAndOkStoresTheChoice_data()
    {
        // The columns are: the value passed in, the combo's text when the dialog opens, the extra
        // item expected after the known ones (empty when there is none), the item to choose, and
        // the value OK stores.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("extraItem");
        QTest::addColumn<QString>("choose"); // null: leave the combo as it is
        QTest::addColumn<QString>("stored");
        QTest::newRow("none kept") << "" << "(none)" << "" << QString() << "";
        QTest::newRow("none to a walker") << "" << "(none)" << "" << "mpeg-ts" << "mpeg-ts";
        QTest::newRow("walker kept") << "isobmff" << "isobmff" << "" << QString() << "isobmff";
        QTest::newRow("walker to none") << "riff" << "riff" << "" << "(none)" << "";
        QTest::newRow("walker to another") << "riff" << "riff" << "" << "ebml" << "ebml";
        // "RIFF" shows as the riff item. Because the choice is left alone, OK returns the value
        // exactly as it was passed in.
        QTest::newRow("upper case shows the walker, kept as written") << "RIFF" << "riff" << "" << QString() << "RIFF";
        QTest::newRow("upper case changed") << "Ebml" << "ebml" << "" << "asf" << "asf";
        // A value that no walker has is appended after the known items as the value followed by "
        // (unknown)". Left chosen, it comes back without that suffix.
        QTest::newRow("unknown kept") << "future-walker" << "future-walker (unknown)" << "future-walker (unknown)"
                                      << QString() << "future-walker";
        QTest::newRow("unknown to a walker") << "riff2" << "riff2 (unknown)" << "riff2 (unknown)" << "riff" << "riff";
        QTest::newRow("unknown to none") << "x" << "x (unknown)" << "x (unknown)" << "(none)" << "";
    }
    void StructureComboShowsTheValueAndOkStoresTheChoice()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(QString, extraItem);
        QFETCH(QString, choose);
        QFETCH(QString, stored);
        Fields f;
        f.structure = value.toStdString();
        Fields expected = f;
        expected.structure = stored.toStdString();
        QString shownText;
        QStringList items;
        QVERIFY(Edit(f, [&](TFormatPropForm* d) {
            auto* combo = Control<QComboBox>(d, "ComboStructure");
            shownText = combo->currentText();
            items = Items(combo);
            // A picture is saved only for rows where an unknown item is shown and stays chosen.
            if (!extraItem.isEmpty() && choose.isNull())
                SavePicture(d, QStringLiteral("FileFormatEdit-unknown-structure"));
            if (!choose.isNull()) {
                const int at = combo->findText(choose);
                // A failed check here returns from act, and WhenModal then closes the dialog, so
                // Edit returns false and the outer QVERIFY fails.
                QVERIFY(at >= 0);
                combo->setCurrentIndex(at);
            }
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QCOMPARE(shownText, shown);
        QStringList wanted = KnownItems();
        if (!extraItem.isEmpty())
            wanted << extraItem;
        QCOMPARE(items, wanted);
        QVERIFY(f == expected);
    }

    // Away from the value passed in and back: nothing changed, so the value
    // comes back as written.
    void StructureChosenAgainComesBackAsWritten()
    {
        // An unknown value and a value in other case are both moved to item 0 and back. Each must
        // return as written, not as the item's text "future-walker (unknown)" or "riff".
        for (const char* value : {"future-walker", "RIFF"}) {
            Fields f;
            f.structure = value;
            QVERIFY(Edit(f, [](TFormatPropForm* d) {
                auto* combo = Control<QComboBox>(d, "ComboStructure");
                const int was = combo->currentIndex();
                combo->setCurrentIndex(0);
                combo->setCurrentIndex(was);
                Control<QPushButton>(d, "OkButton")->click();
            }));
            QCOMPARE(f.structure, std::string(value));
        }
    }

    // Every walker name fits the combo, and the combo stays inside the
    // dialog, clear of the labels and controls around it.
    void StructureComboHoldsEveryName()
    {
        // The form is only shown, not run with exec, because this test only measures geometry.
        TFormatPropForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* combo = Control<QComboBox>(&form, "ComboStructure");
        QCOMPARE(Items(combo), KnownItems());
        QVERIFY2(combo->sizeHint().width() <= combo->width(),
                 qPrintable(QStringLiteral("needs %1, has %2").arg(combo->sizeHint().width()).arg(combo->width())));
        QVERIFY(form.rect().contains(combo->geometry()));
        // Only visible direct children of the form are compared with the combo, so any hidden one
        // cannot count as an overlap.
        for (QWidget* other : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == combo || !other->isVisible())
                continue;
            QVERIFY2(!other->geometry().intersects(combo->geometry()), qPrintable(other->objectName()));
        }
    }

    // The notes box follows the script as it changes. A line with an error adds a note, yet OK
    // still accepts and returns the script.
    void NotesFollowTheScriptWithoutBlockingOk()
    {
        Fields f;
        f.script = "0=#$52";
        QStringList notes;
        QVERIFY(Edit(f, [&](TFormatPropForm* d) {
            auto* box = Control<QPlainTextEdit>(d, "MemoScriptNotes");
            notes << box->toPlainText();
            Control<QPlainTextEdit>(d, "MemoRecoverySequence")->setPlainText(QStringLiteral("0=#$52\n600=#1,1=#zz"));
            notes << box->toPlainText();
            SavePicture(d, QStringLiteral("FileFormatEdit"));
            Control<QPushButton>(d, "OkButton")->click();
        }));
        QCOMPARE(notes[0], QStringLiteral("Line 1 reads correctly (1 test)."));
        QVERIFY2(notes[1].startsWith(QStringLiteral("Line 1 reads correctly (1 test).\nLine 2: ")), qPrintable(notes[1]));
        QVERIFY2(notes[1].contains(QStringLiteral("\"zz\" is not a number")), qPrintable(notes[1]));
        // The LF from setPlainText comes back as CR LF, like every other break.
        QCOMPARE(f.script, "0=#$52\r\n600=#1,1=#zz");
    }
};

QTEST_MAIN(FileFormatEditTest)
#include "FileFormatEditTest.moc"
