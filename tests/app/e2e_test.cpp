// The real program as a separate process on a private X server: a normal start and close, a start
// against an unreachable server, the window read and pressed through its accessibility tree, and the
// connection commands meeting a refused server, each with its boxes read and answered and its exit
// code read.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <map>
#include <thread>

#include "accessibility_reader.h"
#include "fault_proxy.h"
#include "mariadb_fixture.h"
#include "program_fixture.h"
#include "program_runner.h"

class ProgramTest : public ProgramFixture {
protected:
    // A real click at the middle of where the node shows on screen.
    static void clickAt(ProgramRunner& runner, const AccessibleNode& node) {
        runner.clickOnScreen(node.extents->x + node.extents->width / 2, node.extents->y + node.extents->height / 2);
    }
    // The grid as the accessibility tree shows it, and its cell of `row` and `column`.
    static const AccessibleNode* gridIn(const AccessibleNode& app) {
        return app.find([](const AccessibleNode& n) { return n.name == "DBGrid1" && n.role == "table" && n.extents; });
    }
    static const AccessibleNode* cellOf(const AccessibleNode& grid, int row, int column) {
        int i = 0;
        for (const AccessibleNode& c : grid.children)
            if (c.role == "table-cell" && i++ == row * grid.tableColumns + column) return c.extents ? &c : nullptr;
        return nullptr;
    }
    // Clicks the grid's cell that shows `text` (the first such); false when the tree shows none.
    static bool clickCellShowing(ProgramRunner& runner, AccessibilityReader& reader, const std::string& text) {
        const auto app = reader.tree();
        const AccessibleNode* cell = app ? app->find([&](const AccessibleNode& n) { return n.name == text && n.extents; }) : nullptr;
        if (cell) clickAt(runner, *cell);
        return cell != nullptr;
    }
    // Starts the program and waits for its grid and its window "Online"; nullopt, with the test
    // failed and the program's output, when either does not come.
    std::optional<ProgramRunner::Window> startOnline(ProgramRunner& runner, AccessibilityReader& reader) {
        runner.start(EC_PROGRAM, env());
        if (!reader.waitForTable("DBGrid1", std::chrono::seconds(10))) {
            ADD_FAILURE() << "no grid\n" << runner.output();
            return std::nullopt;
        }
        auto window = runner.waitForWindow("Online", std::chrono::seconds(5));
        if (!window) ADD_FAILURE() << "no window \"Online\"\n" << runner.output();
        return window;
    }
};

TEST_F(ProgramTest, StartsOnlineAndClosesWithExitCodeZero) {
    server().createEmployeeTable(db(), 120);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    runner.start(EC_PROGRAM, env());
    const auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    const auto size = runner.windowSize(*window);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 850);
    EXPECT_EQ(size->height, 314);
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

