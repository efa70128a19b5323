// SPDX-License-Identifier: GPL-3.0-or-later
// Every text of the dialogs fits its place at the 11-pixel font: wrapped
// labels are tall enough for their lines, and no label runs past its parent
// or into a control beside it.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "app/About.h"
#include "app/AdvancedParams.h"
#include "app/FileFormatEdit.h"
#include "app/Utils.h"

namespace {

QStringList LayoutFaults(QWidget* form)
{
    QStringList faults;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull())
            continue;
        const QString name = label->objectName();
        if (label->wordWrap() && label->heightForWidth(label->width()) > label->height())
            faults << name + " needs more lines than its box holds";
        if (!label->wordWrap() && label->sizeHint().width() > label->width())
            faults << name + " is narrower than its text";
        if (!label->parentWidget()->rect().contains(label->geometry()))
            faults << name + " runs past its parent";
        for (QWidget* sibling : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling == label || !(qobject_cast<QLineEdit*>(sibling) || qobject_cast<QAbstractButton*>(sibling) ||
                                      qobject_cast<QAbstractSpinBox*>(sibling)))
                continue;
            // A pixel or two of a control's frame beside a label hides no text.
            const QRect common = sibling->geometry().intersected(label->geometry());
            if (common.height() > 2 && common.width() > 2)
                faults << name + " overlaps " + sibling->objectName();
        }
    }
    return faults;
}

} // namespace

class DialogLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void TextsFit()
    {
        ProductName = QStringLiteral("Corvalen");
        ProductVersion = QStringLiteral("1.1");
        BuildNumber = QStringLiteral("53");
        FileDescription = QStringLiteral("Professional digital video recovery tool");
        TFormatPropForm properties;
        TAdvancedParamsForm parameters;
        TAboutForm about;
        for (QWidget* form : {static_cast<QWidget*>(&properties), static_cast<QWidget*>(&parameters),
                              static_cast<QWidget*>(&about)}) {
            form->show();
            QVERIFY(QTest::qWaitForWindowExposed(form));
            const QStringList faults = LayoutFaults(form);
            QVERIFY2(faults.isEmpty(), qPrintable(form->objectName() + ": " + faults.join("; ")));
        }
    }
};

QTEST_MAIN(DialogLayoutTest)
#include "DialogLayoutTest.moc"
