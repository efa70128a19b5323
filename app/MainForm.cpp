// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include "app/About.h"
#include "app/BuildSettings.h"
#include "app/CheckStateTree.h"
#include "app/DialogFont.h"
#include "app/DialogArtwork.h"
#include "app/HelpViewer.h"
#include "app/MainFormProgress.h"
#include "app/ResultsView.h"
#include "catalogue/DataStorage.h"
#include "recovery/CatalogueCheck.h"
#include "recovery/RunReport.h"
#include "app/Utils.h"
#include "platform/DataFiles.h"
#include "settings/Settings.h"
#include "ui_MainForm.h"

// The artwork lives in the wizard's static library, whose resources must be
// registered by name.
static void InitArtwork()
{
    Q_INIT_RESOURCE(Corvalen);
}

namespace {

void WarnOfUnknownStructures(QWidget* window)
{
    // Formats whose Structure key names a walker this program lacks: said
    // once, when the window opens over the catalogue just loaded. The
    // formats stay as they are; their files run to the next start.
    if (!DataStorage)
        return;
    QStringList messages;
    for (const std::string& message : UnknownStructureMessages(DataStorage->Formats))
        messages << QString::fromStdString(message);
    if (messages.isEmpty())
        return;
    // After the window is shown, so that the box stands over it.
    QTimer::singleShot(0, window, [window, text = messages.join(QLatin1Char('\n'))] {
        QMessageBox::warning(window, QStringLiteral("Warning"), text);
    });
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TMainForm>())
{
    InitArtwork();
    ui->setupUi(this);
    // Probing the chosen drive while the pages change must never bring up a
    // password dialog: access is asked for only when Start is pressed.
    accessRequestsBefore_ = AccessRequestsAllowed();
    SetAccessRequestsAllowed(false);
    progressObserver_ = std::make_unique<TProgressPageObserver>(*this);
    run_ = std::make_unique<TRecoveryRun>(*progressObserver_);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // The pages' own layout is the smallest size; a larger window gives the
    // Finish page's results the room.
    setMinimumSize(BaseWidth, BaseHeight);
    resize(BaseWidth, BaseHeight);
    ui->LabelWebSite->setText(QString::fromUtf8(VendorWebAddress));
    ApplyFonts();
    LoadArtwork();
    // The tab row lies outside the window: the pages change only through
    // Back and Next.
    ui->PageControlMain->tabBar()->hide();
    ui->PageControlMain->setFocusPolicy(Qt::NoFocus);
    ui->TypesTreeView->raise();
    QHeaderView* header = ui->StartListViewDrives->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    const int widths[] = {90, 70, 100, 70, 70};
    for (int c = 0; c < 5; ++c)
        header->resizeSection(c, widths[c]);
    ui->StartListViewDrives->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // A label names the control it stands for (its buddy) for screen
    // readers too; lists and trees do not read their buddy, so they are
    // given the label's words as their name.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (QWidget* buddy = label->buddy(); buddy && buddy->accessibleName().isEmpty()) {
            QString name = label->text();
            name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
            buddy->setAccessibleName(name.trimmed());
        }
    }
    ConnectHandlers();
    FormCreate();
    CreateResultsView();
    // Where the smallest window puts each page's controls and the buttons
    // on the right of the bar: a larger window moves them from there.
    for (QWidget* sheet : {ui->TabSheetStart, ui->TabSheetTypes, ui->TabSheetProgress})
        for (QWidget* control : sheet->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            pagePlaces_.emplace_back(control, control->pos());
    for (QWidget* button : {ui->ButtonBack, ui->ButtonNext, ui->ButtonClose, ui->ButtonHelp})
        barPlaces_.emplace_back(button, button->pos());
    ui->TabSheetFinish->installEventFilter(this);
    LayOutWindow();
}

TMainForm::~TMainForm()
{
    SetAccessRequestsAllowed(accessRequestsBefore_);
}

