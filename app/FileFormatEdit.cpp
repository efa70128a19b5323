// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FileFormatEdit.h"

#include <QComboBox>
#include <QShortcut>
#include <QTextBrowser>
#include <QValidator>

#include "app/DialogFont.h"
#include "app/HelpViewer.h"
#include "detection/ScriptCheck.h"
#include "structure/Walker.h"
#include "ui_FileFormatEdit.h"

namespace {

// The walker names are matched as MakeStructureWalker matches them: ASCII
// letters without regard to case.
std::string AsciiLower(std::string text)
{
    // Only 'A' to 'Z' change, so "MP4" becomes "mp4"; all other bytes, including UTF-8 ones, pass
    // through unchanged.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

// Refuses an edit that makes the text longer than `limit`, unless it does not
// make it longer than it was; a longer text set by the program is admitted.
class TTypingLimit : public QValidator {
public:
    // length_ starts at the edit's current text length and follows every change.
    TTypingLimit(int limit, QLineEdit* edit) : QValidator(edit), limit_(limit), length_(edit->text().size())
    {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { length_ = text.size(); });
    }
    void SetText(QLineEdit* edit, const QString& text)
    {
        // Raises the allowance before the text is set, so a program-set title longer than the
        // limit is admitted from the start.
        length_ = std::max(length_, text.size());
        edit->setText(text);
    }
    State validate(QString& input, int&) const override
    {
        // With a limit of 10 and a 14-character title set by the program, edits up to 14 are
        // accepted. Once the text shrinks to 12, length_ follows, so typing back to 13 is refused.
        return input.size() <= limit_ || input.size() <= length_ ? Acceptable : Invalid;
    }

private:
    int limit_;
    qsizetype length_;
};

TFormatPropForm::TFormatPropForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TFormatPropForm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(DialogFont());
    setFixedSize(size());
    FitLabelsToText(this);
    // The validator is parented to the title edit, which owns it; titleLimit_ is kept so that
    // EditFormatProperties can set the title through it.
    titleLimit_ = new TTypingLimit(TitleTypingLimit, ui->EditFileFormat);
    ui->EditFileFormat->setValidator(titleLimit_);
    ui->SpinEditOrder->SetBounds(0, 0);
    // The read-only notes take the window colour as their background.
    QPalette notes = ui->MemoScriptNotes->palette();
    notes.setColor(QPalette::Base, notes.color(QPalette::Window));
    ui->MemoScriptNotes->setPalette(notes);

    connect(ui->OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->Button1, &QPushButton::clicked, this, &TFormatPropForm::Button1Click);
    // F1: the help on signature scripts, as the Help button.
    auto* help = new QShortcut(QKeySequence(QKeySequence::HelpContents), this);
    connect(help, &QShortcut::activated, this, &TFormatPropForm::Button1Click);
    connect(ui->MemoRecoverySequence, &QPlainTextEdit::textChanged, this, &TFormatPropForm::MemoRecoverySequenceChange);
    // Fills the notes for the empty script, since the memo has not yet emitted textChanged.
    MemoRecoverySequenceChange();
    SetStructure({});
}

TFormatPropForm::~TFormatPropForm() = default;

// Rebuilds the combo: "(none)" with empty data first, then each walker name, then, if needed, the
// unknown name. shown stays -1 only when a non-empty value matched no name.
void TFormatPropForm::SetStructure(const std::string& value)
{
    QComboBox* combo = ui->ComboStructure;
    combo->clear();
    combo->addItem(QStringLiteral("(none)"), QString());
    int shown = value.empty() ? 0 : -1;
    // Matching ignores ASCII case: a stored "MP4" selects a listed "mp4".
    const std::string wanted = AsciiLower(value);
    for (const std::string& name : StructureWalkerNames()) {
        if (name == wanted)
            shown = combo->count();
        combo->addItem(QString::fromStdString(name), QString::fromStdString(name));
    }
    if (shown < 0) {
        // A name this program has no walker for (a newer catalogue, a typing
        // mistake in the file): shown as it is written, and kept.
        shown = combo->count();
        combo->addItem(QStringLiteral("%1 (unknown)").arg(QString::fromStdString(value)), QString::fromStdString(value));
    }
    combo->setCurrentIndex(shown);
    // Keeps the spelling as given together with its index, so an untouched selection returns
    // exactly what was stored.
    structure_ = value;
    structureIndex_ = shown;
}

