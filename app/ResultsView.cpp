// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ResultsView.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/Utils.h"

namespace {

// Each model row keeps the position of its item in items_ under this role. The filter, the
// delegate, VisibleItem and OpenIndex all map rows back through it.
constexpr int IndexRole = Qt::UserRole + 1;
constexpr int ThumbWidth = 160, ThumbHeight = 120;
constexpr int GridCellWidth = ThumbWidth + 16, GridCellHeight = ThumbHeight + 92; // up to three lines of badges
// A list row is the 48-high thumbnail plus 8 of margin, 56 in all.
constexpr int ListThumbWidth = 64, ListThumbHeight = 48, ListRowHeight = ListThumbHeight + 8;

// Bit n of a result's Flags is named by FlagWords[n] and drawn in FlagColours[n], so both arrays
// keep the same order and length. Bits past the last word are ignored.
const char* const FlagWords[] = {"unreadable-sectors", "unfinished-header", "decode-errors", "no-header"};
const uint32_t FlagColours[] = {0xb71c1c, 0x6d4c41, 0xd84315, 0x5d4037};

QColor Colour(uint32_t rgb)
{
    return QColor::fromRgb(rgb);
}

} // namespace

// "?" only for a value outside the enumeration.
const char* ResultVerdictName(TResultVerdict Verdict)
{
    switch (Verdict) {
    case TResultVerdict::Complete: return "complete";
    case TResultVerdict::Damaged: return "damaged";
    case TResultVerdict::EndUnconfirmed: return "end-unconfirmed";
    case TResultVerdict::Unidentified: return "unidentified";
    case TResultVerdict::NextStart: return "next-start";
    case TResultVerdict::MediumEnd: return "medium-end";
    case TResultVerdict::Stopped: return "stopped";
    case TResultVerdict::WriteFailed: return "write-failed";
    case TResultVerdict::NotSaved: return "not-saved";
    case TResultVerdict::Rebuilt: return "rebuilt";
    case TResultVerdict::Repaired: return "repaired";
    }
    return "?";
}

// Values are 0xRRGGBB, as QColor::fromRgb takes them through Colour; black for a value outside the
// enumeration.
uint32_t ResultVerdictColour(TResultVerdict Verdict)
{
    switch (Verdict) {
    case TResultVerdict::Complete: return 0x2e7d32;       // green
    case TResultVerdict::Rebuilt: return 0x00897b;        // teal
    case TResultVerdict::Repaired: return 0x1565c0;       // blue
    case TResultVerdict::EndUnconfirmed: return 0xf9a825; // amber
    case TResultVerdict::NextStart: return 0x546e7a;      // blue grey
    case TResultVerdict::Unidentified: return 0x757575;   // grey
    case TResultVerdict::MediumEnd: return 0xef6c00;      // orange
    case TResultVerdict::Stopped: return 0x6a1b9a;        // purple
    case TResultVerdict::Damaged: return 0xc62828;        // red
    case TResultVerdict::WriteFailed: return 0x880e4f;    // dark red
    case TResultVerdict::NotSaved: return 0x37474f;       // dark grey
    }
    return 0x000000;
}

// Only these three count as whole; any other verdict, or any flag, puts a file among the problems.
bool ResultVerdictIsWhole(TResultVerdict Verdict)
{
    return Verdict == TResultVerdict::Complete || Verdict == TResultVerdict::Rebuilt ||
           Verdict == TResultVerdict::Repaired;
}

// Joins the words of the set bits in bit order: Flags 0b101 gives "unreadable-sectors,
// decode-errors", and 0 gives the empty string.
std::string ResultFlagNames(unsigned Flags)
{
    std::string names;
    for (unsigned bit = 0; bit < std::size(FlagWords); ++bit)
        if (Flags & (1u << bit))
            names += (names.empty() ? "" : ", ") + std::string(FlagWords[bit]);
    return names;
}

