// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <limits>

namespace {

// The same character set that validate and keyPressEvent accept. The decimal separator comes from
// the current locale, so it may be "." or ",".
bool IsAllowedCharacter(QChar c)
{
    return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLocale().decimalPoint().front();
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    // This is only the starting text, and Value still clamps it. With bounds 5 to 10 it reads as
    // 5.
    lineEdit()->setText(QStringLiteral("0"));
}

// Only stores the bounds; the text already shown is brought within them only by SetValue, a step
// or focus leaving. Any equal pair, not just 0 and 0, counts as no bounds (see Bounded).
void TSpinEdit::SetBounds(int32_t minValue, int32_t maxValue)
{
    min_ = minValue;
    max_ = maxValue;
}

std::optional<int32_t> TSpinEdit::ParseDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    // A lone sign with no digits fails the next check, and so does empty text.
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // The limit is one past INT32_MAX so that "-2147483648" can pass: its digits reach
        // 2147483648, and the sign then makes it INT32_MIN. "+2147483648" gets through here but
        // fails the range check below. Stopping early also keeps a long run of digits from
        // overflowing int64.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

int64_t TSpinEdit::Clamp(int64_t value) const
{
    if (!Bounded())
        return value;
    return std::clamp<int64_t>(value, min_, max_);
}

int32_t TSpinEdit::Value() const
{
    const auto parsed = ParseDecimal(lineEdit()->text());
    // Unreadable text counts as min_ before clamping. With bounds 1 to 10, both "1.5" and "-" read
    // as 1.
    return static_cast<int32_t>(Clamp(parsed ? *parsed : min_));
}

void TSpinEdit::SetValue(int32_t value)
{
    lineEdit()->setText(QString::number(Clamp(value)));
}

void TSpinEdit::stepBy(int steps)
{
    // Stepping past the 32-bit range stays at its end.
    const int64_t next = std::clamp<int64_t>(int64_t{Value()} + steps, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max());
    // SetValue clamps again to the bounds, so stepping up at the maximum leaves the value where it
    // is.
    SetValue(static_cast<int32_t>(next));
    // With the new text selected, the next digit typed replaces it.
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    // Both arrows stay enabled even at the bounds; a step there is absorbed by the clamp in
    // SetValue.
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State TSpinEdit::validate(QString& input, int&) const
{
    // Any mix of allowed characters is Acceptable, so "+-." passes here. Whether the text reads as
    // a number is decided by ParseDecimal when the value is read.
    for (QChar c : input)
        if (!IsAllowedCharacter(c))
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    // Only the arrow keys step, by 1.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        // Ignored rather than passed to the base class, so the base class never steps by a page
        // and the key can go on to the parent widget.
        event->ignore();
        return;
    }
    const QString text = event->text();
    // Chords with Control, Alt or Meta, such as Ctrl+A, do not count as typing, so shortcuts still
    // reach the base class.
    const bool printable = !text.isEmpty() && text.front().isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (printable && !std::all_of(text.begin(), text.end(), IsAllowedCharacter)) {
        QApplication::beep();
        event->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    if (Bounded()) {
        const auto parsed = ParseDecimal(lineEdit()->text());
        // Only out-of-range text is rewritten, so in-range text keeps its typed form, such as
        // "+07". With bounds 1 to 10, "25" becomes "10"; unreadable text is left as typed.
        if (parsed && Clamp(*parsed) != *parsed)
            SetValue(*parsed);
    }
    QAbstractSpinBox::focusOutEvent(event);
}