TMainForm::TState TMainForm::State() const
{
    TState state;
    static_cast<TDriveChoice&>(state) = state_;
    state.Running = run_->Running();
    state.StopRequested = run_->StopRequested();
    state.RecoveryDone = run_->RecoveryDone();
    state.FilesFound = run_->FilesFound();
    return state;
}

void TMainForm::ApplyFonts()
{
    setFont(DialogFont());
    // Labels take the width their text needs, as the layout's labels size
    // themselves to their text.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->wordWrap() || label == ui->Image1)
            continue;
        const int needed = label->sizeHint().width();
        if (needed > label->width())
            label->resize(needed, label->height());
    }
    QPalette link = ui->LabelWebSite->palette();
    link.setColor(QPalette::WindowText, Qt::blue);
    ui->LabelWebSite->setPalette(link);
    ui->LabelWebSite->setAttribute(Qt::WA_TranslucentBackground);

    // The destination folder view: no border, on the button face, in grey.
    QPalette view = ui->StartEditDestinationFolderView->palette();
    view.setColor(QPalette::Base, view.color(QPalette::Button));
    view.setColor(QPalette::Text, view.color(QPalette::Dark));
    ui->StartEditDestinationFolderView->setPalette(view);
    // The log: a memo on the button face.
    QPalette memo = ui->ProgressMemoLog->palette();
    memo.setColor(QPalette::Base, memo.color(QPalette::Button));
    ui->ProgressMemoLog->setPalette(memo);
    // The chosen drive stays highlighted when the list loses the focus.
    QPalette list = ui->StartListViewDrives->palette();
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        list.setColor(QPalette::Inactive, role, list.color(QPalette::Active, role));
    ui->StartListViewDrives->setPalette(list);
}

void TMainForm::LoadArtwork()
{
    const QPixmap strip(QStringLiteral(":/artwork/side-pictures.png"));
    const int w = 135, h = 356;
    ImageList1.clear();
    for (int i = 0; i < SidePictureCount; ++i)
        ImageList1.push_back(strip.isNull() ? QPixmap() : strip.copy(i * w, 0, w, h));
    ui->ProgressButtonStart->setIcon(QIcon(QStringLiteral(":/glyphs/start.png")));
    ui->ProgressButtonStop->setIcon(QIcon(QStringLiteral(":/glyphs/stop.png")));
    // The program's icon, also for every window without one of its own: the
    // Help window, the dialogs and message boxes.
    const QIcon icon(QStringLiteral(":/artwork/corvalen.png"));
    setWindowIcon(icon);
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(icon);
    ui->TypesTreeView->SetStateImages(TypesStateImages());
    ImageListIcons.assign(1, QIcon(TypesCategoryPicture()));
}

