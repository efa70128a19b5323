// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wizard window: a side picture, four pages without visible tabs (Start,
// Types, Progress, Finish) and a bar of buttons. The window owns only the
// state of the user interface; the recovery run is the engine of recovery/,
// wired to the Progress page by StartRecovery. Each page's handlers live in
// a file of their own: MainFormStart.cpp, MainFormTypes.cpp,
// MainFormProgress.cpp, MainFormFinish.cpp.
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "drive/FileUtils.h"
#include "drive/IORoutines.h"

namespace Ui {
class TMainForm;
}
class QTreeWidgetItem;
class TFormat;
class TResultsView;
class TRecoveryRun;
class TProgressPageObserver;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The drive chosen on the Start page: the window's own state.
    struct TDriveChoice {
        TDriveGeometry DriveGeometry;
        char DriveLetter = 0;      // 'A'..'Z'; '?' when the Start page has no valid choice; 0 before any
        uint8_t DriveNumber = 0;   // 1..26 for A..Z; 0 when none
    };
    // The chosen drive with the run's state, read from the run itself.
    struct TState : TDriveChoice {
        bool Running = false;
        bool StopRequested = false;
        bool RecoveryDone = false; // a run has ended since the program started
        int32_t FilesFound = 0;
    };
    TState State() const;

    // Recomputes Back, Next, Close, Start and Stop for the current page and
    // run, probes the chosen drive for the Progress page's drive line, and
    // shows the run's file count on the Finish page.
    void CheckState();
    void UpdateCaption();
    void FillDrivesList();
    void ReloadFileFormats();
    // The recovery run on the chosen drive, inside the Start button's click.
    void StartRecovery();

    // A size as people read it: decimal units with one decimal in the
    // user's notation ("31.9 GB"), bytes below 1 kB; "not available" when
    // negative.
    static QString FormatDriveSize(int64_t size);
    // The exact byte count with the user's thousands separator ("31,914,983,424 bytes").
    static QString FormatDriveBytes(int64_t size);
    // What to tell the user about a drive that is not ready; empty when the
    // reason needs no explanation beyond the status column.
    static QString NotReadyAdvice(const TViewDriveParams& params);
    // Gives a disk image a drive letter for this session (and, when the user
    // says so, a line in the drive-map file), lists it and chooses it. The
    // Add Image button's work once the file is picked.
    void AddImage(const QString& path);

    // The seven side pictures; picture 2 is the one shown.
    static constexpr int SidePictureCount = 7;
    static constexpr int SidePictureShown = 2;

    // The window's smallest size: the pages' own layout. It may grow; the
    // pages then stay centred and the Finish page's results take the room.
    static constexpr int BaseWidth = 584, BaseHeight = 392;
    // The Finish page's results of the last run.
    TResultsView* Results() const { return results_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Enter that no control took: presses the focused button, else Next.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TProgressPageObserver;

    void FormCreate();
    void ConnectHandlers();
    void LoadArtwork();
    void ApplyFonts();

    // Bottom bar and navigation.
    void ButtonAboutClick();
    void LabelWebSiteClick();
    void LabelWebSiteMouseMove();
    void LabelWebSiteMouseLeave();
    void ButtonBackClick();
    void ButtonNextClick();
    void ButtonCloseClick();
    void ButtonHelpClick();
    void EscapePressed();

    // Start page.
    void TabSheetStartShow();
    void StartListViewDrivesClick();
    void StartButtonRescanClick();
    void StartButtonAdvParamsClick();
    void StartButtonAddImageClick();
    void ShowDriveAdvice();
    // The width of each column of the drive list: its header and contents.
    void SizeDriveColumns();

    // Types page.
    void TypesCheckBoxShowAdvancedClick();
    void TypesTreeViewClick();
    void TypesAdvButtonAddClick();
    void TypesAdvButtonModifyClick();
    void TypesAdvButtonDeleteClick();
    QTreeWidgetItem* SelectedTypesNode() const;
    // The properties dialog on `fields` until the user cancels or gives a
    // title the catalogue accepts for `self` (null for a new format).
    // true: `fields` hold the accepted values.
    bool EditFormatWithValidTitle(TFormat& fields, const TFormat* self);

    // Progress page.
    void ProgressButtonStartClick();
    void ProgressButtonStopClick();
    // Before a run on a drive this user may not read yet: asks the system for
    // access (a password dialog). false: refused; the log says why.
    bool AuthorizeChosenDrive();
    // The window is closed during a run: asks whether to stop it (saying
    // where it would stop and what is kept). Yes stops the run, and the
    // window closes once it has ended; No keeps it running.
    void AskToStopOnClose();

    // Finish page.
    void FinishButtonExploreClick();
    void FinishButtonReportClick();
    void FinishButtonFeedbackClick();
    // The results view of the Finish page, below its texts, in the tab
    // order after them.
    void CreateResultsView();
    // Fills it from the run's result; after every run.
    void FillResults();
    // A window at its smallest size grows when the results are shown, as
    // far as the screen allows.
    void GrowForResults();

    // Where everything goes for the window's size: the side picture and the
    // pages fill the height, the bar of buttons stays at the bottom with its
    // buttons on the right, and each page's controls stay centred (the
    // Finish page's texts at its top, its results below them).
    void LayOutWindow();
    void PlaceResults();

    std::unique_ptr<Ui::TMainForm> ui;
    TDriveChoice state_;
    std::vector<QPixmap> ImageList1;
    // The Types page's node icons: 0 the category picture, then one per
    // format of the last build.
    std::vector<QIcon> ImageListIcons;
    // The rows of the drive list, as listed.
    std::vector<TViewDriveParams> drives_;
    bool fillingDrives_ = false;
    // The recovery engine and the Progress page's view of it; one run at a
    // time, and its state outlives the run for the Finish page.
    std::unique_ptr<TProgressPageObserver> progressObserver_;
    std::unique_ptr<TRecoveryRun> run_;
    // Stop was clicked during the current run; the run asks for it.
    bool stopClicked_ = false;
    // Closing during a run was answered with Yes: the window closes when
    // the run returns.
    bool closeAfterRun_ = false;
    // Whether opens could ask for access before the window came.
    bool accessRequestsBefore_ = true;
    TResultsView* results_ = nullptr;
    // The controls of the Start, Types and Progress pages, and the bar's
    // buttons on the right, where the window's smallest size puts them.
    std::vector<std::pair<QWidget*, QPoint>> pagePlaces_, barPlaces_;
};
