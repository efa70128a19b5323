// SPDX-License-Identifier: GPL-3.0-or-later
// The check-state tree's rules, driven by real mouse presses on the state
// images and by the program setting states.
#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

#include "app/CheckStateTree.h"
#include "app/DialogArtwork.h"

namespace {

// A: a1, a2 (no box), a3 with x and y.   B: b1, b2 (ignored) with z.
struct Fixture {
    TCheckStateTree tree;
    QMap<QString, QTreeWidgetItem*> nodes;

    Fixture()
    {
        // The state images are set before any node exists, so every node is added to a tree that
        // already has them.
        tree.SetStateImages(TypesStateImages());
        tree.setHeaderHidden(true);
        // A fixed 300 by 300 window leaves room for all ten rows, so every box and every row lies
        // inside the viewport that the mouse clicks go to.
        tree.resize(300, 300);
        // A null parent makes a top-level node. Each node is recorded under its name and returned,
        // so one call can serve as the parent argument of the next.
        auto add = [this](const QString& name, QTreeWidgetItem* parent) {
            auto* node = parent ? new QTreeWidgetItem(parent, QStringList{name})
                                : new QTreeWidgetItem(&tree, QStringList{name});
            nodes[name] = node;
            return node;
        };
        // The inner add runs first, so "A" exists before "a1" is hung under it. a3 with x, and B
        // with b2, are built the same way.
        add(QStringLiteral("a1"), add(QStringLiteral("A"), nullptr));
        add(QStringLiteral("a2"), nodes["A"]);
        add(QStringLiteral("x"), add(QStringLiteral("a3"), nodes["A"]));
        add(QStringLiteral("y"), nodes["a3"]);
        add(QStringLiteral("b1"), add(QStringLiteral("B"), nullptr));
        add(QStringLiteral("z"), add(QStringLiteral("b2"), nodes["B"]));
        // Only leaves and b2 get a state here; the parents' states in Initial come from
        // propagation. a2 never gets one and stays at -1, so it has no box. b2 gets 0, which the
        // rows below treat as ignored: it has no box, B does not count it, and it stops z's change
        // from climbing.
        tree.SetState(nodes["a1"], 1);
        tree.SetState(nodes["x"], 1);
        tree.SetState(nodes["y"], 1);
        tree.SetState(nodes["b2"], 0);
        tree.SetState(nodes["b1"], 2);
        tree.SetState(nodes["z"], 1);
        // The tree is expanded and shown so that every row has a visible rectangle for the clicks
        // and for visualItemRect.
        tree.expandAll();
        tree.show();
    }

    // Builds a name:state pair for each node in a fixed order, such as "A:1 a1:1 a2:-1 ...". One
    // QCOMPARE then checks the whole tree, and a failure prints every state.
    QString States() const
    {
        QStringList out;
        for (const char* name : {"A", "a1", "a2", "a3", "x", "y", "B", "b1", "b2", "z"})
            out << QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(TCheckStateTree::State(nodes[QLatin1String(name)]));
        return out.join(QLatin1Char(' '));
    }

    // Clicks the centre of the node's state image, as a user ticking the box would.
    void ClickBox(const QString& name)
    {
        const QRect box = tree.StateImageRect(nodes[name]);
        // A node without a box fails the test here, so the click never lands on the row's text or
        // on empty space and passes unnoticed.
        QVERIFY2(!box.isEmpty(), qPrintable(name + " shows no box"));
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
    }

    // "click a1; set a2 3; text a1; recursion off"
    void Run(const QString& actions)
    {
        // Actions are separated by semicolons, and simplified() trims the blanks. For example,
        // "click a1; set a2 3" gives the words click, a1 and then set, a2, 3.
        for (const QString& action : actions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList w = action.simplified().split(QLatin1Char(' '));
            if (w[0] == QLatin1String("click"))
                ClickBox(w[1]);
            else if (w[0] == QLatin1String("set"))
                tree.SetState(nodes[w[1]], w[2].toInt());
            else if (w[0] == QLatin1String("text")) {
                // The click goes two pixels inside the right edge of the row's cell, on the text
                // and away from the box at the row's start, so it can only select.
                const QRect cell = tree.visualItemRect(nodes[w[1]]);
                QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 2, cell.center().y()));
            } else if (w[0] == QLatin1String("recursion"))
                tree.SetStateRecursion(w[1] == QLatin1String("on"));
            else
                QFAIL(qPrintable("unknown action " + action));
        }
    }
};

// A comes out as 1 because a1 and a3 are 1 and a2 has no box to count. B comes out as 2 because
// b1, its only counted child, is 2 and b2 is ignored.
const QString Initial = QStringLiteral("A:1 a1:1 a2:-1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:1");

} // namespace

class CheckStateTreeTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives actions for Run and the whole-tree string that States() must return
    // afterwards, always starting from a fresh Fixture.
    void Rules_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("expected");
        QTest::newRow("built by setting the leaves") << "" << Initial;
        QTest::newRow("ticking one format makes its parent partly checked")
            << "click a1" << "A:3 a1:2 a2:-1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:1";
        QTest::newRow("a tick goes down to every level below")
            << "click a3" << "A:3 a1:1 a2:-1 a3:2 x:2 y:2 B:2 b1:2 b2:0 z:1";
        // Clicking x ticks only x, because it has no children. a3 then has x at 2 and y at 1 and
        // becomes 3, and A, with a3 at 3, becomes 3 as well.
        QTest::newRow("and up through every ancestor")
            << "click x" << "A:3 a1:1 a2:-1 a3:3 x:2 y:1 B:2 b1:2 b2:0 z:1";
        QTest::newRow("ticking an unchecked parent ticks all, a child without a box too")
            << "click A" << "A:2 a1:2 a2:2 a3:2 x:2 y:2 B:2 b1:2 b2:0 z:1";
        QTest::newRow("a child without a box counts as unchecked")
            << "click a1; click a3" << "A:3 a1:2 a2:-1 a3:2 x:2 y:2 B:2 b1:2 b2:0 z:1";
        // After A ticks everything, the second click on a1 puts back the only unticked child. With
        // every counted child at 2, A returns to 2.
        QTest::newRow("ticking the last unticked child checks the parent")
            << "click A; click a1; click a1" << "A:2 a1:2 a2:2 a3:2 x:2 y:2 B:2 b1:2 b2:0 z:1";
        QTest::newRow("unticking one child of a checked parent")
            << "click A; click y" << "A:3 a1:2 a2:2 a3:3 x:2 y:1 B:2 b1:2 b2:0 z:1";
        // After x is clicked, A is 3; a click on A then takes it and every child to 1, a2 included
        // even though a2 had no box before.
        QTest::newRow("clicking a partly checked parent unticks all")
            << "click x; click A" << "A:1 a1:1 a2:1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:1";
        QTest::newRow("clicking a checked parent unticks all; an ignored child and what is below keep theirs")
            << "click B" << "A:1 a1:1 a2:-1 a3:1 x:1 y:1 B:1 b1:1 b2:0 z:1";
        QTest::newRow("an ignored parent stops the way up")
            << "click z" << "A:1 a1:1 a2:-1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:2";
        // States 3 and -1 set by the program change only their own node, so A keeps 1 even though
        // a1 is 3 and a3 is -1.
        QTest::newRow("partly checked and none propagate nothing")
            << "set a1 3; set a3 -1" << "A:1 a1:3 a2:-1 a3:-1 x:1 y:1 B:2 b1:2 b2:0 z:1";
        // With recursion off, a1 becomes 2 while A stays 1. Setting A to the 1 it already has then
        // pushes nothing down, and a1 keeps its 2.
        QTest::newRow("the state a node already has starts nothing")
            << "recursion off; set a1 2; recursion on; set A 1" << "A:1 a1:2 a2:-1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:1";
        QTest::newRow("without recursion only the node changes")
            << "recursion off; click A" << "A:2 a1:1 a2:-1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:1";
        QTest::newRow("a click on the text only selects") << "text a1; text A" << Initial;
        QTest::newRow("the program's tick propagates as the mouse's")
            << "set a3 2; set a1 2; set a2 2" << "A:2 a1:2 a2:2 a3:2 x:2 y:2 B:2 b1:2 b2:0 z:1";
    }
    // Waiting for the window to be exposed gives the rows their geometry before any click is sent.
    void Rules()
    {
        QFETCH(QString, actions);
        QFETCH(QString, expected);
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.tree));
        f.Run(actions);
        QCOMPARE(f.States(), expected);
    }

    void NoBoxForNoneAndIgnored()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.tree));
        // a2 has state -1 and b2 has state 0, the two states that show no box.
        QVERIFY(f.tree.StateImageRect(f.nodes["a2"]).isEmpty());
        QVERIFY(f.tree.StateImageRect(f.nodes["b2"]).isEmpty());
        // The box lies before the text, inside the node's row.
        const QRect box = f.tree.StateImageRect(f.nodes["a1"]);
        const QRect row = f.tree.visualItemRect(f.nodes["a1"]);
        QVERIFY(row.contains(box));
        QCOMPARE(box.size(), QSize(16, 16));
    }

    void ClickComesAfterPropagation()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.tree));
        QStringList seen;
        // The handler records the whole tree when Click is emitted, so the first entry proves that
        // propagation finished before the signal.
        connect(&f.tree, &TCheckStateTree::Click, this, [&] { seen << f.States(); });
        f.ClickBox(QStringLiteral("x"));
        QCOMPARE(seen, QStringList{"A:3 a1:1 a2:-1 a3:3 x:2 y:1 B:2 b1:2 b2:0 z:1"});
        // A click anywhere raises it, also below the last node; the right
        // button does not.
        QTest::mouseClick(f.tree.viewport(), Qt::LeftButton, {}, QPoint(5, f.tree.viewport()->height() - 3));
        // A right button on a1's box leaves two entries (the box click and the left click below
        // the last row), and a1 keeps its 1.
        QTest::mouseClick(f.tree.viewport(), Qt::RightButton, {}, f.tree.StateImageRect(f.nodes["a1"]).center());
        QCOMPARE(seen.size(), 2);
        QCOMPARE(TCheckStateTree::State(f.nodes["a1"]), 1);
    }

    void DoubleClickOnBoxTogglesTwiceAndKeepsExpansion()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.tree));
        const QPoint box = f.tree.StateImageRect(f.nodes["a3"]).center();
        // A double click toggles the box twice, so the states end at Initial. It also must not
        // collapse a3, which a tree would otherwise do on a double click.
        QTest::mouseDClick(f.tree.viewport(), Qt::LeftButton, {}, box);
        QCOMPARE(f.States(), Initial);
        QVERIFY(f.nodes["a3"]->isExpanded());
    }

    void SpaceTogglesTheCurrentNodeAndArrowsMove()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.tree));
        QStringList seen;
        connect(&f.tree, &TCheckStateTree::Click, this, [&] { seen << f.States(); });
        f.tree.setFocus();
        f.tree.setCurrentItem(f.nodes["A"]);
        // Down moves the current node from A to its first child, a1.
        QTest::keyClick(&f.tree, Qt::Key_Down);
        QCOMPARE(f.tree.currentItem(), f.nodes["a1"]);
        // Other keys a tree knows leave the state alone.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Plus, Qt::Key_Minus})
            QTest::keyClick(&f.tree, key);
        QCOMPARE(TCheckStateTree::State(f.nodes["a1"]), 1);
        QVERIFY(seen.isEmpty());
        // Space acts on the current node as a box click would: a1 becomes 2, A becomes 3, and
        // Click is emitted once.
        QTest::keyClick(&f.tree, Qt::Key_Space);
        QCOMPARE(seen, QStringList{"A:3 a1:2 a2:-1 a3:1 x:1 y:1 B:2 b1:2 b2:0 z:1"});
        // A node without a box is not toggled, and raises nothing.
        QTest::keyClick(&f.tree, Qt::Key_Down);
        QCOMPARE(f.tree.currentItem(), f.nodes["a2"]);
        // a2 is -1, so Space neither changes it nor emits Click.
        QTest::keyClick(&f.tree, Qt::Key_Space);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(TCheckStateTree::State(f.nodes["a2"]), TCheckStateTree::StateNone);
        // Space again on a toggled node toggles back, parents following.
        f.tree.setCurrentItem(f.nodes["a1"]);
        // Back on a1, Space takes it from 2 to 1, and A from 3 to 1, so the last recorded tree
        // equals Initial.
        QTest::keyClick(&f.tree, Qt::Key_Space);
        QCOMPARE(seen.last(), Initial);
    }

    void AccessibilityToolsReadTheStates()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.tree));
        // After x is clicked, A and a3 are partly checked, x and b1 are checked, and a2 and b2
        // have no box.
        f.ClickBox(QStringLiteral("x"));
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&f.tree);
        QVERIFY(tree);
        // Each row's cell as an accessibility tool sees it, by its name.
        QMap<QString, QAccessible::State> cells;
        QMap<QString, QString> descriptions;
        // Cells are keyed by their accessible name. Children whose names are not in the list below
        // are collected but never checked.
        for (int i = 0; i < tree->childCount(); ++i)
            if (QAccessibleInterface* cell = tree->child(i)) {
                cells[cell->text(QAccessible::Name)] = cell->state();
                descriptions[cell->text(QAccessible::Name)] = cell->text(QAccessible::Description);
            }
        struct Expected {
            const char* name;
            bool checkable, checked, partly;
        };
        // A partly checked node is checkable but not checked, and says so only through its
        // description. Nodes without a box are neither checkable nor checked.
        for (const Expected& e : {Expected{"A", true, false, true}, Expected{"a1", true, false, false},
                                  Expected{"a2", false, false, false}, Expected{"a3", true, false, true},
                                  Expected{"x", true, true, false}, Expected{"b1", true, true, false},
                                  Expected{"b2", false, false, false}}) {
            QVERIFY2(cells.contains(QLatin1String(e.name)), e.name);
            const QAccessible::State s = cells[QLatin1String(e.name)];
            QVERIFY2(bool(s.checkable) == e.checkable, e.name);
            QVERIFY2(bool(s.checked) == e.checked, e.name);
            const QString description = descriptions[QLatin1String(e.name)];
            QVERIFY2((description == QLatin1String("partly checked")) == e.partly, e.name);
            // A cell's description is empty exactly when the node has no box, so every checkable
            // cell, even an unchecked one, carries some description.
            QVERIFY2(description.isEmpty() != e.checkable, e.name);
        }
    }
};

QTEST_MAIN(CheckStateTreeTest)
#include "CheckStateTreeTest.moc"