void TMainForm::ConnectHandlers()
{
    connect(ui->ButtonAbout, &QPushButton::clicked, this, &TMainForm::ButtonAboutClick);
    connect(ui->ButtonBack, &QPushButton::clicked, this, &TMainForm::ButtonBackClick);
    connect(ui->ButtonNext, &QPushButton::clicked, this, &TMainForm::ButtonNextClick);
    connect(ui->ButtonClose, &QPushButton::clicked, this, &TMainForm::ButtonCloseClick);
    connect(ui->ButtonHelp, &QPushButton::clicked, this, &TMainForm::ButtonHelpClick);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TMainForm::EscapePressed);
    // F1: the help of the page the wizard is on, as its Help button.
    auto* help = new QShortcut(QKeySequence(QKeySequence::HelpContents), this);
    connect(help, &QShortcut::activated, this, &TMainForm::ButtonHelpClick);
    ui->LabelWebSite->installEventFilter(this);
    ui->TabSheetStart->installEventFilter(this);

    connect(ui->StartButtonRescan, &QPushButton::clicked, this, &TMainForm::StartButtonRescanClick);
    connect(ui->StartButtonAdvParams, &QPushButton::clicked, this, &TMainForm::StartButtonAdvParamsClick);
    connect(ui->StartButtonAddImage, &QPushButton::clicked, this, &TMainForm::StartButtonAddImageClick);
    ui->StartListViewDrives->viewport()->installEventFilter(this);
    // Moving through the list with the keyboard chooses the drive too, so the
    // highlighted drive is always the one that will be scanned.
    connect(ui->StartListViewDrives, &QTreeWidget::currentItemChanged, this, [this] {
        if (!fillingDrives_ && ui->StartListViewDrives->hasFocus())
            StartListViewDrivesClick();
    });

    connect(ui->TypesCheckBoxShowAdvanced, &QCheckBox::clicked, this, &TMainForm::TypesCheckBoxShowAdvancedClick);
    connect(ui->TypesTreeView, &TCheckStateTree::Click, this, &TMainForm::TypesTreeViewClick);
    connect(ui->TypesAdvButtonAdd, &QPushButton::clicked, this, &TMainForm::TypesAdvButtonAddClick);
    connect(ui->TypesAdvButtonModify, &QPushButton::clicked, this, &TMainForm::TypesAdvButtonModifyClick);
    connect(ui->TypesAdvButtonDelete, &QPushButton::clicked, this, &TMainForm::TypesAdvButtonDeleteClick);

    connect(ui->ProgressButtonStart, &QPushButton::clicked, this, &TMainForm::ProgressButtonStartClick);
    connect(ui->ProgressButtonStop, &QPushButton::clicked, this, &TMainForm::ProgressButtonStopClick);

    connect(ui->FinishButtonExplore, &QPushButton::clicked, this, &TMainForm::FinishButtonExploreClick);
    connect(ui->FinishButtonReport, &QPushButton::clicked, this, &TMainForm::FinishButtonReportClick);
    connect(ui->FinishButtonFeedback, &QPushButton::clicked, this, &TMainForm::FinishButtonFeedbackClick);
}

void TMainForm::FormCreate()
{
    if (QFileInfo(ApplicationHelpFile).isRelative())
        ApplicationHelpFile = QString::fromStdString(FindDataFile(ApplicationHelpFile.toStdString()));
    ui->PageControlMain->setCurrentIndex(0);
    DriveSystem().ExchangeErrorMode(SemFailCriticalErrors);
    FillDrivesList();
    ui->StartEditDestinationFolderView->setText(QString::fromStdString(RecoveryTargetFolder));
    UpdateCaption();
    ui->Image1->setPixmap(ImageList1[SidePictureShown]);
    // A window taller than the picture continues its bottom edge's colour.
    if (const QImage side = ImageList1[SidePictureShown].toImage(); !side.isNull()) {
        QPalette panel = ui->PanelLeft->palette();
        panel.setColor(QPalette::Window, side.pixelColor(side.width() - 1, side.height() - 1));
        ui->PanelLeft->setPalette(panel);
        ui->PanelLeft->setAutoFillBackground(true);
    }
    TypesCheckBoxShowAdvancedClick();
    ReloadFileFormats();
    ui->TypesCheckBoxShowAdvanced->setVisible(RecoveryAdvancedMode);
    WarnOfUnknownStructures(this);
}

void TMainForm::UpdateCaption()
{
    setWindowTitle(ProductName + QStringLiteral(" v. ") + ProductVersion);
}

