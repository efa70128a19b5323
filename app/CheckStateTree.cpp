// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CheckStateTree.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Item data role holding each node's int state in column 0. A node without it reads as StateNone.
constexpr int StateRole = Qt::UserRole + 0x100;
// Pixels between the state image and the node's icon.
constexpr int StateImageGap = 2;

} // namespace

// Draws the state image in front of the node's icon and text.
class TStateImageDelegate : public QStyledItemDelegate {
public:
    // Parented to the tree, so the tree owns and deletes the delegate.
    explicit TStateImageDelegate(TCheckStateTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    // Paints the highlight, then the state image in the reserved strip, then lets the base class
    // draw icon and text in the rest of the cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QTreeWidgetItem* node = tree_->itemFromIndex(index);
        // A selected node is highlighted across its whole row, state image
        // and icon included.
        QStyleOptionViewItem rest = option;
        if (option.state & QStyle::State_Selected) {
            const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
            // Makes the base class draw the icon highlighted too, so the whole row matches the
            // fill above.
            rest.showDecorationSelected = true;
        }
        if (index.column() == 0 && node && tree_->ShowsStateImage(node)) {
            // The base class draws in the rect moved right by Reserved(), 16 + 2 = 18 pixels.
            rest.rect.setLeft(option.rect.left() + Reserved());
            // ShowsStateImage has already limited the state to 1..3, so the index stays within the
            // four images.
            const QPixmap& image = tree_->stateImages_[static_cast<size_t>(TCheckStateTree::State(node))];
            // 1 pixel in from the cell's left edge and centred vertically: in a 20-pixel row the
            // top is at +2. StateImageRect computes the same box, and the mouse hit test depends
            // on the two agreeing.
            const QRect box(option.rect.left() + 1, option.rect.top() + (option.rect.height() - TCheckStateTree::StateImageSize) / 2,
                            TCheckStateTree::StateImageSize, TCheckStateTree::StateImageSize);
            if (!image.isNull())
                painter->drawPixmap(box, image);
        }
        QStyledItemDelegate::paint(painter, rest, index);
    }

    // Widens each cell by the reserved 18 pixels and keeps rows at least 18 pixels high, so the
    // 16-pixel image fits with a pixel to spare on each side.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += Reserved();
        size.setHeight(std::max(size.height(), TCheckStateTree::StateImageSize + 2));
        return size;
    }

    static int Reserved() { return TCheckStateTree::StateImageSize + StateImageGap; }

protected:
    // The check state is there for accessibility tools only: the style's
    // check box is neither drawn nor sized, and never toggles by itself.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features &= ~QStyleOptionViewItem::HasCheckIndicator;
    }
    // Returning false stops the base delegate from toggling Qt::CheckStateRole on a click; only
    // Toggle changes states.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        return false;
    }

private:
    TCheckStateTree* tree_;
};

TCheckStateTree::TCheckStateTree(QWidget* parent) : QTreeWidget(parent)
{
    setItemDelegate(new TStateImageDelegate(this));
}

// Copies the images and repaints the viewport, so visible nodes show them at once.
void TCheckStateTree::SetStateImages(const std::array<QPixmap, 4>& images)
{
    stateImages_ = images;
    viewport()->update();
}

int TCheckStateTree::State(const QTreeWidgetItem* node)
{
    const QVariant state = node->data(0, StateRole);
    return state.isValid() ? state.toInt() : StateNone;
}

// Only states 1 to 3 show a box, and not the ignored state: with StateIgnore set to 2, checked
// nodes would show none.
bool TCheckStateTree::ShowsStateImage(const QTreeWidgetItem* node) const
{
    const int state = State(node);
    return state >= 1 && state <= 3 && state != stateIgnore_;
}

QRect TCheckStateTree::StateImageRect(const QTreeWidgetItem* node) const
{
    if (!node || !ShowsStateImage(node))
        return {};
    const QRect cell = visualRect(indexFromItem(node, 0));
    // A node that is collapsed away or not laid out gives an invalid cell, and so an empty rect.
    if (!cell.isValid())
        return {};
    return {cell.left() + 1, cell.top() + (cell.height() - StateImageSize) / 2, StateImageSize, StateImageSize};
}

QTreeWidgetItem* TCheckStateTree::StateImageAt(const QPoint& pos) const
{
    QTreeWidgetItem* node = itemAt(pos);
    return node && StateImageRect(node).contains(pos) ? node : nullptr;
}

