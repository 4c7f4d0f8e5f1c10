// The real program on a private X server meeting a server that keeps its link but answers nothing
// (the fault proxy stops forwarding, its sockets stay open): at start-up, during Open, a Use-mode
// fetch, a grid save and a reconnect, the box that names what is waited for comes up within a few
// seconds, and giving up (its button, or closing the window) takes the lost-connection path with
// the rows and a typed edit kept and nothing sent again.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accessibility_reader.h"
#include "fault_proxy.h"
#include "mariadb_fixture.h"
#include "program_fixture.h"
#include "program_runner.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServerWaitProgramTest : public ProgramFixture {
protected:
    // The program over `proxy`, with `extra` in its definition; a long connect timeout, so that only
    // giving up ends a wait.
    void start(ProgramRunner& runner, const FaultProxy& proxy, std::map<std::string, std::string> extra = {}) {
        extra.emplace("LoginTimeout", "60");
        writeFile(defs, connectionDefinitionIni(connectionParams(proxy.port(), extra)));
        runner.start(EC_PROGRAM, env());
    }
    // The wait box within a few seconds of `since` (when the press that starts the wait was made),
    // with its text and its one button.
    void expectWaitBox(AccessibilityReader& reader, ProgramRunner& runner, const FaultProxy& proxy,
                       Clock::time_point since) {
        const auto box = reader.waitForMessageBox("Waiting for the server", 15s);
        ASSERT_TRUE(box) << runner.output();
        EXPECT_LT(Clock::now() - since, 8s) << runner.output();
        EXPECT_EQ(box->text, "Waiting for the server at 127.0.0.1:" + std::to_string(proxy.port()) + "...");
        EXPECT_EQ(box->buttons, std::vector<std::string>{"Give up"});
    }
    // The recovery's box, found by its title and answered with Return: for a window whose grid holds
    // more rows than the accessibility tree can be read with in time.
    static bool answerLostByKey(ProgramRunner& runner) {
        const auto box = runner.waitForWindow("employee-client", 15s);
        if (!box) return false;
        // A key sent to a box just shown may be lost: again until it is gone.
        for (int attempt = 0; attempt < 10; ++attempt) {
            runner.pressKey(*box, "Return");
            if (runner.waitForWindowGone(*box, 1s)) return true;
        }
        return false;
    }
    // The recovery's box, answered.
    void expectLost(AccessibilityReader& reader, ProgramRunner& runner) {
        const auto lost = reader.waitForMessageBox("employee-client", 15s);
        ASSERT_TRUE(lost) << runner.output();
        EXPECT_EQ(lost->text, "Connection Lost, now is OfflineMode");
        EXPECT_TRUE(reader.press("OK"));
    }
};