TEST_F(ProgramTest, UnreachableServerShowsTheRecoveryThenTheErrorBoxAndExitsWithOne) {
    writeFile(defs, connectionDefinitionIni(connectionParams(unusedLoopbackPort())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    const auto lost = reader.waitForMessageBox("employee-client");
    ASSERT_TRUE(lost) << runner.output();
    EXPECT_EQ(lost->text, "Connection Lost, now is OfflineMode");
    EXPECT_EQ(lost->buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(reader.press("OK"));

    const auto error = reader.waitForMessageBox("Application Error");
    ASSERT_TRUE(error) << runner.output();
    EXPECT_TRUE(error->text.starts_with("Exception EAbort in module employee-client at ")) << error->text;
    EXPECT_TRUE(error->text.ends_with("Operation aborted.")) << error->text;
    EXPECT_EQ(error->buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(runner.waitForExit(), 1) << runner.output();
    EXPECT_FALSE(runner.waitForWindow("Online", std::chrono::milliseconds(10)));
}

// A slip in a TLS setting stops the start with a box that names it and the parameter meant; the
// server is never reached, so no session opens in plain text.
TEST_F(ProgramTest, AMistypedTlsSettingStopsTheStartAndConnectsNothing) {
    FaultProxy proxy(server().port());
    auto params = connectionParams(proxy.port());
    params["Use_TLS"] = "True";
    writeFile(defs, connectionDefinitionIni(params));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    const auto error = reader.waitForMessageBox("Application Error");
    ASSERT_TRUE(error) << runner.output();
    EXPECT_TRUE(error->text.starts_with("Exception EDbException in module employee-client at ")) << error->text;
    EXPECT_TRUE(error->text.ends_with("[DbAccess][Phys][MySQL]-344. Parameter [Use_TLS] of definition [MySQL_Connection] in [" +
                                      defs + "] is unknown. Write [UseSSL] if that is meant: a TLS setting is never ignored."))
        << error->text;
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(runner.waitForExit(), 1) << runner.output();
    EXPECT_EQ(proxy.acceptedCount(), 0);
    EXPECT_FALSE(runner.waitForWindow("Online", std::chrono::milliseconds(10)));
}

// What the window shows a person, read from its accessibility tree: the caption, the grid's titles and
// first rows with the first one current, a name on every button; then bConnect pressed by its name.
TEST_F(ProgramTest, ShowsTheTableAndNamedButtonsAndTakesAPressByName) {
    server().createEmployeeTable(db(), 120);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    EXPECT_EQ(reader.mainWindowCaption(), "Online") << runner.output();

    const auto grid = reader.waitForTable("DBGrid1", std::chrono::seconds(10));
    ASSERT_TRUE(grid) << runner.output();
    EXPECT_EQ(grid->columns, (std::vector<std::string>{"id", "Name", "Family", "Age", "Salary", "Department_key"}));
    ASSERT_GE(grid->rows.size(), 3u);
    EXPECT_LE(grid->rows.size(), 120u);
    const std::vector<std::vector<std::string>> first{{"1", "Name1", "Family1", "21", "1000", "1"},
                                                      {"2", "Name2", "Family2", "22", "2000", "2"},
                                                      {"3", "Name3", "Family3", "23", "3000", "3"}};
    EXPECT_EQ(std::vector(grid->rows.begin(), grid->rows.begin() + 3), first);
    EXPECT_EQ(grid->currentRow, 0u);

    const auto app = reader.tree();
    ASSERT_TRUE(app);
    std::vector<std::string> buttons;
    for (const auto* b : app->findAll([](const AccessibleNode& n) { return n.role == "push-button"; }))
        buttons.push_back(b->name);
    EXPECT_EQ(buttons,
              (std::vector<std::string>{"bConnect", "Offline_Online", "Open", "Insert", "Delete", "ApplyUpdates"}));

    ASSERT_TRUE(reader.press("bConnect"));
    const auto connected = reader.waitForMessageBox("employee-client", std::chrono::seconds(10));
    ASSERT_TRUE(connected) << runner.output();
    EXPECT_EQ(connected->text, "Connected");
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(reader.mainWindowCaption(std::chrono::seconds(5)), "Online");
    const auto window = runner.waitForWindow("Online", std::chrono::seconds(5));
    ASSERT_TRUE(window) << runner.output();
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// Offline and back, and a server that refuses the reconnect, as the user meets them: the caption
// follows the toggle and the grid keeps its rows offline, the recovery box comes once, the caption
// keeps its text, and the next command that reaches the server brings the window online again.
TEST_F(ProgramTest, ToggleAndARefusedReconnectAsTheUserSeesThem) {
    server().createEmployeeTable(db(), 120);
    FaultProxy proxy(server().port());
    writeFile(defs, connectionDefinitionIni(connectionParams(proxy.port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    ASSERT_EQ(reader.mainWindowCaption(), "Online") << runner.output();

    ASSERT_TRUE(reader.press("Offline_Online"));
    EXPECT_EQ(reader.mainWindowCaption(std::chrono::seconds(10)), "Offline");
    auto grid = reader.waitForTable("DBGrid1", std::chrono::seconds(10));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rows.size(), 120u);  // every row read before going offline
    EXPECT_EQ(grid->rows.back().at(1), "Name120");

    proxy.setRefusing(true);
    ASSERT_TRUE(reader.press("Open"));
    const auto lost = reader.waitForMessageBox("employee-client", std::chrono::seconds(20));
    ASSERT_TRUE(lost) << runner.output();
    EXPECT_EQ(lost->text, "Connection Lost, now is OfflineMode");
    EXPECT_EQ(lost->buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(reader.mainWindowCaption(std::chrono::seconds(5)), "Offline");
    EXPECT_FALSE(runner.waitForWindow("employee-client", std::chrono::milliseconds(300)));  // no second box
    grid = reader.waitForTable("DBGrid1", std::chrono::seconds(5));
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->rows.empty());  // the query closed before the reconnect failed

    proxy.setRefusing(false);
    ASSERT_TRUE(reader.press("Open"));
    EXPECT_EQ(reader.mainWindowCaption(std::chrono::seconds(10)), "Online");
    grid = reader.waitForTable("DBGrid1", std::chrono::seconds(5));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->rows.size(), 50u);
    EXPECT_FALSE(runner.waitForWindow("employee-client", std::chrono::milliseconds(300)));
    const auto window = runner.waitForWindow("Online", std::chrono::seconds(5));
    ASSERT_TRUE(window);
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// The data commands and a grid edit as a person does them: Insert shows the sample row, Delete takes
// the current row away, a name typed into the grid reaches the table when the row is left, and
// ApplyUpdates answers with its error box.
TEST_F(ProgramTest, DataCommandsAndAGridEditAsTheUserDoesThem) {
    server().createEmployeeTable(db(), 3);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    ASSERT_EQ(reader.mainWindowCaption(), "Online") << runner.output();
    const auto rowsNow = [&] {
        const auto grid = reader.waitForTable("DBGrid1", std::chrono::seconds(5));
        return grid ? grid->rows : std::vector<std::vector<std::string>>{};
    };

    ASSERT_TRUE(reader.press("Insert"));
    auto rows = rowsNow();
    for (int i = 0; i < 50 && rows.size() != 4; ++i) rows = rowsNow();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], (std::vector<std::string>{"4", "SomeName", "SomeFamily", "32", "300000", "1"}));
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee where Name='SomeName'"), "1");

    ASSERT_TRUE(reader.press("Delete"));
    for (int i = 0; i < 50 && rows.size() != 3; ++i) rows = rowsNow();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at(0), "2");
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee where id=1"), "0");

    // A click on the first row's Name, then typing, then Down to leave the row.
    const auto window = runner.waitForWindow("Online", std::chrono::seconds(5));
    ASSERT_TRUE(window);
    ASSERT_TRUE(clickCellShowing(runner, reader, "Name2"));
    for (const char* key : {"z", "e", "d", "Down"}) runner.pressKey(*window, key);
    const std::optional<std::string> saved = waitForValue("select Name from employee where id=2", "zed");
    EXPECT_EQ(saved, "zed");

    ASSERT_TRUE(reader.press("ApplyUpdates"));
    const auto refused = reader.waitForMessageBox("employee-client", std::chrono::seconds(10));
    ASSERT_TRUE(refused) << runner.output();
    EXPECT_EQ(refused->text, "[DbAccess][Comp][Clnt]-511. Dataset [DbQuery1] must be in cached update mode.");
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(reader.mainWindowCaption(std::chrono::seconds(5)), "Online");
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// A value the server rounds as it saves it: a message names the column and what the table now holds,
// and the grid shows that, not what was typed.
TEST_F(ProgramTest, AValueTheServerChangedIsToldAndShownAsStored) {
    server().exec(db(), "CREATE TABLE employee (id INT PRIMARY KEY, Name VARCHAR(20), Salary DECIMAL(6,2))");
    server().exec(db(), "INSERT INTO employee VALUES (1, 'Ann', 100), (2, 'Bob', 200)");
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const auto window = startOnline(runner, reader);
    ASSERT_TRUE(window);
    ASSERT_TRUE(clickCellShowing(runner, reader, "100.00"));
    for (const char* key : {"1", "period", "2", "3", "4", "Down"}) runner.pressKey(*window, key);
    const auto told = reader.waitForMessageBox("employee-client", std::chrono::seconds(10));
    ASSERT_TRUE(told) << runner.output();
    EXPECT_NE(told->text.find("Column Salary now holds '1.23' (Note 1265: Data truncated for column 'Salary' at row 1)"),
              std::string::npos)
        << told->text;
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(server().scalar(db(), "select Salary from employee where id=1"), "1.23");
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 50 && (rows.empty() || rows[0].at(2) != "1.23"); ++i)
        if (const auto grid = reader.waitForTable("DBGrid1", std::chrono::seconds(5))) rows = grid->rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "Ann", "1.23"}));
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// A cell typed into and left unsaved, closed as the user closes the window: the question comes up in
// a box titled with the application title. Escape (Cancel) keeps the window and "n" (No) then ends the
// program without saving; in a second run Return (Yes, the default) saves the row. Exit code 0 each time.
TEST_F(ProgramTest, ClosingWithATypedCellAsksWhetherToSaveIt) {
    server().createEmployeeTable(db(), 5);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    const auto onServer = [&] { return server().scalar(db(), "select Name from employee where id=1").value_or("NULL"); };
    // Presses `keys` in the box until it is gone (a key sent to a box just shown may be lost).
    const auto pressUntilGone = [](ProgramRunner& runner, ProgramRunner::Window box, const std::string& keys) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            runner.pressKey(box, keys);
            if (runner.waitForWindowGone(box, std::chrono::seconds(1))) return true;
        }
        return false;
    };
    const auto startTyped = [&](ProgramRunner& runner) {
        runner.start(EC_PROGRAM, env());
        const auto window = runner.waitForWindow("Online");
        if (!window) return window;
        // Row 1's Name cell (the grid is at 183, 8), then the text, left in the cell's editor.
        runner.click(*window, 343, 37);
        for (const char* key : {"z", "e", "d"}) runner.pressKey(*window, key);
        return window;
    };

    {
        SCOPED_TRACE("Cancel, then No");
        ProgramRunner runner;
        const auto window = startTyped(runner);
        ASSERT_TRUE(window) << runner.output();
        runner.close(*window);
        auto box = runner.waitForWindow("employee-client", std::chrono::seconds(10));
        ASSERT_TRUE(box) << runner.output();
        EXPECT_TRUE(pressUntilGone(runner, *box, "Escape"));
        EXPECT_TRUE(runner.waitForWindow("Online", std::chrono::seconds(2)));
        EXPECT_FALSE(runner.waitForExit(std::chrono::milliseconds(300)));
        runner.close(*window);
        box = runner.waitForWindow("employee-client", std::chrono::seconds(10));
        ASSERT_TRUE(box) << runner.output();
        EXPECT_TRUE(pressUntilGone(runner, *box, "n"));
        EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
        EXPECT_EQ(onServer(), "Name1");
    }
    {
        SCOPED_TRACE("Yes");
        ProgramRunner runner;
        const auto window = startTyped(runner);
        ASSERT_TRUE(window) << runner.output();
        runner.close(*window);
        EXPECT_TRUE(runner.answer("employee-client", std::chrono::seconds(10))) << runner.output();
        EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
        EXPECT_EQ(onServer(), "zed");
    }
}

