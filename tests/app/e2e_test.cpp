// The real program as a separate process on a private X server: a normal start and close, a start
// against an unreachable server, and the connection commands meeting a refused server, each with its
// boxes answered and its exit code read.
#include <gtest/gtest.h>

#include "fault_proxy.h"
#include "mariadb_fixture.h"
#include "program_runner.h"

class ProgramTest : public ServerTest {
protected:
    void SetUp() override {
        if (const std::string missing = ProgramRunner::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
        ServerTest::SetUp();
        defs = tempDir().file("DbConnectionDefs.ini");
    }
    std::map<std::string, std::string> params(int port) {
        return {{"DriverID", "MySQL"}, {"Server", "127.0.0.1"}, {"Port", std::to_string(port)},
                {"Database", db()}, {"User_Name", server().user()}, {"Password", server().password()}};
    }
    ProgramRunner::Env env() {
        return {{"DBACCESS_CONNECTION_DEFS", defs}, {"DBACCESS_DRIVER_DEFS", tempDir().file("DbDrivers.ini")}};
    }
    std::string defs;
};

TEST_F(ProgramTest, StartsOnlineAndClosesWithExitCodeZero) {
    server().createEmployeeTable(db(), 120);
    writeFile(defs, connectionDefinitionIni(params(server().port())));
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
    writeFile(defs, connectionDefinitionIni(params(unusedLoopbackPort())));
    ProgramRunner runner;
    runner.start(EC_PROGRAM, env());
    EXPECT_TRUE(runner.answer("employee-client")) << runner.output();  // "Connection Lost, now is OfflineMode"
    EXPECT_TRUE(runner.answer("Application Error")) << runner.output();
    EXPECT_EQ(runner.waitForExit(), 1) << runner.output();
    EXPECT_FALSE(runner.waitForWindow("Online", std::chrono::milliseconds(10)));
}

// Offline and back, and a server that refuses the reconnect, as the user meets them: the caption
// follows the toggle, the recovery box comes once, the caption keeps its text, and the next command
// that reaches the server brings the window online again.
TEST_F(ProgramTest, ToggleAndARefusedReconnectAsTheUserSeesThem) {
    server().createEmployeeTable(db(), 120);
    FaultProxy proxy(server().port());
    writeFile(defs, connectionDefinitionIni(params(proxy.port())));
    ProgramRunner runner;
    runner.start(EC_PROGRAM, env());
    auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    // Button centres in the window's own pixels: Offline_Online (8, 72, 153x25), Open (8, 112, 153x25).
    const auto toggle = [&] { runner.click(*window, 84, 84); };
    const auto open = [&] { runner.click(*window, 84, 124); };

    toggle();
    window = runner.waitForWindow("Offline", std::chrono::seconds(10));
    ASSERT_TRUE(window) << runner.output();
    proxy.setRefusing(true);
    open();
    EXPECT_TRUE(runner.answer("employee-client")) << runner.output();  // "Connection Lost, now is OfflineMode"
    EXPECT_TRUE(runner.waitForWindow("Offline", std::chrono::seconds(5)));
    EXPECT_FALSE(runner.waitForWindow("employee-client", std::chrono::milliseconds(300)));  // no second box
    proxy.setRefusing(false);
    open();
    window = runner.waitForWindow("Online", std::chrono::seconds(10));
    ASSERT_TRUE(window) << runner.output();
    EXPECT_FALSE(runner.waitForWindow("employee-client", std::chrono::milliseconds(300)));
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}