void TMainForm::CheckState()
{
    const bool running = run_->Running();
    auto buttons = [this](bool back, bool next, bool close) {
        ui->ButtonBack->setEnabled(back);
        ui->ButtonNext->setEnabled(next);
        ui->ButtonClose->setEnabled(close);
    };
    switch (ui->PageControlMain->currentIndex()) {
    case 0:
        // Next only with a drive chosen.
        buttons(false, state_.DriveLetter >= 'A' && state_.DriveLetter <= 'Z', true);
        break;
    case 1:
        buttons(true, true, true);
        break;
    case 2:
        if (running)
            buttons(false, false, false);
        else
            buttons(true, run_->RecoveryDone(), true);
        ui->ProgressButtonStart->setEnabled(!running);
        ui->ProgressButtonStop->setEnabled(running);
        break;
    case 3:
        buttons(true, false, true);
        break;
    }

    if (state_.DriveLetter != '?' && state_.DriveLetter != 0) {
        const bool ready = GetDriveGeometry(state_.DriveNumber, state_.DriveGeometry);
        // A drive the system can open after the user's consent keeps Start:
        // pressing it asks for the consent.
        const bool needsAuthorization = !ready && DriveSystem().LastFailure().Kind == TDriveFailureKind::AccessDenied &&
                                        DriveSystem().LastFailure().CanAuthorize;
        if (!ready && !needsAuthorization)
            ui->ProgressButtonStart->setEnabled(false);
        ui->ProgressLabelDestinationFolder->setText(
            QStringLiteral("%1:\\ (%2)")
                .arg(QLatin1Char(state_.DriveLetter))
                .arg(ready ? QStringLiteral("Ready")
                           : needsAuthorization ? QStringLiteral("Needs authorization") : QStringLiteral("Not ready")));
    }

    // Files actually written, how they ended, and whether the run failed.
    const TRunResult& result = run_->Result();
    QString verdicts;
    if (run_->RecoveryDone()) {
        ui->FinishLabel2->setText(QString::number(result.FilesWritten()));
        verdicts = QString::fromStdString(VerdictCounts(result)) + QLatin1Char('.');
        if (const int32_t unidentified = result.Count(TFileVerdict::Unidentified); unidentified > 0)
            verdicts += QStringLiteral(" %1 unidentified file(s) hold %2 bytes no file claimed.")
                            .arg(unidentified)
                            .arg(result.UnidentifiedBytes());
        // The decode check's finding, from the results shown below.
        const auto& items = results_->Items();
        const auto notDecoding = std::count_if(items.begin(), items.end(), [](const TResultItem& item) {
            return (item.Flags & ResultFlagDecodeErrors) != 0;
        });
        if (notDecoding > 0)
            verdicts += notDecoding == 1 ? QStringLiteral(" 1 file does not decode whole.")
                                         : QStringLiteral(" %1 files do not decode whole.").arg(notDecoding);
        if (!result.FailureReason.empty())
            verdicts += QStringLiteral(" The run failed: ") + QString::fromStdString(result.FailureReason);
    } else {
        ui->FinishLabel2->setText(QStringLiteral("0"));
    }
    ui->FinishLabelVerdicts->setText(verdicts);
}

void TMainForm::ButtonNextClick()
{
    const int page = ui->PageControlMain->currentIndex();
    if (!run_->Running() && page < 3)
        ui->PageControlMain->setCurrentIndex(page + 1);
    if (ui->PageControlMain->currentIndex() == 3 && page != 3)
        GrowForResults();
    CheckState();
}

void TMainForm::ButtonBackClick()
{
    const int page = ui->PageControlMain->currentIndex();
    // Showing the Start page runs its show handler before CheckState.
    if (!run_->Running() && page > 0)
        ui->PageControlMain->setCurrentIndex(page - 1);
    CheckState();
}

void TMainForm::ButtonCloseClick()
{
    close();
}