// If the user left the selection where SetStructure put it, the original spelling is returned,
// e.g. "MP4" rather than "mp4". Otherwise it returns the chosen item's data, which is empty for
// "(none)".
std::string TFormatPropForm::Structure() const
{
    if (ui->ComboStructure->currentIndex() == structureIndex_)
        return structure_;
    return ui->ComboStructure->currentData().toString().toStdString();
}

// CR LF, LF CR, a lone CR and a lone LF each become one "\n": "a\r\nb\rc" gives "a\nb\nc", while
// "\r\r" gives two line breaks.
QString TFormatPropForm::ToMemoText(const std::string& scanBytes)
{
    std::string text;
    text.reserve(scanBytes.size());
    for (size_t i = 0; i < scanBytes.size(); ++i) {
        const char c = scanBytes[i];
        if (c == '\r' || c == '\n') {
            const char pair = c == '\r' ? '\n' : '\r';
            if (i + 1 < scanBytes.size() && scanBytes[i + 1] == pair)
                ++i;
            text += '\n';
        } else {
            text += c;
        }
    }
    return QString::fromStdString(text);
}

// Each "\n" becomes "\r\n", so a lone CR loaded by ToMemoText comes back as CR LF. The reserve
// allows roughly one extra byte per 16 for the added CRs.
std::string TFormatPropForm::FromMemoText(const QString& memoText)
{
    const std::string text = memoText.toStdString();
    std::string result;
    result.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            result += "\r\n";
        else
            result += c;
    }
    return result;
}

void TFormatPropForm::Button1Click()
{
    // Help on the signature scripts, which this dialog edits.
    ShowHelpTopic(QStringLiteral("scripts.html"));
}

// Re-describes the whole script on every edit, in the CR LF form it is stored in, one note per
// line.
void TFormatPropForm::MemoRecoverySequenceChange()
{
    const std::string script = FromMemoText(ui->MemoRecoverySequence->toPlainText());
    QStringList lines;
    for (const std::string& note : DescribeScriptLines(script))
        lines << QString::fromStdString(note);
    ui->MemoScriptNotes->setPlainText(lines.join(QLatin1Char('\n')));
}

// All parameters are in-out. They are written back only when the dialog is accepted, and left
// untouched on cancel.
bool EditFormatProperties(std::string& Category, std::string& Title, int32_t& Order, std::string& FileExtension,
                          std::string& TypeDescription, std::string& FilePrefix, bool& Search, std::string& ScanBytes,
                          std::string& Structure, QWidget* parent)
{
    TFormatPropForm form(parent);
    Ui::TFormatPropForm& ui = *form.ui;
    ui.EditCategory->setText(QString::fromStdString(Category));
    // Goes through the validator's SetText, so a stored title longer than TitleTypingLimit stays
    // editable instead of being refused.
    form.titleLimit_->SetText(ui.EditFileFormat, QString::fromStdString(Title));
    ui.SpinEditOrder->SetValue(Order);
    ui.EditFileExtension->setText(QString::fromStdString(FileExtension));
    ui.EditDescription->setText(QString::fromStdString(TypeDescription));
    ui.EditPrefix->setText(QString::fromStdString(FilePrefix));
    ui.CheckBoxSearch->setChecked(Search);
    ui.MemoRecoverySequence->setPlainText(TFormatPropForm::ToMemoText(ScanBytes));
    form.SetStructure(Structure);
    // Puts each cursor at the start, so long values show their beginning.
    for (QLineEdit* edit : {ui.EditCategory, ui.EditFileFormat, ui.EditFileExtension, ui.EditDescription, ui.EditPrefix})
        edit->setCursorPosition(0);

    // Modal to its parent only, so the Help window stays usable.
    form.setWindowModality(Qt::WindowModal);
    if (form.exec() != QDialog::Accepted)
        return false;
    Category = ui.EditCategory->text().toStdString();
    Title = ui.EditFileFormat->text().toStdString();
    Order = ui.SpinEditOrder->Value();
    FileExtension = ui.EditFileExtension->text().toStdString();
    TypeDescription = ui.EditDescription->text().toStdString();
    FilePrefix = ui.EditPrefix->text().toStdString();
    Search = ui.CheckBoxSearch->isChecked();
    // The script is returned with CR LF line ends, whatever ends it was loaded with.
    ScanBytes = TFormatPropForm::FromMemoText(ui.MemoRecoverySequence->toPlainText());
    Structure = form.Structure();
    return true;
}
