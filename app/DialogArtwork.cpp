// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DialogArtwork.h"

#include <QFile>
#include <QString>

// The function-local static runs its lambda once, however often this is called. The second
// resource set is registered only when the first does not already provide the program icon.
void InitDialogArtwork()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(dialogs);
        if (!QFile::exists(QStringLiteral(":/artwork/corvalen.png")))
            Q_INIT_RESOURCE(Corvalen);
        return true;
    }();
    (void)registered;
}

// Entry 0 is a null pixmap, matching the tree's rule that state 0 is never drawn.
std::array<QPixmap, 4> TypesStateImages()
{
    InitDialogArtwork();
    return {QPixmap(), QPixmap(QStringLiteral(":/types/state-unchecked.png")),
            QPixmap(QStringLiteral(":/types/state-checked.png")), QPixmap(QStringLiteral(":/types/state-partial.png"))};
}

QPixmap TypesCategoryPicture()
{
    InitDialogArtwork();
    return QPixmap(QStringLiteral(":/types/category.png"));
}