void TMainForm::EscapePressed()
{
    // During a run Close is disabled: Escape asks whether to stop the run
    // and close, and then does so once the run has stopped.
    if (run_->Running()) {
        if (closeAfterRun_)
            return;
        if (QMessageBox::question(this, QStringLiteral("Close"),
                                  QStringLiteral("A recovery is running. Stop it and close Corvalen? The files "
                                                 "recovered so far are kept."),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes &&
            run_->Running()) {
            closeAfterRun_ = true;
            ProgressButtonStopClick();
        }
        return;
    }
    if (ui->ButtonClose->isEnabled())
        ui->ButtonClose->click();
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Enter reaches the window only when the control with the focus had no
    // use for it (a list, the log): it presses a focused button as a click
    // would, and otherwise Next, as in a wizard of the system.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled() && button->isVisible())
        button->click();
    else if (ui->ButtonNext->isEnabled())
        ui->ButtonNext->click();
    event->accept();
}

void TMainForm::ButtonHelpClick()
{
    // The topic of the page the wizard is on.
    static const char* const Topics[] = {"pages.html#start", "pages.html#types", "pages.html#progress",
                                         "pages.html#finish"};
    const int page = ui->PageControlMain->currentIndex();
    if (page >= 0 && page < static_cast<int>(std::size(Topics)))
        ShowHelpTopic(QString::fromLatin1(Topics[page]));
    else
        ShowHelpContents();
}

void TMainForm::ButtonAboutClick()
{
    // During a run the box's modal loop runs inside the run's message
    // processing, so the run waits until the box is closed.
    TAboutForm box(this);
    // Modal to the wizard only, so the Help window stays usable.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

namespace {
QString VendorPage(const QString& page)
{
    QString address = QString::fromUtf8(VendorWebAddress);
    if (!address.contains(QStringLiteral("://")))
        address.prepend(QStringLiteral("https://"));
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return address + page;
}
} // namespace

void TMainForm::LabelWebSiteClick()
{
    ExecuteFile(VendorPage(QString()), QString());
}

void TMainForm::LabelWebSiteMouseMove()
{
    QFont font = ui->LabelWebSite->font();
    font.setUnderline(true);
    ui->LabelWebSite->setFont(font);
}

void TMainForm::LabelWebSiteMouseLeave()
{
    QFont font = ui->LabelWebSite->font();
    font.setUnderline(false);
    ui->LabelWebSite->setFont(font);
}

void TMainForm::FinishButtonFeedbackClick()
{
    ExecuteFile(VendorPage(QStringLiteral("feedback.html")), QString());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Closing during a run asks whether to stop it; the window stays until
    // the run has returned (MainFormProgress.cpp).
    if (run_->Running()) {
        AskToStopOnClose();
        event->ignore();
        return;
    }
    event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOutWindow();
}

void TMainForm::LayOutWindow()
{
    const int w = std::max(width(), static_cast<int>(BaseWidth));
    const int h = std::max(height(), static_cast<int>(BaseHeight));
    const int bar = ui->PanelBottom->height();
    const int top = h - bar - ui->Bevel3->height();
    const int side = ui->PanelLeft->width();
    ui->PanelLeft->setGeometry(0, 0, side, top);
    ui->PageControlMain->setGeometry(side, 0, w - side, top);
    ui->Bevel3->setGeometry(0, top, w, ui->Bevel3->height());
    ui->PanelBottom->setGeometry(0, h - bar, w, bar);
    for (const auto& [button, at] : barPlaces_)
        button->move(at.x() + w - BaseWidth, at.y());
    const QPoint shift((w - BaseWidth) / 2, (h - BaseHeight) / 2);
    for (const auto& [control, at] : pagePlaces_)
        control->move(at + shift);
    PlaceResults();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->LabelWebSite) {
        switch (event->type()) {
        case QEvent::MouseMove:
            LabelWebSiteMouseMove();
            break;
        case QEvent::Leave:
            LabelWebSiteMouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                ui->LabelWebSite->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                LabelWebSiteClick();
            break;
        default:
            break;
        }
    } else if (watched == ui->TabSheetFinish) {
        if (event->type() == QEvent::Resize)
            PlaceResults();
    } else if (watched == ui->TabSheetStart) {
        if (event->type() == QEvent::Show && !event->spontaneous())
            TabSheetStartShow();
    } else if (watched == ui->StartListViewDrives->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            StartListViewDrivesClick();
    }
    return QWidget::eventFilter(watched, event);
}