// A new row whose insert was made but whose answer was lost (a trigger holds it on a lock of the
// test's past the read timeout): the next save asks in a box with Yes, No and Cancel. Cancel keeps the row pending and
// sends nothing; Yes drops it and reads the table again, which shows the row the server has, once.
TEST_F(ProgramTest, ANewRowWhoseAnswerWasLostIsNotSentAgainUnasked) {
    server().createEmployeeTable(db(), 3);
    server().exec(db(), "CREATE TABLE gate (n INT) ENGINE=InnoDB");
    server().exec(db(), "INSERT INTO gate VALUES (0)");
    server().exec(db(), "CREATE TRIGGER slow BEFORE INSERT ON employee FOR EACH ROW UPDATE gate SET n = n + 1");
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port(), {{"ReadTimeout", "1"}})));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    const auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    // Row 1's Name cell (the grid is at 183, 8), a new row there, its Name typed, and the row left.
    runner.click(*window, 343, 37);
    server().exec(db(), "BEGIN");
    server().exec(db(), "UPDATE gate SET n = n + 1");
    for (const char* key : {"Insert", "T", "y", "p", "e", "d", "Down"}) runner.pressKey(*window, key);
    const auto lost = reader.waitForMessageBox("employee-client", std::chrono::seconds(15));
    server().exec(db(), "COMMIT");
    ASSERT_TRUE(lost) << runner.output();
    EXPECT_EQ(lost->text, "Connection Lost, now is OfflineMode");
    EXPECT_TRUE(reader.press("OK"));
    EXPECT_EQ(waitForValue("select count(*) from employee where Name = 'Typed'", "1"), "1");

    const std::string question =
        "The connection was lost before the server answered the insert of the new row of dataset [DbQuery1], so "
        "the row may already be in the table.\n\nRead the table again and drop this row?\n\nNo sends the row "
        "again (it may then be in the table twice); Cancel keeps it here, not saved.";
    for (const char* answer : {"Cancel", "Yes"}) {
        SCOPED_TRACE(answer);
        runner.pressKey(*window, "Down");
        const auto asked = reader.waitForMessageBox("employee-client", std::chrono::seconds(15));
        ASSERT_TRUE(asked) << runner.output();
        // The box's labels are read one a line; the empty lines between them are not compared.
        const auto withoutEmptyLines = [](std::string text) {
            for (size_t at; (at = text.find("\n\n")) != std::string::npos;) text.replace(at, 2, "\n");
            return text;
        };
        EXPECT_EQ(withoutEmptyLines(asked->text), withoutEmptyLines(question));
        EXPECT_EQ(asked->buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
        // Insert pressed behind the question, as assistive technology can: refused (Qt clicks the
        // button a moment after the action, so the refusal is awaited before the answer).
        if (std::string(answer) == "Cancel") {
            EXPECT_TRUE(reader.press("Insert", std::chrono::seconds(5), AccessibilityReader::Press::Action));
            const std::string refused = "a press of Insert was refused";
            for (int i = 0; i < 100 && runner.output().find(refused) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_NE(runner.output().find(refused), std::string::npos) << runner.output();
        }
        EXPECT_TRUE(reader.press(answer));
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 50 && rows.size() != 4; ++i) {
        const auto grid = reader.waitForTable("DBGrid1", std::chrono::seconds(5));
        if (grid) rows = grid->rows;
    }
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].at(1), "Typed");
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee where Name = 'Typed'"), "1");
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee"), "4");
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// On a HiDPI screen (a scale factor of 2) the window shows the same layout at twice the size: every
// control in its place, none cut off by the window's edge.
TEST_F(ProgramTest, ScalesTheWholeLayoutOnAHiDpiScreen) {
    server().createEmployeeTable(db(), 20);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    auto scaled = env();
    scaled["QT_SCALE_FACTOR"] = "2";
    runner.start(EC_PROGRAM, scaled);
    const auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    const auto size = runner.windowSize(*window);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1700);
    EXPECT_EQ(size->height, 628);

    ASSERT_TRUE(reader.waitForTable("DBGrid1", std::chrono::seconds(10)));
    const auto app = reader.tree();
    ASSERT_TRUE(app);
    const AccessibleNode* frame = app->find([](const AccessibleNode& n) { return n.name == "Online" && n.extents; });
    ASSERT_TRUE(frame);
    const auto& w = *frame->extents;
    // name: x, y, width, height at 96 dpi, as the window's definition gives them
    const std::map<std::string, std::array<int, 4>> placed = {
        {"bConnect", {8, 8, 153, 49}},     {"Offline_Online", {8, 72, 153, 25}}, {"Open", {8, 112, 153, 25}},
        {"Insert", {8, 143, 153, 25}},     {"Delete", {8, 174, 153, 25}},        {"ApplyUpdates", {8, 205, 153, 25}},
        {"DBGrid1", {183, 8, 465, 233}}};
    const double scale = double(w.width) / 850.0;
    EXPECT_NEAR(double(w.height) / 314.0, scale, 0.01);
    for (const auto& [name, r] : placed) {
        SCOPED_TRACE(name);
        const AccessibleNode* n = app->find([&, name = name](const AccessibleNode& c) {
            return c.name == name && c.extents && (c.role == "push-button" || c.role == "table");
        });
        ASSERT_TRUE(n);
        const auto& e = *n->extents;
        EXPECT_NEAR(e.x - w.x, r[0] * scale, 2);
        EXPECT_NEAR(e.y - w.y, r[1] * scale, 2);
        EXPECT_NEAR(e.width, r[2] * scale, 2);
        EXPECT_NEAR(e.height, r[3] * scale, 2);
        EXPECT_LE(e.x + e.width, w.x + w.width);
        EXPECT_LE(e.y + e.height, w.y + w.height);
    }
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// A click on a cell followed at once by typing (a capital first, so Shift is pressed too) keeps every
// typed character: the click that made the cell current is no click on an already selected cell,
// whose delayed editor would start again over the typed text.
TEST_F(ProgramTest, TypingRightAfterAClickKeepsEveryCharacter) {
    server().createEmployeeTable(db(), 5);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const auto window = startOnline(runner, reader);
    ASSERT_TRUE(window);
    ASSERT_TRUE(clickCellShowing(runner, reader, "Name3"));
    for (const char* key : {"M", "a", "r", "i", "e"}) runner.pressKey(*window, key);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the double-click interval
    runner.pressKey(*window, "Down");
    const std::optional<std::string> saved = waitForValue("select Name from employee where id=3", "Marie");
    EXPECT_EQ(saved, "Marie");
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// A Use-mode result with most of its rows unread, on a link gone silent (nothing is forwarded and the
// definition sets no read timeout): closing the window ends the process with exit code 0 without
// reading the rest. Pressing Open instead gives the result up unread too; the new statement then
// needs a new link, whose connect meets the silent peer, so the recovery box comes once, the grid is
// empty and the caption keeps "Online"; closing the window then ends the process the same way.
TEST_F(ProgramTest, AnUnreadResultOnASilentLinkDoesNotHoldTheWindowOrTheProcess) {
    server().createEmployeeTable(db(), 300000);
    FaultProxy proxy(server().port());
    auto p = connectionParams(proxy.port());
    p["ResultMode"] = "Use";
    p["LoginTimeout"] = "2";
    writeFile(defs, connectionDefinitionIni(p));
    {
        SCOPED_TRACE("closing the window");
        proxy.setBlackhole(false);
        ProgramRunner runner;
        runner.start(EC_PROGRAM, env());
        const auto window = runner.waitForWindow("Online");
        ASSERT_TRUE(window) << runner.output();
        proxy.setBlackhole(true);
        runner.close(*window);
        EXPECT_EQ(runner.waitForExit(std::chrono::seconds(10)), 0) << runner.output();
    }
    {
        SCOPED_TRACE("pressing Open, then closing the window");
        proxy.setBlackhole(false);
        ProgramRunner runner;
        AccessibilityReader reader(runner);
        runner.start(EC_PROGRAM, env());
        ASSERT_EQ(reader.mainWindowCaption(), "Online") << runner.output();
        proxy.setBlackhole(true);
        ASSERT_TRUE(reader.press("Open"));
        const auto lost = reader.waitForMessageBox("employee-client", std::chrono::seconds(20));
        ASSERT_TRUE(lost) << runner.output();
        EXPECT_EQ(lost->text, "Connection Lost, now is OfflineMode");
        EXPECT_TRUE(reader.press("OK"));
        EXPECT_EQ(reader.mainWindowCaption(std::chrono::seconds(5)), "Online");
        EXPECT_FALSE(runner.waitForWindow("employee-client", std::chrono::milliseconds(300)));  // no second box
        const auto grid = reader.waitForTable("DBGrid1", std::chrono::seconds(5));
        ASSERT_TRUE(grid);
        EXPECT_TRUE(grid->rows.empty());
        const auto window = runner.waitForWindow("Online", std::chrono::seconds(5));
        ASSERT_TRUE(window);
        runner.close(*window);
        EXPECT_EQ(runner.waitForExit(std::chrono::seconds(10)), 0) << runner.output();
    }
}


// The grid's eight columns do not all fit: a click on the one cut off at the right edge, in another
// row, makes that cell current, and what is typed then goes into that column.
TEST_F(ProgramTest, AClickOnACellCutOffAtTheRightEdgeTypesIntoThatColumn) {
    server().exec(db(), "CREATE TABLE employee (id INT PRIMARY KEY, Name VARCHAR(50), Family VARCHAR(50), Age INT, "
                        "Salary INT, Department_key INT, Hired DATE, Updated DATETIME)");
    server().exec(db(), "INSERT INTO employee SELECT seq, CONCAT('Name', seq), CONCAT('Family', seq), 20 + seq, 1000 * seq, "
                        "1, '2020-09-30', '2020-09-30 23:58:59' FROM seq_1_to_20");
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const auto window = startOnline(runner, reader);
    ASSERT_TRUE(window);
    const auto app = reader.tree();
    ASSERT_TRUE(app);
    const AccessibleNode* grid = gridIn(*app);
    ASSERT_TRUE(grid);
    // Room for the vertical scroll bar at the right edge.
    const int right = grid->extents->x + grid->extents->width - 24;
    const AccessibleNode* cut = nullptr;
    int column = 0;
    for (const AccessibleNode& c : grid->children) {
        if (c.role != "table-column-header" || !c.extents) continue;
        if (c.extents->x + 8 < right && c.extents->x + c.extents->width > right) {
            cut = &c;
            break;
        }
        ++column;
    }
    ASSERT_TRUE(cut) << "no column is cut off at the right edge";
    ASSERT_TRUE(cut->name == "Age" || cut->name == "Salary" || cut->name == "Department_key") << cut->name;
    const AccessibleNode* cell = cellOf(*grid, 2, column);
    ASSERT_TRUE(cell);
    runner.clickOnScreen(cell->extents->x + 6, cell->extents->y + cell->extents->height / 2);
    for (const char* key : {"7", "7", "Down"}) runner.pressKey(*window, key);
    EXPECT_EQ(waitForValue("select " + cut->name + " from employee where id=3", "77"), "77");
    EXPECT_EQ(server().scalar(db(), "select concat_ws(',', Age, Salary, Department_key) from employee where id=3"),
              cut->name == "Age" ? "77,3000,1" : cut->name == "Salary" ? "23,77,1" : "23,3000,77");
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// At their default widths the columns show the widest values of their types whole, measured in the
// program's font on its own screen: a date, a date and time, a time, the widest INT, a DECIMAL.
TEST_F(ProgramTest, ColumnsShowTheWidestValuesOfTheirTypesWhole) {
    server().exec(db(), "CREATE TABLE employee (id INT PRIMARY KEY, Hired DATE, Updated DATETIME, Shift TIME, "
                        "Amount DECIMAL(12,2))");
    server().exec(db(), "INSERT INTO employee VALUES (-2147483648, '2020-09-30', '2020-09-30 23:58:59', '-838:59:59', "
                        "-9999999999.99)");
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    runner.start(EC_PROGRAM, env());
    ASSERT_TRUE(reader.waitForTable("DBGrid1", std::chrono::seconds(10))) << runner.output();
    const auto app = reader.tree();
    ASSERT_TRUE(app);
    const AccessibleNode* grid = gridIn(*app);
    ASSERT_TRUE(grid);
    std::vector<std::string> measure{EC_TEXT_WIDTH, "-platform", "xcb"};
    std::vector<const AccessibleNode*> cells;
    for (int c = 0; c < 5; ++c) {
        cells.push_back(cellOf(*grid, 0, c));
        ASSERT_TRUE(cells.back()) << c;
        measure.push_back(cells.back()->name);
    }
    const auto widths = runner.runTool(measure, std::chrono::seconds(20));
    ASSERT_EQ(widths.code, 0) << runner.toolLog();
    std::istringstream needed(widths.out);
    for (const AccessibleNode* cell : cells) {
        SCOPED_TRACE(cell->name);
        int width = 0;
        ASSERT_TRUE(needed >> width);
        EXPECT_GE(cell->extents->width, width);
    }
    const auto window = runner.waitForWindow("Online", std::chrono::seconds(5));
    ASSERT_TRUE(window);
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// Ctrl+C on a cell copies its text; Ctrl+V in another row's cell editor pastes it, and leaving the
// row saves it.
TEST_F(ProgramTest, CtrlCCopiesACellAndCtrlVPastesItIntoAnother) {
    server().createEmployeeTable(db(), 3);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const auto window = startOnline(runner, reader);
    ASSERT_TRUE(window);
    const auto app = reader.tree();
    ASSERT_TRUE(app);
    const AccessibleNode* grid = gridIn(*app);
    ASSERT_TRUE(grid);
    const AccessibleNode* from = cellOf(*grid, 0, 2);
    const AccessibleNode* to = cellOf(*grid, 2, 2);
    ASSERT_TRUE(from && to);
    ASSERT_EQ(from->name, "Family1");
    clickAt(runner, *from);
    runner.pressKey(*window, "ctrl+c");
    clickAt(runner, *to);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the double-click interval
    for (const char* key : {"F2", "ctrl+a", "ctrl+v", "Up"}) runner.pressKey(*window, key);
    EXPECT_EQ(waitForValue("select Family from employee where id=3", "Family1"), "Family1");
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// The window's controls keep their places and sizes when the window is made larger or smaller: the
// grid stays 465 by 233 pixels at 183, 8, as every control is anchored at its left and top.
TEST_F(ProgramTest, ResizingTheWindowMovesAndResizesNoControl) {
    server().createEmployeeTable(db(), 20);
    writeFile(defs, connectionDefinitionIni(connectionParams(server().port())));
    ProgramRunner runner;
    AccessibilityReader reader(runner);
    const auto window = startOnline(runner, reader);
    ASSERT_TRUE(window);
    for (const auto& [width, height] : {std::pair{1400, 900}, std::pair{600, 200}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        ASSERT_EQ(runner.runTool({"xdotool", "windowsize", "--sync", std::to_string(*window), std::to_string(width),
                                  std::to_string(height)}, std::chrono::seconds(10)).code, 0) << runner.toolLog();
        std::optional<AccessibleNode::Rect> frame, grid;
        for (int i = 0; i < 50 && (!frame || frame->width != width); ++i) {
            const auto app = reader.tree();
            ASSERT_TRUE(app);
            const AccessibleNode* f = app->find([](const AccessibleNode& n) { return n.name == "Online" && n.extents; });
            const AccessibleNode* g = gridIn(*app);
            ASSERT_TRUE(f && g);
            frame = f->extents;
            grid = g->extents;
            if (frame->width != width) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(frame->width, width);
        EXPECT_EQ(frame->height, height);
        EXPECT_EQ(grid->x - frame->x, 183);
        EXPECT_EQ(grid->y - frame->y, 8);
        EXPECT_EQ(grid->width, 465);
        EXPECT_EQ(grid->height, 233);
    }
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}
