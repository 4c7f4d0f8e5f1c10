// The rule of nested loops on real widgets: while a loop runs, keys for a window are held and reach
// its focus afterwards, in the order typed and before anything typed later; input for the loop's box
// reaches the box at once; a key whose widget went meanwhile reaches the nearest parent that takes
// the keyboard; and guarded calls are refused, skipped or run afterwards, as each asks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>

#include "guard.h"
#include "nested_loop.h"

using ui::TNestedLoop;
using ui::TWhileNested;

namespace {

// A widget that takes the keyboard and notes the text of every key it is given.
class KeyNotes : public QWidget {
public:
    KeyNotes() { setFocusPolicy(Qt::StrongFocus); }
    QString typed;

protected:
    void keyPressEvent(QKeyEvent* e) override { typed += e->text(); }
};

}  // namespace

class NestedLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first = new QLineEdit);
        layout->addWidget(second = new QLineEdit);
        window.show();
        first->setFocus();
    }
    void TearDown() override { QApplication::processEvents(); }
    QWidget window;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
};

TEST_F(NestedLoopTest, KeysTypedDuringALoopReachTheirWindowsFocusAfterItBeforeLaterKeys) {
    std::string order;
    {
        const TNestedLoop loop;
        QTest::keyClicks(first, "ab");
        TNestedLoop::Later([&] { order += "work after " + first->text().toStdString() + ";"; });
        EXPECT_EQ(first->text(), "");
    }
    // Typed after the loop but before what was held is delivered: it comes after it.
    QTest::keyClicks(first, "c");
    EXPECT_EQ(first->text(), "");
    QApplication::processEvents();
    EXPECT_EQ(first->text(), "abc");
    EXPECT_EQ(order, "work after ab;");
}

TEST_F(NestedLoopTest, InputForTheLoopsBoxReachesItAtOnceAndTheWindowsWaits) {
    QDialog box;
    auto* answer = new QLineEdit(&box);
    box.show();
    {
        TNestedLoop loop;
        loop.showing(&box);
        QTest::keyClicks(answer, "yes");
        QTest::keyClicks(first, "x");
        EXPECT_EQ(answer->text(), "yes");
        EXPECT_EQ(first->text(), "");
    }
    QApplication::processEvents();
    EXPECT_EQ(first->text(), "x");
    EXPECT_EQ(answer->text(), "yes");
}

// The grid's editor had the keyboard and was closed by the work that held the keys: they go to the
// grid, which opens an editor for them again.
TEST_F(NestedLoopTest, KeysWhoseWidgetWentMeanwhileReachTheNearestParentThatTakesTheKeyboard) {
    auto* grid = new KeyNotes;
    window.layout()->addWidget(grid);
    auto* editor = new QLineEdit(grid);
    editor->setFocus();
    {
        const TNestedLoop loop;
        QTest::keyClicks(editor, "xyz");
        delete editor;
        first->clearFocus();
    }
    QApplication::processEvents();
    EXPECT_EQ(grid->typed, "xyz");
    EXPECT_EQ(first->text(), "");
}

TEST_F(NestedLoopTest, AGuardedCallInsideALoopIsRefusedSkippedOrRunAfterAsItAsks) {
    struct Case {
        TWhileNested whileNested;
        bool runsAfter;
    } cases[] = {{TWhileNested::Refuse, false}, {TWhileNested::Skip, false}, {TWhileNested::Later, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.whileNested));
        int ran = 0;
        int depthWhenRun = -1;
        {
            const TNestedLoop loop;
            ui::guarded(
                [&] {
                    ++ran;
                    depthWhenRun = ui::guardedDepth();
                },
                c.whileNested, "a test's call");
            EXPECT_EQ(ran, 0);
        }
        QApplication::processEvents();
        EXPECT_EQ(ran, c.runsAfter ? 1 : 0);
        EXPECT_EQ(depthWhenRun, c.runsAfter ? 1 : -1);  // run inside the guard
        // Outside a loop every kind runs at once.
        ui::guarded([&] { ++ran; }, c.whileNested);
        EXPECT_EQ(ran, c.runsAfter ? 2 : 1);
    }
}