// The early return on an unchanged state also skips propagation.
void TCheckStateTree::SetState(QTreeWidgetItem* node, int state)
{
    if (!node || State(node) == state)
        return;
    StoreState(node, state);
    Propagate(node);
}

// Cycles 1 to 2 and 2 to 1. A partly checked node (3) gives 4, which is past 2, so it becomes
// unchecked.
void TCheckStateTree::Toggle(QTreeWidgetItem* node)
{
    const int next = State(node) + 1;
    SetState(node, next > StateChecked ? StateUnchecked : next);
}

// Only unchecked and checked push a change. Partly or other values are stored without touching
// relatives, and nothing propagates while StateRecursion is off.
void TCheckStateTree::Propagate(QTreeWidgetItem* node)
{
    const int state = State(node);
    if (!stateRecursion_ || (state != StateUnchecked && state != StateChecked))
        return;
    PropagateDown(node, state);
    PropagateUp(node);
}

// Uses StoreState, not SetState, so changed children do not propagate on their own. A child that
// already has the state is skipped together with its subtree.
void TCheckStateTree::PropagateDown(QTreeWidgetItem* node, int state)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        const int old = State(child);
        if (old == state || old == stateIgnore_)
            continue;
        StoreState(child, state);
        PropagateDown(child, state);
    }
}

// Walks from the parent to the root and stops at the first ignored ancestor. Ignored children are
// not counted; StateNone children count as unchecked.
void TCheckStateTree::PropagateUp(QTreeWidgetItem* node)
{
    for (QTreeWidgetItem* parent = node->parent(); parent; parent = parent->parent()) {
        if (State(parent) == stateIgnore_)
            return;
        bool unchecked = false, checked = false, partly = false;
        for (int i = 0; i < parent->childCount(); ++i) {
            const int s = State(parent->child(i));
            if (s == stateIgnore_)
                continue;
            if (s == StateChecked)
                checked = true;
            else if (s == StatePartly)
                partly = true;
            else
                unchecked = true;
        }
        // With no counted child none of the flags is set, so the parent becomes partly checked.
        // Children checked and unchecked together give partly checked too.
        int state = StatePartly;
        if (unchecked && !checked && !partly)
            state = StateUnchecked;
        else if (checked && !unchecked && !partly)
            state = StateChecked;
        StoreState(parent, state);
    }
}

// The node is user-checkable only while it shows a box; otherwise its check state and description
// are cleared, so accessibility tools report no box.
void TCheckStateTree::StoreState(QTreeWidgetItem* node, int state)
{
    node->setData(0, StateRole, state);
    const bool boxed = ShowsStateImage(node);
    node->setFlags(boxed ? node->flags() | Qt::ItemIsUserCheckable : node->flags() & ~Qt::ItemIsUserCheckable);
    if (!boxed) {
        node->setData(0, Qt::CheckStateRole, QVariant());
        node->setData(0, Qt::AccessibleDescriptionRole, QVariant());
        return;
    }
    node->setData(0, Qt::CheckStateRole,
                  state == StateChecked ? Qt::Checked : state == StatePartly ? Qt::PartiallyChecked : Qt::Unchecked);
    // Not every accessibility bridge tells a partly checked box from an
    // unchecked one; the description says it in words.
    node->setData(0, Qt::AccessibleDescriptionRole,
                  state == StateChecked  ? QStringLiteral("checked")
                  : state == StatePartly ? QStringLiteral("partly checked")
                                         : QStringLiteral("not checked"));
}

void TCheckStateTree::keyPressEvent(QKeyEvent* event)
{
    QTreeWidgetItem* node = currentItem();
    // Only an unmodified Space on a current node that shows a box toggles it; every other key,
    // including Space on other nodes, goes to the base tree.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && node && ShowsStateImage(node)) {
        Toggle(node);
        event->accept();
        emit Click();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// The hit test happens before the base class handles the press, and the toggle after it, so
// selection and current-item changes come first.
void TCheckStateTree::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* boxed = event->button() == Qt::LeftButton ? StateImageAt(event->position().toPoint()) : nullptr;
    // Remembered so that the release emits Click only for a press that this tree received.
    leftPressed_ = event->button() == Qt::LeftButton;
    QTreeWidget::mousePressEvent(event);
    if (boxed)
        Toggle(boxed);
}

void TCheckStateTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click has toggled the state image like
    // any press; the double click itself neither expands nor collapses.
    if (event->button() == Qt::LeftButton && StateImageAt(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

// The base release runs first; the flag is then cleared, so one press and release emit Click once.
void TCheckStateTree::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && leftPressed_) {
        leftPressed_ = false;
        emit Click();
    }
}
