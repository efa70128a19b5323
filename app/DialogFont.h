// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The look shared by the wizard window and its dialogs: the window font the pixel layouts were
// drawn for, and labels that take the width their text needs.
#include <QFont>
#include <algorithm>
#include <QLabel>
#include <QWidget>

// The desktop's sans-serif at 11 pixels, preferring faces with the metrics
// the layouts were drawn for.
inline QFont DialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Widens every label of `form` that does not wrap its text to its text's
// width; wrapping labels keep their fixed box.
inline void FitLabelsToText(QWidget* form)
{
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->wordWrap() || !label->pixmap().isNull())
            continue;
        const QSize needed = label->sizeHint();
        label->resize(std::max(needed.width(), label->width()), std::max(needed.height(), label->height()));
    }
}
