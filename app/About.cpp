// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/About.h"

#include <QMouseEvent>
#include <QShortcut>

#include "app/BuildSettings.h"
#include "app/DialogArtwork.h"
#include "app/DialogFont.h"
#include "app/HelpViewer.h"
#include "app/Utils.h"
#include "ui_About.h"

// The fixed size is taken from the designer layout at 21, before the labels are widened at 41, so
// labels may grow but the window does not.
TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutForm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(DialogFont());
    setFixedSize(size());
    // Registers the resources before the program icon is loaded from ":/artwork/corvalen.png" on
    // the next line.
    InitDialogArtwork();
    ui->ImageProgramIcon->setPixmap(QPixmap(QStringLiteral(":/artwork/corvalen.png")));
    ui->LabelUrl->setText(QString::fromUtf8(VendorWebAddress));
    ui->LabelEmail->setText(QString::fromUtf8(SupportEmailAddress));
    // Both address labels act as links. Mouse tracking makes MouseMove arrive without a button
    // held, which the underline in eventFilter depends on. The event filter sends their events to
    // this dialog.
    for (QLabel* link : {ui->LabelUrl, ui->LabelEmail}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        link->setPalette(palette);
        link->setMouseTracking(true);
        link->installEventFilter(this);
    }
    // OK is both the default and the cancel button; either way the box
    // closes with the Cancel result.
    connect(ui->ButtonOK, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->ButtonHelp, &QPushButton::clicked, this, &TAboutForm::ButtonHelpClick);
    // F1: the help, as the Help button.
    auto* help = new QShortcut(QKeySequence(QKeySequence::HelpContents), this);
    connect(help, &QShortcut::activated, this, &TAboutForm::ButtonHelpClick);
    // The version labels are filled before FitLabelsToText, so each label is widened to its final
    // text.
    FormCreate();
    FitLabelsToText(this);
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate()
{
    ui->LabelProgramVersion->setText(ProductVersion + QStringLiteral(" (Build: ") + BuildNumber + QStringLiteral(")"));
    ui->LabelProgramName->setText(ProductName);
    ui->LabelProgramDescription->setText(FileDescription);
}

QString TAboutForm::VendorHomePage()
{
    QString address = QString::fromUtf8(VendorWebAddress);
    if (!address.contains(QStringLiteral("://")))
        address.prepend(QStringLiteral("https://"));
    return address;
}

void TAboutForm::LabelUrlClick()
{
    ExecuteFile(VendorHomePage(), QString());
}

void TAboutForm::LabelEmailClick()
{
    ExecuteFile(QStringLiteral("mailto:") + QString::fromUtf8(SupportEmailAddress), QString());
}

void TAboutForm::ButtonHelpClick()
{
    ShowHelpContents();
}

// Returns early when the underline already matches, since MouseMove arrives for every movement
// over the label and would otherwise reset the font each time.
void TAboutForm::SetUnderline(QLabel* label, bool underline)
{
    QFont font = label->font();
    if (font.underline() == underline)
        return;
    font.setUnderline(underline);
    label->setFont(font);
}

// Only the two address labels are handled. Any other watched object, and any event not consumed
// here, goes on to the base filter.
bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* link = qobject_cast<QLabel*>(watched);
    if (link && (link == ui->LabelUrl || link == ui->LabelEmail)) {
        switch (event->type()) {
        case QEvent::MouseMove:
            SetUnderline(link, true);
            break;
        case QEvent::Leave:
            SetUnderline(link, false);
            break;
        case QEvent::MouseButtonRelease:
            // A release counts as a click only for the left button and only inside the label, so
            // pressing on the link and dragging off it opens nothing.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                link->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
                if (link == ui->LabelUrl)
                    LabelUrlClick();
                else
                    LabelEmailClick();
                // Consuming the release keeps it from reaching the label a second time.
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