namespace {

// The filters: one verdict, or the problems, and one kind.
class TResultsFilter : public QSortFilterProxyModel {
public:
    // Keeps a reference to the view's items_. SetItems move-assigns into that same vector, so the
    // reference stays valid across reloads.
    TResultsFilter(const std::vector<TResultItem>& items, QObject* parent) : QSortFilterProxyModel(parent), items_(items)
    {
    }
    // An unset Verdict or Kind means any; Problems is set together with an unset Verdict.
    std::optional<TResultVerdict> Verdict;
    bool Problems = false;
    std::optional<TResultKind> Kind;
    // Must follow any change to the three fields, because invalidateFilter runs filterAcceptsRow
    // again over all rows.
    void Changed() { invalidateFilter(); }

protected:
    // A row passes only if it meets every set condition, and a row whose stored index lies outside
    // items_ is hidden. With Problems, a Complete file carrying decode-errors still shows; a
    // Complete one without flags does not.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const int i = sourceModel()->index(row, 0, parent).data(IndexRole).toInt();
        if (i < 0 || i >= static_cast<int>(items_.size()))
            return false;
        const TResultItem& item = items_[static_cast<size_t>(i)];
        if (Kind && item.Kind != *Kind)
            return false;
        if (Verdict && item.Verdict != *Verdict)
            return false;
        if (Problems && ResultVerdictIsWhole(item.Verdict) && item.Flags == 0)
            return false;
        return true;
    }

private:
    const std::vector<TResultItem>& items_;
};

// Draws a file: its thumbnail, name, details and badges.
class TResultDelegate : public QStyledItemDelegate {
public:
    // Holds references to the view's items and layout, so SetLayout changes how cells are drawn
    // without a new delegate.
    TResultDelegate(const std::vector<TResultItem>& items, const TResultsView::TLayout& layout, QObject* parent)
        : QStyledItemDelegate(parent), items_(items), layout_(layout)
    {
    }

