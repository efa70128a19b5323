// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A tree whose nodes carry a check state shown as a state image before the
// node's icon, and which keeps parents' states consistent with their
// children.
//
// States: StateNone (-1) shows no box; 1 unchecked, 2 checked, 3 partly
// checked show state images 1 to 3; the ignored state (StateIgnore, 0 unless
// changed) shows no box and stops propagation. A left button press on a
// node's state image toggles it (old + 1, or 1 past 2), and so does Space on
// the current node; the arrow keys move as in any tree. Each node's state is
// also given as its check state, so accessibility tools read it (the tree
// draws its own images, never the style's check box). With StateRecursion on, a node becoming unchecked or checked, by the
// toggle or by SetState, passes its state down to every child that differs
// (not into ignored children, not below children that already had it) and
// recomputes its ancestors up to the first ignored one: only unchecked (or
// none) children give unchecked, only checked give checked, anything else,
// including no counted child, partly checked. Changes made by propagation
// propagate no further. Click() is raised after every left-button click in
// the tree and every toggle by Space, once any toggle and its propagation
// are complete.
#include <QPixmap>
#include <QTreeWidget>
#include <array>

class TCheckStateTree : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int StateNone = -1;
    static constexpr int StateUnchecked = 1;
    static constexpr int StateChecked = 2;
    static constexpr int StatePartly = 3;
    static constexpr int StateImageSize = 16;

    explicit TCheckStateTree(QWidget* parent = nullptr);

    // Images 1 to 3 are drawn for the states of the same index; image 0 is
    // never drawn.
    void SetStateImages(const std::array<QPixmap, 4>& images);

    bool StateRecursion() const { return stateRecursion_; }
    void SetStateRecursion(bool on) { stateRecursion_ = on; }
    int StateIgnore() const { return stateIgnore_; }
    void SetStateIgnore(int state) { stateIgnore_ = state; }

    static int State(const QTreeWidgetItem* node);
    // Setting the state a node already has does nothing.
    void SetState(QTreeWidgetItem* node, int state);

    // Where the node's state image is drawn, in viewport coordinates; empty
    // when the node shows no box or is not laid out.
    QRect StateImageRect(const QTreeWidgetItem* node) const;
    bool ShowsStateImage(const QTreeWidgetItem* node) const;

signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TStateImageDelegate;
    void Toggle(QTreeWidgetItem* node);
    void Propagate(QTreeWidgetItem* node);
    void PropagateDown(QTreeWidgetItem* node, int state);
    void PropagateUp(QTreeWidgetItem* node);
    // Stores a node's state, and the check state that tells it to
    // accessibility tools.
    void StoreState(QTreeWidgetItem* node, int state);
    // The state image's node under a viewport point, or null.
    QTreeWidgetItem* StateImageAt(const QPoint& pos) const;

    std::array<QPixmap, 4> stateImages_;
    bool stateRecursion_ = true;
    int stateIgnore_ = 0;
    bool leftPressed_ = false;
};
