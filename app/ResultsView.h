// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run brought back, as pictures: a grid of thumbnails (or a list),
// each file with its name, its duration or pixel size, its size on disk and
// a badge for its verdict and flags, in the run report's words. Filters by
// verdict and by kind; double-click, or Enter while the results have the
// focus, opens the file with the desktop's default application.
//
// Fed from a plain list (TResultItem), so it depends on no run: the Finish
// page fills it from the run's result.
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QListView;
class QModelIndex;
class QSortFilterProxyModel;
class QStandardItemModel;
class QToolButton;

// A file's verdict, in the run report's vocabulary.
enum class TResultVerdict : uint8_t {
    Complete,
    Damaged,
    EndUnconfirmed,
    Unidentified,
    NextStart,
    MediumEnd,
    Stopped,
    WriteFailed,
    NotSaved,
    Rebuilt,
    Repaired,
};
inline constexpr int ResultVerdictCount = 11;
// The report's word ("complete", "end-unconfirmed", ...).
const char* ResultVerdictName(TResultVerdict Verdict);
// The badge's colour.
uint32_t ResultVerdictColour(TResultVerdict Verdict); // 0xRRGGBB
// Whether a file with this verdict and no flag is whole as far as can be told.
bool ResultVerdictIsWhole(TResultVerdict Verdict);

// Flags beside the verdict, as bits.
enum TResultFlag : unsigned {
    ResultFlagUnreadableSectors = 1u << 0, // "unreadable-sectors"
    ResultFlagUnfinishedHeader = 1u << 1,  // "unfinished-header"
    ResultFlagDecodeErrors = 1u << 2,      // "decode-errors"
    ResultFlagNoHeader = 1u << 3,          // "no-header"
};
// The report's words for the flags, in bit order, joined by ", ".
std::string ResultFlagNames(unsigned Flags);

enum class TResultKind : uint8_t { Video, Photo, Other };

struct TResultItem {
    std::string Path; // the file, to open it
    std::string Name; // as shown
    std::string OriginalName; // its path on the medium, where a directory entry gave it; empty: none
    TResultKind Kind = TResultKind::Other;
    TResultVerdict Verdict = TResultVerdict::Complete;
    unsigned Flags = 0;
    int64_t Frames = -1;       // below 0: not checked
    int64_t DecodeErrors = 0;
    double Duration = 0;       // seconds; a video's
    int Width = 0, Height = 0; // pixels; a photo's (and a video's)
    uint64_t Bytes = 0;        // size on disk
    std::string ThumbnailPath; // empty: the file type's icon
    std::string Note;          // the run report's note, shown in the tooltip
};

class TResultsView : public QWidget {
    Q_OBJECT
public:
    explicit TResultsView(QWidget* parent = nullptr);
    ~TResultsView() override;

    void SetItems(std::vector<TResultItem> Items);
    const std::vector<TResultItem>& Items() const { return items_; }

    // Filters; empty shows every verdict or kind. "Problems" shows what is
    // not whole: a verdict other than complete, rebuilt or repaired, or a flag.
    void SetVerdictFilter(std::optional<TResultVerdict> Verdict);
    void SetProblemsFilter();
    void SetKindFilter(std::optional<TResultKind> Kind);

    enum class TLayout { Grid, List };
    void SetLayout(TLayout Layout);
    TLayout Layout() const { return layout_; }

    // The files shown, in order, after the filters.
    int VisibleCount() const;
    const TResultItem& VisibleItem(int Row) const;
    QListView* View() const { return view_; }

    // The item's second line: "0:02 · 1.2 MB", "640 × 480 · 80 KB".
    static QString DetailsText(const TResultItem& Item);

signals:
    // A file was handed to the desktop to open.
    void FileOpened(const QString& Path);

private:
    void OpenIndex(const QModelIndex& Index);
    void FilterChosen();
    void FillVerdictChoices();

    std::vector<TResultItem> items_;
    TLayout layout_ = TLayout::Grid;
    QStandardItemModel* model_;
    QSortFilterProxyModel* filter_;
    QListView* view_;
    QComboBox* verdictChoice_;
    QComboBox* kindChoice_;
    QToolButton* gridButton_;
    QToolButton* listButton_;
};
