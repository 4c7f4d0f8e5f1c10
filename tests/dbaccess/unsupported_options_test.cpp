// Settings accepted without effect are named at the connect, each with its name and never with a
// password's value; a definition that sets none of them makes no such warning.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "log.h"

using namespace dbaccess;

// Gathers the warnings logged under the definitions category while a test runs, by putting its own
// sink in place of the current one.
class UnsupportedSettingsTest : public DbAccessTest {
protected:
    void SetUp() override {
        DbAccessTest::SetUp();
        // The first function filters by level and the second receives the text; the category is
        // checked only in the second.
        setDbLogSink({[](std::string_view, TDbLogLevel level) { return level == TDbLogLevel::Warning; },
                      [this](std::string_view category, TDbLogLevel, const std::string& text) {
                          if (category == logcat::definitions) warnings.push_back(text);
                      }});
    }
    void TearDown() override {
        // The sink holds this fixture's address, so it is removed before the fixture goes; a later
        // log call would otherwise write to a destroyed vector.
        setDbLogSink({});
        DbAccessTest::TearDown();
    }
    std::vector<std::string> warnings;
};

TEST_F(UnsupportedSettingsTest, EachIsNamedAtTheConnect) {
    server().createEmployeeTable(db(), 1);
    connectWith();
    // The streamed part is evaluated only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    const std::string where = "connection definition [MySQL_Connection] in [" + defsPath + "]: ";
    const std::string tail = " is accepted but not supported and has no effect";
    // The warnings come at a connect, so the first connection is closed before connecting with the
    // new settings.
    connection->Close();
    connectWith({{"TinyIntFormat", "Boolean"}, {"Pooled", "True"}, {"MonitorBy", "Remote"},
                 {"NewPassword", "s3cret-new"}, {"FetchOptions.RecsMax", "10"}, {"FetchOptions.RecsSkip", "5"},
                 {"UpdateOptions.LockMode", "lmPessimistic"}, {"ResourceOptions.CmdExecMode", "amAsync"}});
    EXPECT_TRUE(connection->Connected());
    // The comparison fixes the order too, which is not the order given above: Pooled follows
    // NewPassword, and RecsSkip precedes RecsMax.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            where + "parameter [TinyIntFormat]" + tail,
                            where + "parameter [MonitorBy]" + tail,
                            where + "parameter [NewPassword]" + tail,
                            where + "parameter [Pooled]" + tail,
                            where + "option [FetchOptions.RecsSkip] = 5" + tail,
                            where + "option [FetchOptions.RecsMax] = 10" + tail,
                            where + "option [UpdateOptions.LockMode] other than lmNone" + tail,
                            where + "option [ResourceOptions.CmdExecMode] other than amBlocking" + tail,
                        }));
    for (const std::string& w : warnings) EXPECT_EQ(w.find("s3cret-new"), std::string::npos) << w;
}