    // Grid cells are fixed; a list row takes the offered width, or 400 when none is known yet.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        if (layout_ == TResultsView::TLayout::Grid)
            return {GridCellWidth, GridCellHeight};
        return {option.rect.width() > 0 ? option.rect.width() : 400, ListRowHeight};
    }

    // Draws, top to bottom, a selection frame, the thumbnail, the elided name, the details line
    // and the badges, and restores the painter's state at the end.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int i = index.data(IndexRole).toInt();
        if (i < 0 || i >= static_cast<int>(items_.size()))
            return;
        const TResultItem& item = items_[static_cast<size_t>(i)];
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPalette& palette = option.palette;
        const bool selected = option.state & QStyle::State_Selected;
        // An inset of 2 on each side keeps neighbouring frames apart.
        const QRect cell = option.rect.adjusted(2, 2, -2, -2);
        if (selected) {
            QColor fill = palette.color(QPalette::Highlight);
            // The focused selection gets a stronger fill: alpha 90 against 60.
            fill.setAlpha(option.state & QStyle::State_HasFocus ? 90 : 60);
            painter->setPen(palette.color(QPalette::Highlight));
            painter->setBrush(fill);
            painter->drawRoundedRect(cell, 4, 4);
        }
        const bool grid = layout_ == TResultsView::TLayout::Grid;
        // In the grid the thumbnail is centred at the cell's top; in the list it sits at the left
        // with the text to its right.
        const QRect thumbBox = grid ? QRect(cell.left() + (cell.width() - ThumbWidth) / 2, cell.top() + 4, ThumbWidth,
                                            ThumbHeight)
                                    : QRect(cell.left() + 4, cell.top() + 2, ListThumbWidth, ListThumbHeight);
        DrawThumbnail(painter, thumbBox, item, palette);

        QFont nameFont = option.font;
        QFont smallFont = option.font;
        // A pixel-sized font reports no point size, so the small font then falls back to 8 points;
        // otherwise it is 90 % of the font.
        smallFont.setPointSizeF(option.font.pointSizeF() > 0 ? option.font.pointSizeF() * 0.9 : 8);
        if (smallFont.pixelSize() > 0)
            smallFont.setPixelSize(std::max(8, option.font.pixelSize() - 1));
        const QFontMetrics nameMetrics(nameFont), smallMetrics(smallFont);
        const QColor text = palette.color(QPalette::Text);
        QColor dim = text;
        dim.setAlpha(160);

        QRect textBox;
        if (grid)
            textBox = QRect(cell.left() + 4, thumbBox.bottom() + 4, cell.width() - 8, cell.bottom() - thumbBox.bottom() - 4);
        else
            textBox = QRect(thumbBox.right() + 10, cell.top() + 2, cell.right() - thumbBox.right() - 14, cell.height() - 4);

        painter->setFont(nameFont);
        painter->setPen(text);
        // Eliding in the middle keeps the end of the name visible, and with it the extension.
        const QString name = nameMetrics.elidedText(QString::fromStdString(item.Name), Qt::ElideMiddle, textBox.width());
        const int nameHeight = nameMetrics.height();
        painter->drawText(QRect(textBox.left(), textBox.top(), textBox.width(), nameHeight),
                          (grid ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, name);

        painter->setFont(smallFont);
        painter->setPen(dim);
        const QString details = smallMetrics.elidedText(TResultsView::DetailsText(item), Qt::ElideRight, textBox.width());
        const int detailsTop = textBox.top() + nameHeight + 1;
        painter->drawText(QRect(textBox.left(), detailsTop, textBox.width(), smallMetrics.height()),
                          (grid ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter, details);

        // The badges: the verdict filled in its colour, each flag outlined.
        struct Badge {
            QString Text;
            QColor Colour;
            bool Filled;
        };
        // The verdict is always the first badge, so it is the one the list layout keeps when space
        // runs out.
        std::vector<Badge> badges{{QString::fromLatin1(ResultVerdictName(item.Verdict)),
                                   Colour(ResultVerdictColour(item.Verdict)), true}};
        for (unsigned bit = 0; bit < std::size(FlagWords); ++bit)
            if (item.Flags & (1u << bit))
                badges.push_back({QString::fromLatin1(FlagWords[bit]), Colour(FlagColours[bit]), false});
        const int badgeHeight = smallMetrics.height() + 2;
        // Lines of badges: as many as fit side by side; in the grid further
        // lines below, each centred; in the list one line.
        std::vector<std::vector<size_t>> lines(1);
        std::vector<int> lineWidths(1, 0);
        for (size_t i = 0; i < badges.size(); ++i) {
            // A badge is its text width plus 10, never wider than the text box, so one badge
            // always fits a line by itself.
            const int width = std::min(smallMetrics.horizontalAdvance(badges[i].Text) + 10, textBox.width());
            const int needed = lineWidths.back() + (lines.back().empty() ? 0 : 3) + width;
            // A badge that does not fit after others starts a new line in the grid and ends the
            // row in the list. In a box 160 wide, badges of 70, 60 and 50 take 70 + 3 + 60 = 133,
            // and the third would make 186. So the third goes below in the grid and is dropped in
            // the list.
            if (!lines.back().empty() && needed > textBox.width()) {
                if (!grid)
                    break;
                lines.emplace_back();
                lineWidths.push_back(0);
            }
            lineWidths.back() += (lines.back().empty() ? 0 : 3) + width;
            lines.back().push_back(i);
        }
        // Badges start 3 below the details line, and each later line sits 2 below the one before.
        int y = detailsTop + smallMetrics.height() + 3;
        for (size_t l = 0; l < lines.size(); ++l) {
            int x = grid ? textBox.left() + (textBox.width() - lineWidths[l]) / 2 : textBox.left();
            for (const size_t i : lines[l]) {
                const Badge& b = badges[i];
                // Uses the same width as the packing above, so the drawn badges match the widths
                // measured there.
                const QRect r(x, y, std::min(smallMetrics.horizontalAdvance(b.Text) + 10, textBox.width()), badgeHeight);
                painter->setPen(QPen(b.Colour, 1));
                painter->setBrush(b.Filled ? QBrush(b.Colour) : QBrush(palette.color(QPalette::Base)));
                // A half-pixel inset keeps the 1-pixel pen sharp, and a radius of half the height
                // rounds the ends fully.
                painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), badgeHeight / 2.0, badgeHeight / 2.0);
                painter->setPen(b.Filled ? QColor(Qt::white) : b.Colour);
                // Six are left for the rounded ends, so text wider than the badge is elided inside
                // it.
                painter->drawText(r, Qt::AlignCenter, smallMetrics.elidedText(b.Text, Qt::ElideRight, r.width() - 6));
                x += r.width() + 3;
            }
            y += badgeHeight + 2;
        }
        painter->restore();
    }

