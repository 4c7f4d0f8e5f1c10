// The real program as a separate process on a private X server: a normal start and close, and a
// start against an unreachable server, each with its boxes answered and its exit code read.
#include <gtest/gtest.h>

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
