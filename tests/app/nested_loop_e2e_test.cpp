// The real program on a private X server, asked for things while it runs a loop of its own (a wait on
// the server, the recovery's message, a question): keys typed during a short and a long wait reach the
// row they were typed for once the wait is over; a button pressed behind a box (by an accessibility
// action, as assistive technology sends it) does not run; a close asked for while the recovery's box
// shows closes the window once the box is answered.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "accessibility_reader.h"
#include "fault_proxy.h"
#include "mariadb_fixture.h"
#include "program_fixture.h"
#include "program_runner.h"

using namespace std::chrono_literals;

class NestedLoopProgramTest : public ProgramFixture {
protected:
    // The program on `port`, its window "Online" with its grid of 3 rows shown.
    std::optional<ProgramRunner::Window> startOnline(ProgramRunner& runner, AccessibilityReader& reader, int port) {
        writeFile(defs, connectionDefinitionIni(connectionParams(port, {{"LoginTimeout", "60"}})));
        runner.start(EC_PROGRAM, env());
        const auto grid = reader.waitForTable("DBGrid1", 15s);
        if (!grid || grid->rows.size() != 3) {
            ADD_FAILURE() << "no grid of 3 rows\n" << runner.output();
            return std::nullopt;
        }
        auto window = runner.waitForWindow("Online", 5s);
        if (!window) ADD_FAILURE() << "no window \"Online\"\n" << runner.output();
        return window;
    }
    // Types `text` into row 1's Name cell (the grid is at 183, 8), left in the cell's editor.
    static void typeIntoFirstName(ProgramRunner& runner, ProgramRunner::Window window, const std::string& text) {
        runner.click(window, 343, 37);
        for (char c : text) runner.pressKey(window, std::string(1, c));
    }
    std::string rowCount() { return onServer("select count(*) from employee"); }
};

// A save that waits on a row lock of another session while the user types the next row's text: once
// the lock goes the row is saved, the grid is on the row below and the keys land there, whether the
// wait was short or long enough for its box to show.
TEST_F(NestedLoopProgramTest, KeysTypedDuringAWaitReachTheRowTheyWereTypedFor) {
    for (const auto wait : {1000ms, 4000ms}) {
        SCOPED_TRACE(std::to_string(wait.count()) + " ms");
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), 3);
        ProgramRunner runner;
        AccessibilityReader reader(runner);
        const auto window = startOnline(runner, reader, server().port());
        ASSERT_TRUE(window);
        typeIntoFirstName(runner, *window, "zed");

        TestServer locker(server().host(), server().port(), server().user(), server().password(), db());
        locker.exec(db(), "BEGIN");
        locker.exec(db(), "SELECT * FROM employee WHERE id = 1 FOR UPDATE");
        runner.pressKey(*window, "Down");
        const auto pressed = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(300ms);
        for (const char* key : {"x", "y", "z"}) runner.pressKey(*window, key);
        if (wait > 2500ms) {
            EXPECT_TRUE(reader.waitForMessageBox("Waiting for the server", 5s)) << runner.output();
        }
        std::this_thread::sleep_until(pressed + wait);
        locker.exec(db(), "ROLLBACK");

        // The row below takes the typed text; Down saves it too.
        EXPECT_EQ(waitForValue("select Name from employee where id = 1", "zed"), "zed") << runner.output();
        EXPECT_FALSE(runner.waitForWindow("Waiting for the server", 3s)) << runner.output();
        runner.pressKey(*window, "Down");
        EXPECT_EQ(waitForValue("select Name from employee where id = 2", "xyz"), "xyz") << runner.output();
        EXPECT_EQ(onServer("select Name from employee where id = 3"), "Name3");
        runner.close(*window);
        EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
    }
}