private:
    // Pictures are cached by path. A file that fails to load is not cached and is tried again on
    // every paint.
    void DrawThumbnail(QPainter* painter, const QRect& box, const TResultItem& item, const QPalette& palette) const
    {
        QPixmap picture;
        if (!item.ThumbnailPath.empty()) {
            const QString path = QString::fromStdString(item.ThumbnailPath);
            if (!QPixmapCache::find(path, &picture)) {
                picture.load(path);
                if (!picture.isNull())
                    QPixmapCache::insert(path, picture);
            }
        }
        // The panel is painted first, so a narrow picture or an icon sits on a visible box.
        QColor panel = palette.color(QPalette::Window).darker(108);
        painter->setPen(Qt::NoPen);
        painter->setBrush(panel);
        painter->drawRect(box);
        if (!picture.isNull()) {
            // Fits the picture inside the box and keeps its shape: 640×480 in 160×120 fills it,
            // while 480×640 becomes 90×120, placed 35 from the left.
            const QSize size = picture.size().scaled(box.size(), Qt::KeepAspectRatio);
            const QRect target(box.left() + (box.width() - size.width()) / 2,
                               box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
            painter->drawPixmap(target, picture);
            return;
        }
        // No picture: the desktop's icon for the file's type.
        const QString suffix = QFileInfo(QString::fromStdString(item.Name)).suffix();
        const QIcon icon = GetFileTypeIcon(QStringLiteral("*.") + suffix, false);
        // The icon is at most 32 square, never larger than the box, and centred in it.
        const int side = std::min(32, std::min(box.width(), box.height()));
        icon.paint(painter, QRect(box.center().x() - side / 2, box.center().y() - side / 2, side, side));
    }

    const std::vector<TResultItem>& items_;
    const TResultsView::TLayout& layout_;
};