TEST_F(ServerWaitProgramTest, AStalledOpenIsGivenUpAndOpenReconnectsOnceTheServerAnswers) {
    server().createEmployeeTable(db(), 120);
    FaultProxy proxy(server().port());
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    start(runner, proxy);
    ASSERT_EQ(reader.mainWindowCaption(), "Online") << runner.output();

    proxy.setBlackhole(true);
    ASSERT_TRUE(reader.press("Open"));
    const Clock::time_point pressed = Clock::now();
    expectWaitBox(reader, runner, proxy, pressed);
    const int accepted = proxy.acceptedCount();
    ASSERT_TRUE(reader.press("Give up"));
    expectLost(reader, runner);
    EXPECT_EQ(reader.mainWindowCaption(5s), "Online");
    EXPECT_FALSE(runner.waitForWindow("Waiting for the server", 300ms));
    EXPECT_EQ(proxy.acceptedCount(), accepted);  // nothing tried again behind the user's back

    proxy.setBlackhole(false);
    ASSERT_TRUE(reader.press("Open"));
    std::optional<AccessibilityReader::Table> grid;
    for (int i = 0; i < 50 && (!grid || grid->rows.empty()); ++i) grid = reader.waitForTable("DBGrid1", 5s);
    ASSERT_TRUE(grid);
    ASSERT_FALSE(grid->rows.empty());
    EXPECT_EQ(grid->rows[0], (std::vector<std::string>{"1", "Name1", "Family1", "21", "1000", "1"}));
    EXPECT_EQ(reader.mainWindowCaption(5s), "Online");
    const auto window = runner.waitForWindow("Online", 5s);
    ASSERT_TRUE(window);
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// A row left after typing: its UPDATE meets the silent server. Giving up keeps the typed text in the
// row, still unsaved, and the statement is not sent again; closing then asks whether to save it.
TEST_F(ServerWaitProgramTest, AStalledGridSaveIsGivenUpWithTheTypedEditKept) {
    server().createEmployeeTable(db(), 3);
    FaultProxy proxy(server().port());
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    start(runner, proxy);
    const auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    // Row 1's Name cell (the grid is at 183, 8), the text, then Down to save it.
    runner.click(*window, 343, 37);
    for (const char* key : {"z", "e", "d"}) runner.pressKey(*window, key);
    proxy.setBlackhole(true);
    runner.pressKey(*window, "Down");
    const Clock::time_point pressed = Clock::now();
    expectWaitBox(reader, runner, proxy, pressed);
    const int accepted = proxy.acceptedCount();
    ASSERT_TRUE(reader.press("Give up"));
    expectLost(reader, runner);

    const auto grid = reader.waitForTable("DBGrid1", 5s);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->rows.size(), 3u);
    EXPECT_EQ(grid->rows[0].at(1), "zed");
    EXPECT_EQ(grid->rows[2].at(1), "Name3");
    EXPECT_EQ(proxy.acceptedCount(), accepted);
    EXPECT_EQ(onServer("select Name from employee where id=1"), "Name1");

    runner.close(*window);
    const auto question = reader.waitForMessageBox("employee-client", 10s);
    ASSERT_TRUE(question) << runner.output();
    EXPECT_EQ(question->text, "Save changes to the current row?");
    EXPECT_TRUE(reader.press("No"));
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
    EXPECT_EQ(proxy.acceptedCount(), accepted);
    EXPECT_EQ(onServer("select Name from employee where id=1"), "Name1");
}

// Closing the window while the box shows gives the wait up first (a reconnect from offline mode,
// and a Use-mode fetch of the rest before going offline); the window then closes as usual.
TEST_F(ServerWaitProgramTest, ClosingTheWindowGivesTheWaitUpAndCloses) {
    struct Case {
        const char* name;
        int rows;
        std::map<std::string, std::string> extra;
        bool offlineFirst;
    } cases[] = {
        {"reconnect", 120, {}, true},
        // Rows of 4 KB: most of them are still on the server when the fetch of the rest starts, and
        // what the socket buffers hold is read in a moment.
        {"Use-mode fetch", 20000, {{"ResultMode", "Use"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), c.rows);
        if (c.rows > 1000) {
            server().exec(db(), "ALTER TABLE employee MODIFY Family TEXT");
            server().exec(db(), "UPDATE employee SET Family = REPEAT('f', 4000)");
        }
        FaultProxy proxy(server().port());
        ProgramRunner runner;
        AccessibilityReader reader(runner);
        start(runner, proxy, c.extra);
        ASSERT_EQ(reader.mainWindowCaption(), "Online") << runner.output();
        if (c.offlineFirst) {
            ASSERT_TRUE(reader.press("Offline_Online"));
            ASSERT_EQ(reader.mainWindowCaption(60s), "Offline");
        }
        const auto window = runner.waitForWindow(c.offlineFirst ? "Offline" : "Online", 5s);
        ASSERT_TRUE(window);
        proxy.setBlackhole(true);
        ASSERT_TRUE(reader.press("Offline_Online"));
        const Clock::time_point pressed = Clock::now();
        expectWaitBox(reader, runner, proxy, pressed);
        runner.close(*window);
        EXPECT_TRUE(answerLostByKey(runner)) << runner.output();
        EXPECT_EQ(runner.waitForExit(15s), 0) << runner.output();
    }
}

// The very first connect meets the silent server: the box shows before any window does, and giving
// up ends the start as an unreachable server does.
TEST_F(ServerWaitProgramTest, AStalledConnectAtStartIsGivenUp) {
    server().createEmployeeTable(db(), 3);
    FaultProxy proxy(server().port());
    proxy.setBlackhole(true);
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const Clock::time_point started = Clock::now();
    start(runner, proxy);
    expectWaitBox(reader, runner, proxy, started);
    ASSERT_TRUE(reader.press("Give up"));
    expectLost(reader, runner);
    const auto error = reader.waitForMessageBox("Application Error", 10s);
    ASSERT_TRUE(error) << runner.output();
    EXPECT_TRUE(error->text.ends_with("Operation aborted.")) << error->text;
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(runner.waitForExit(), 1) << runner.output();
}
