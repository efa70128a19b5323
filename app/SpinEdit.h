// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An integer field with up and down arrows. Only digits, the signs and the
// decimal separator can be typed (other keys beep). MinValue and MaxValue
// both 0 mean no bounds; otherwise a value set, stepped to or typed and then
// left is brought to the nearer bound. Text that does not read as a decimal
// integer in the signed 32-bit range counts as MinValue.
#include <QAbstractSpinBox>
#include <cstdint>
#include <optional>

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int32_t MinValue() const { return min_; }
    int32_t MaxValue() const { return max_; }
    void SetBounds(int32_t minValue, int32_t maxValue);

    // The field's text read as an integer, within the bounds.
    int32_t Value() const;
    void SetValue(int32_t value);

    void stepBy(int steps) override;

    // A text of optional sign and decimal digits, within the signed 32-bit
    // range; nothing else (no blanks, no fraction).
    static std::optional<int32_t> ParseDecimal(const QString& text);

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool Bounded() const { return min_ != max_; }
    int64_t Clamp(int64_t value) const;

    int32_t min_ = 0;
    int32_t max_ = 0;
};