// Insert pressed by its accessibility action while a box of the program is open: nothing runs, the
// box stays as it was, and once it is answered the window is as the box's own work left it.
TEST_F(NestedLoopProgramTest, AButtonPressedBehindABoxDoesNotRun) {
    struct Case {
        const char* name;
        // Opens the box over the window; returns its title.
        std::function<std::string(ProgramRunner&, ProgramRunner::Window, FaultProxy&)> open;
        // The button that answers it.
        const char* answer;
        // What the row's Name shows in the grid once the box is answered (a text left in the cell's
        // editor shows once it is written).
        const char* nameAfter;
        // The row is still to be saved: closing asks.
        bool unsaved;
    } cases[] = {
        {"the recovery's message, after a save met a cut link",
         [](ProgramRunner& runner, ProgramRunner::Window window, FaultProxy& proxy) {
             typeIntoFirstName(runner, window, "zed");
             proxy.cutAll(FaultProxy::Cut::Reset);
             runner.pressKey(window, "Down");
             return std::string("employee-client");
         },
         "OK", "zed", true},
        {"the delete confirmation",
         [](ProgramRunner& runner, ProgramRunner::Window window, FaultProxy&) {
             runner.click(window, 343, 37);
             runner.pressKey(window, "ctrl+Delete");
             return std::string("Confirm");
         },
         "Cancel", "Name1", false},
        {"the question of a close with a typed cell",
         [](ProgramRunner& runner, ProgramRunner::Window window, FaultProxy&) {
             typeIntoFirstName(runner, window, "zed");
             runner.close(window);
             return std::string("employee-client");
         },
         "Cancel", "Name1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), 3);
        FaultProxy proxy(server().port());
        ProgramRunner runner;
        AccessibilityReader reader(runner);
        const auto window = startOnline(runner, reader, proxy.port());
        ASSERT_TRUE(window);
        const std::string title = c.open(runner, *window, proxy);
        const auto box = reader.waitForMessageBox(title, 15s);
        ASSERT_TRUE(box) << runner.output();

        ASSERT_TRUE(reader.press("Insert", 5s, AccessibilityReader::Press::Action)) << runner.output();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(rowCount(), "3") << runner.output();
        const auto still = reader.waitForMessageBox(title, 2s);
        ASSERT_TRUE(still) << runner.output();
        EXPECT_EQ(still->text, box->text);
        EXPECT_NE(runner.output().find("refused"), std::string::npos) << runner.output();
        ASSERT_TRUE(reader.press(c.answer)) << runner.output();

        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(reader.waitForMessageBox("employee-client", 500ms)) << runner.output();
        const auto grid = reader.waitForTable("DBGrid1", 5s);
        ASSERT_TRUE(grid);
        ASSERT_EQ(grid->rows.size(), 3u) << runner.output();
        EXPECT_EQ(grid->rows[0].at(1), c.nameAfter);
        EXPECT_EQ(rowCount(), "3");
        EXPECT_EQ(onServer("select Name from employee where id = 1"), "Name1");
        EXPECT_EQ(runner.output().find("data work was started inside"), std::string::npos) << runner.output();
        runner.close(*window);
        if (c.unsaved) {
            EXPECT_TRUE(runner.answer("employee-client", 10s)) << runner.output();
        }
        EXPECT_TRUE(runner.waitForExit(15s)) << runner.output();
    }
}

// The recovery's box after Open met a cut link, and a close of the window while it shows: once OK is
// pressed the window closes, as it would have without the box.
TEST_F(NestedLoopProgramTest, ACloseAskedForWhileTheRecoveryBoxShowsClosesAfterOK) {
    server().createEmployeeTable(db(), 3);
    FaultProxy proxy(server().port());
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const auto window = startOnline(runner, reader, proxy.port());
    ASSERT_TRUE(window);
    proxy.cutAll(FaultProxy::Cut::Reset);
    ASSERT_TRUE(reader.press("Open"));
    const auto lost = reader.waitForMessageBox("employee-client", 15s);
    ASSERT_TRUE(lost) << runner.output();
    EXPECT_EQ(lost->text, "Connection Lost, now is OfflineMode");
    runner.close(*window);
    EXPECT_FALSE(runner.waitForExit(500ms));
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(runner.waitForExit(15s), 0) << runner.output();
}