// Rounds to whole seconds: 59.6 gives "1:00" and 3725 gives "1:02:05"; hours appear only from 3600
// on.
QString DurationText(double seconds)
{
    const auto s = static_cast<long long>(seconds + 0.5);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// A video with a known duration shows that duration. Otherwise the dimensions are shown when both
// are positive. The size always follows, in SI units with one decimal, joined by a middle dot.
QString TResultsView::DetailsText(const TResultItem& item)
{
    QStringList parts;
    if (item.Kind == TResultKind::Video && item.Duration > 0)
        parts << DurationText(item.Duration);
    else if (item.Width > 0 && item.Height > 0)
        parts << QStringLiteral("%1 \u00d7 %2").arg(item.Width).arg(item.Height);
    parts << QLocale().formattedDataSize(static_cast<qint64>(item.Bytes), 1, QLocale::DataSizeSIFormat);
    return parts.join(QStringLiteral(" \u00b7 "));
}

// The filter sits between model_ and the view. The combo signals are connected only after view_
// exists, since FilterChosen uses it.
TResultsView::TResultsView(QWidget* parent) : QWidget(parent)
{
    model_ = new QStandardItemModel(this);
    auto* filter = new TResultsFilter(items_, this);
    filter->setSourceModel(model_);
    filter_ = filter;

    verdictChoice_ = new QComboBox(this);
    verdictChoice_->setObjectName(QStringLiteral("ResultsVerdictFilter"));
    kindChoice_ = new QComboBox(this);
    kindChoice_->setObjectName(QStringLiteral("ResultsKindFilter"));
    // The item data is the filter value: -1 for any kind, otherwise the kind's integer value.
    kindChoice_->addItem(QStringLiteral("All kinds"), -1);
    kindChoice_->addItem(QStringLiteral("Videos"), static_cast<int>(TResultKind::Video));
    kindChoice_->addItem(QStringLiteral("Photos"), static_cast<int>(TResultKind::Photo));
    kindChoice_->addItem(QStringLiteral("Other files"), static_cast<int>(TResultKind::Other));
    gridButton_ = new QToolButton(this);
    gridButton_->setObjectName(QStringLiteral("ResultsGridButton"));
    gridButton_->setText(QStringLiteral("Grid"));
    gridButton_->setCheckable(true);
    gridButton_->setChecked(true);
    listButton_ = new QToolButton(this);
    listButton_->setObjectName(QStringLiteral("ResultsListButton"));
    listButton_->setText(QStringLiteral("List"));
    listButton_->setCheckable(true);
    // Filled while items_ is still empty, so it gives only "All verdicts (0)" and "Problems (0)".
    FillVerdictChoices();

    view_ = new QListView(this);
    view_->setObjectName(QStringLiteral("ResultsList"));
    // Names for screen readers: the choices have no label of their own.
    verdictChoice_->setAccessibleName(QStringLiteral("Show the files with this verdict"));
    kindChoice_->setAccessibleName(QStringLiteral("Show the files of this kind"));
    gridButton_->setAccessibleName(QStringLiteral("Show the files as a grid of pictures"));
    listButton_->setAccessibleName(QStringLiteral("Show the files as a list"));
    view_->setAccessibleName(QStringLiteral("Recovered files"));
    view_->setModel(filter_);
    view_->setItemDelegate(new TResultDelegate(items_, layout_, this));
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row has the same size hint within a layout, so the view may measure just one.
    view_->setUniformItemSizes(true);
    view_->setMouseTracking(true);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    auto* showLabel = new QLabel(QStringLiteral("Show:"), this);
    bar->addWidget(showLabel);
    bar->addWidget(verdictChoice_);
    bar->addWidget(kindChoice_);
    bar->addStretch(1);
    bar->addWidget(gridButton_);
    bar->addWidget(listButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(bar);
    layout->addWidget(view_, 1);
    // Sets the view's mode and the buttons' checks before any file arrives.
    SetLayout(TLayout::Grid);

    connect(verdictChoice_, &QComboBox::currentIndexChanged, this, &TResultsView::FilterChosen);
    connect(kindChoice_, &QComboBox::currentIndexChanged, this, &TResultsView::FilterChosen);
    connect(gridButton_, &QToolButton::clicked, this, [this] { SetLayout(TLayout::Grid); });
    connect(listButton_, &QToolButton::clicked, this, [this] { SetLayout(TLayout::List); });
    // Double-click and Enter (Return) while the results have the focus.
    connect(view_, &QAbstractItemView::activated, this, &TResultsView::OpenIndex);
}

TResultsView::~TResultsView() = default;

// Data -1 stands for all verdicts, -2 for the problems, and anything else for a verdict's integer
// value; verdicts without files are left out. Refilling makes the first entry current, so each
// SetItems call resets the verdict choice to all.
void TResultsView::FillVerdictChoices()
{
    // Every verdict that occurs, with its count; "problems" when any.
    const QSignalBlocker block(verdictChoice_);
    // The blocker above keeps clear and addItem from running FilterChosen on a half-filled list;
    // SetItems runs it afterwards.
    verdictChoice_->clear();
    verdictChoice_->addItem(QStringLiteral("All verdicts (%1)").arg(items_.size()), -1);
    // Counted with the same test the filter's Problems mode uses, so the count matches what that
    // choice shows.
    int problems = 0;
    for (const TResultItem& item : items_)
        if (!ResultVerdictIsWhole(item.Verdict) || item.Flags != 0)
            ++problems;
    verdictChoice_->addItem(QStringLiteral("Problems (%1)").arg(problems), -2);
    // Walks the verdicts by integer value from 0 to ResultVerdictCount - 1 and lists them in that
    // order.
    for (int v = 0; v < ResultVerdictCount; ++v) {
        int count = 0;
        for (const TResultItem& item : items_)
            count += static_cast<int>(item.Verdict) == v;
        if (count > 0)
            verdictChoice_->addItem(
                QStringLiteral("%1 (%2)").arg(QString::fromLatin1(ResultVerdictName(static_cast<TResultVerdict>(v)))).arg(count), v);
    }
}

// Replaces all items; row i of the rebuilt model carries i under IndexRole.
void TResultsView::SetItems(std::vector<TResultItem> Items)
{
    items_ = std::move(Items);
    model_->clear();
    for (size_t i = 0; i < items_.size(); ++i) {
        auto* row = new QStandardItem(QString::fromStdString(items_[i].Name));
        row->setData(static_cast<int>(i), IndexRole);
        // The tooltip starts with the path, then the verdict with any flags after a comma on the
        // second line, e.g. "damaged, decode-errors".
        QString tip = QStringLiteral("%1\n%2%3")
                          .arg(QString::fromStdString(items_[i].Path),
                               QString::fromLatin1(ResultVerdictName(items_[i].Verdict)),
                               items_[i].Flags ? QStringLiteral(", ") + QString::fromStdString(ResultFlagNames(items_[i].Flags))
                                               : QString());
        if (!items_[i].OriginalName.empty())
            tip += QStringLiteral("\nOn the medium: ") + QString::fromStdString(items_[i].OriginalName);
        // A negative Frames means there are no decoding figures, so that line is left out.
        if (items_[i].Frames >= 0)
            tip += QStringLiteral("\n%1 frame(s) decoded, %2 decode error(s)").arg(items_[i].Frames).arg(items_[i].DecodeErrors);
        if (!items_[i].Note.empty())
            tip += QLatin1Char('\n') + QString::fromStdString(items_[i].Note);
        row->setToolTip(tip);
        row->setEditable(false);
        model_->appendRow(row);
    }
    // Order matters: the choices are refilled first, then the filter is set from both combos, then
    // the first visible row is selected.
    FillVerdictChoices();
    FilterChosen();
    if (filter_->rowCount() > 0)
        view_->setCurrentIndex(filter_->index(0, 0));
}

// Reads both combos: a verdict value of 0 or more picks that verdict, -1 picks none, and -2 picks
// the problems with no single verdict. The current row is kept if the filter still shows it;
// otherwise the first row is chosen.
void TResultsView::FilterChosen()
{
    auto* filter = static_cast<TResultsFilter*>(filter_);
    const int verdict = verdictChoice_->currentData().toInt();
    filter->Verdict = verdict >= 0 ? std::optional<TResultVerdict>(static_cast<TResultVerdict>(verdict)) : std::nullopt;
    filter->Problems = verdict == -2;
    const int kind = kindChoice_->currentData().toInt();
    filter->Kind = kind >= 0 ? std::optional<TResultKind>(static_cast<TResultKind>(kind)) : std::nullopt;
    filter->Changed();
    if (!view_->currentIndex().isValid() && filter_->rowCount() > 0)
        view_->setCurrentIndex(filter_->index(0, 0));
}

void TResultsView::SetVerdictFilter(std::optional<TResultVerdict> Verdict)
{
    // An unset verdict looks for -1 and so selects "All verdicts".
    const int wanted = Verdict ? static_cast<int>(*Verdict) : -1;
    const int at = verdictChoice_->findData(wanted);
    // A matching entry runs FilterChosen through the combo's signal.
    if (at >= 0)
        verdictChoice_->setCurrentIndex(at);
    else {
        // A verdict no file has: nothing to show.
        auto* filter = static_cast<TResultsFilter*>(filter_);
        // The combo is left as it was and only the filter changes; with no file of that verdict,
        // every row is hidden. The kind filter is kept.
        filter->Verdict = Verdict;
        filter->Problems = false;
        filter->Changed();
    }
}

void TResultsView::SetProblemsFilter()
{
    // FillVerdictChoices always adds the -2 entry, so it is always found.
    verdictChoice_->setCurrentIndex(verdictChoice_->findData(-2));
}

void TResultsView::SetKindFilter(std::optional<TResultKind> Kind)
{
    // All three kinds and -1 are always in the combo, so any value is found.
    kindChoice_->setCurrentIndex(kindChoice_->findData(Kind ? static_cast<int>(*Kind) : -1));
}

// Grid shows wrapping icon cells on a fixed grid 4 larger than a cell; List shows one column with
// the grid size cleared.
void TResultsView::SetLayout(TLayout Layout)
{
    layout_ = Layout;
    gridButton_->setChecked(Layout == TLayout::Grid);
    listButton_->setChecked(Layout == TLayout::List);
    if (Layout == TLayout::Grid) {
        view_->setViewMode(QListView::IconMode);
        view_->setFlow(QListView::LeftToRight);
        view_->setWrapping(true);
        view_->setResizeMode(QListView::Adjust);
        view_->setMovement(QListView::Static);
        view_->setGridSize(QSize(GridCellWidth + 4, GridCellHeight + 4));
        view_->setSpacing(0);
    } else {
        view_->setViewMode(QListView::ListMode);
        view_->setFlow(QListView::TopToBottom);
        view_->setWrapping(false);
        view_->setGridSize(QSize());
        view_->setSpacing(1);
    }
    // The view is not told that the delegate's size hint changed with layout_, so the items are
    // laid out and painted afresh here.
    view_->doItemsLayout();
    view_->viewport()->update();
}

int TResultsView::VisibleCount() const
{
    // Counts only the rows the current filters let through.
    return filter_->rowCount();
}

// Row is in filtered order and must lie in 0 .. VisibleCount() - 1.
const TResultItem& TResultsView::VisibleItem(int Row) const
{
    return items_[static_cast<size_t>(filter_->index(Row, 0).data(IndexRole).toInt())];
}

// Index comes from the filter model, and the IndexRole data passes through it to the source row.
// FileOpened is emitted only after a successful open; a missing file or a refused open shows an
// error instead.
void TResultsView::OpenIndex(const QModelIndex& Index)
{
    if (!Index.isValid())
        return;
    const TResultItem& item = items_[static_cast<size_t>(Index.data(IndexRole).toInt())];
    const QString path = QString::fromStdString(item.Path);
    // The desktop's default application for the file's type. Not through
    // ExecuteFile: on a destination that marks every file executable (FAT
    // mounted as such), it would start the recovered file as a program.
    const bool opened = QFileInfo::exists(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (!opened) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Unable to open \"%1\".").arg(path));
        return;
    }
    emit FileOpened(path);
}
