// The UI layer's wait on the server, on real widgets: a ready socket ends the wait at once and a
// timeout when it is due, neither with a box; a piece of work already two seconds old shows the box
// with its text and its named button, input elsewhere is held for after the wait, and the button
// gives the wait up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "server_wait.h"

using dbaccess::TDbWait;
using dbaccess::TDbWaitEnd;

class ServerWaitBoxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0); }
    void TearDown() override {
        ::close(pair[0]);
        ::close(pair[1]);
    }
    TDbWait waitFor(bool write, int timeoutMs, std::chrono::milliseconds age) const {
        TDbWait w;
        w.socket = pair[0];
        w.read = !write;
        w.write = write;
        w.timeoutMs = timeoutMs;
        w.server = "127.0.0.1:3306";
        w.since = std::chrono::steady_clock::now() - age;
        return w;
    }
    static QDialog* box() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ServerWait" && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    }
    int pair[2] = {-1, -1};
    const dbaccess::TDbWaitHook hook = ui::TServerWait::Hook();
};

TEST_F(ServerWaitBoxTest, AReadySocketOrADueTimeoutEndsTheWaitWithoutABox) {
    EXPECT_EQ(hook.wait(waitFor(true, -1, std::chrono::seconds(5))), TDbWaitEnd::Ready);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hook.wait(waitFor(false, 50, std::chrono::milliseconds(0))), TDbWaitEnd::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(box(), nullptr);
    EXPECT_FALSE(ui::TServerWait::Waiting());
}

TEST_F(ServerWaitBoxTest, AnOldWaitShowsTheBoxWhoseButtonGivesItUp) {
    QLineEdit elsewhere;
    elsewhere.show();
    QString text, button, shownText;
    bool waiting = false;
    QTimer::singleShot(100, [&] {
        QDialog* b = box();
        if (!b) return;
        waiting = ui::TServerWait::Waiting();
        if (auto* label = b->findChild<QLabel*>("ServerWaitText")) text = label->text();
        QPushButton* giveUp = b->findChild<QPushButton*>("GiveUp");
        if (giveUp) button = giveUp->accessibleName();
        // Held while the box shows, for after the wait.
        QTest::keyClicks(&elsewhere, "abc");
        shownText = elsewhere.text();
        if (giveUp) QTest::mouseClick(giveUp, Qt::LeftButton);
    });
    // No answer comes: only giving up ends this wait (a bound keeps a broken box from holding the test).
    EXPECT_EQ(hook.wait(waitFor(false, 10000, std::chrono::seconds(3))), TDbWaitEnd::GivenUp);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(text, "Waiting for the server at 127.0.0.1:3306...");
    EXPECT_EQ(button, "Give up");
    EXPECT_EQ(shownText, "");
    EXPECT_FALSE(ui::TServerWait::Waiting());
    hook.done();
    EXPECT_EQ(box(), nullptr);
    // What was typed meanwhile comes first, then what is typed now.
    QTest::keyClicks(&elsewhere, "d");
    QApplication::processEvents();
    EXPECT_EQ(elsewhere.text(), "abcd");
}
