// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The format properties dialog: shows and edits the nine user-visible
// fields of one catalogue format. It only moves values between its controls
// and the caller's variables; it checks nothing and knows nothing about the
// catalogue. Under the script it shows notes on how each line reads.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class TFormatPropForm;
}
class TTypingLimit;

class TFormatPropForm : public QDialog {
    Q_OBJECT
public:
    explicit TFormatPropForm(QWidget* parent = nullptr);
    ~TFormatPropForm() override;

    // The user can type or paste at most this many characters into the
    // title; a longer title passed in is shown and handed back whole.
    static constexpr int TitleTypingLimit = 50;

    // Every line break (CR LF, CR, LF or LF CR) as one line feed, the memo's
    // own line break; and back to CR LF.
    static QString ToMemoText(const std::string& scanBytes);
    static std::string FromMemoText(const QString& memoText);

private:
    friend bool EditFormatProperties(std::string&, std::string&, int32_t&, std::string&, std::string&, std::string&,
                                     bool&, std::string&, std::string&, QWidget*);
    void Button1Click();
    // The structure combo: "(none)", the walkers this program has, and a
    // value it does not know as an extra item, so that it is kept unless the
    // user picks another. Structure() is what OK hands back: the value passed
    // in while the item shown first stays chosen (a known name keeps its
    // letter case), otherwise the chosen walker's name, empty for "(none)".
    void SetStructure(const std::string& value);
    std::string Structure() const;
    void MemoRecoverySequenceChange();

    std::unique_ptr<Ui::TFormatPropForm> ui;
    TTypingLimit* titleLimit_ = nullptr;
    std::string structure_;   // the value passed in
    int structureIndex_ = 0;  // the item that showed it
};

// Shows the dialog modally with the fields of one format. true: closed with
// OK, and every argument now holds its control's value; false: nothing was
// touched. Order comes back as the order field read as a decimal integer, 0
// when it is not one. Structure is the container walker's name, empty for
// none; a name no walker has comes back as it was unless another is chosen.
bool EditFormatProperties(std::string& Category, std::string& Title, int32_t& Order, std::string& FileExtension,
                          std::string& TypeDescription, std::string& FilePrefix, bool& Search, std::string& ScanBytes,
                          std::string& Structure, QWidget* parent = nullptr);
