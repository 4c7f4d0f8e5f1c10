// ProgramFixture: the real program as a separate process over the test's server. The test is skipped
// where the X tools are missing; the definition files are the test's own, named to the program by
// its environment as a site would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "mariadb_fixture.h"
#include "program_runner.h"

class ProgramFixture : public ServerTest {
protected:
    void SetUp() override {
        if (const std::string missing = ProgramRunner::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
        ServerTest::SetUp();
        defs = tempDir().file("DbConnectionDefs.ini");
    }
    ProgramRunner::Env env() {
        return {{"DBACCESS_CONNECTION_DEFS", defs}, {"DBACCESS_DRIVER_DEFS", tempDir().file("DbDrivers.ini")}};
    }
    // Polls the test's database until `sql` gives `want` (about five seconds at most); the last value read.
    std::optional<std::string> waitForValue(const std::string& sql, const std::string& want) {
        std::optional<std::string> value;
        for (int i = 0; i < 100 && value != want; ++i) {
            value = server().scalar(db(), sql);
            if (value != want) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return value;
    }
    std::string defs;  // the connection definitions the program reads
};
