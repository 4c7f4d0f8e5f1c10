// What the program writes for an administrator, in process: quiet on a normal run, a warning with
// the cause for each failure worth one (a lost connection, a failed start, a parameter nobody reads),
// detail only when the logging rules ask for it, and never the password.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log.h"
#include "window_fixture.h"

namespace {

struct Logged {
    QtMsgType type;
    std::string category;
    std::string text;
};
std::vector<Logged>* g_logged = nullptr;

// The program's own categories; Qt's own messages (fonts, platform plugins) are not the program's.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::string category = context.category ? context.category : "";
    if (g_logged && (category.rfind("dbaccess.", 0) == 0 || category.rfind("ui.", 0) == 0))
        g_logged->push_back({type, category, text.toStdString()});
}

}  // namespace

class DiagnosticsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        g_logged = &logged;
        previousHandler_ = qInstallMessageHandler(capture);
    }
    void TearDown() override {
        qInstallMessageHandler(previousHandler_);
        g_logged = nullptr;
        QLoggingCategory::setFilterRules(QString());
        WindowTest::TearDown();
    }
    std::vector<std::string> warnings(const std::string& category) const {
        std::vector<std::string> out;
        for (const Logged& l : logged)
            if (l.type == QtWarningMsg && l.category == category) out.push_back(l.text);
        return out;
    }
    bool anyContains(const std::string& text) const {
        for (const Logged& l : logged)
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<Logged> logged;

private:
    QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(DiagnosticsTest, ANormalRunWritesNothing) {
    server().createEmployeeTable(db(), 120);
    writeDefinition(connectionParams());
    ASSERT_EQ(createWindow(), 0);
    Form1->Offline_Online->Click();
    Form1->Offline_Online->Click();
    Form1->Open->Click();
    EXPECT_TRUE(logged.empty()) << logged.front().category << ": " << logged.front().text;
}

// Each failure leaves one line with its cause, under the category of the part that met it.
TEST_F(DiagnosticsTest, FailuresAreWarnedWithTheirCause) {
    auto p = connectionParams(unusedLoopbackPort());
    p["Host"] = "db.example";
    p["User"] = "someone";
    writeDefinition(p);
    EXPECT_EQ(createWindow(), 1);

    const auto definitions = warnings("dbaccess.definitions");
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0], "connection definition [MySQL_Connection] in [" + defs +
                                  "]: parameter [Host] is not known and is ignored; did you mean [Server]?");
    EXPECT_NE(definitions[1].find("parameter [User] is not known and is ignored; did you mean [User_Name]?"),
              std::string::npos);
    const auto connection = warnings("dbaccess.connection");
    ASSERT_EQ(connection.size(), 1u);
    EXPECT_NE(connection[0].find("failed: 2002 Can't connect to server on '127.0.0.1'"), std::string::npos)
        << connection[0];
    const auto application = warnings("ui.application");
    ASSERT_EQ(application.size(), 1u);
    EXPECT_EQ(application[0].rfind("start failed: Exception EAbort in module ", 0), 0u) << application[0];

    // An established link that is lost: what revealed it, which the user is not shown.
    logged.clear();
    server().createEmployeeTable(db(), 3);
    writeDefinition(connectionParams());
    ASSERT_EQ(createWindow(), 0);
    server().killConnectionsTo(db());
    Form1->Open->Click();
    const auto lost = warnings("dbaccess.connection");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].rfind("connection lost: 20", 0), 0u) << lost[0];
}

// Error 254 is one text for three causes; the warning beside it says which one it was.
TEST_F(DiagnosticsTest, ADefinitionNotFoundSaysWhyAndAFileOthersMayReadIsWarnedAbout) {
    const std::string utf16 = std::string("\xFF\xFE[\0M\0y\0S\0Q\0L\0_\0C\0\x0A\0", 20);
    const struct {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        std::string why;
    } cases[] = {
        {"no file", std::nullopt, "does not exist"},
        {"another section", "[Other]\nDriverID=MySQL\n", "has no section [MySQL_Connection]"},
        {"a UTF-16 file", utf16, "is a binary file, not INI text (UTF-16? save it as UTF-8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        std::filesystem::remove(defs);
        if (c.content) writeFile(defs, *c.content);
        EXPECT_EQ(createWindow(), 1);
        EXPECT_EQ(warnings("dbaccess.definitions"),
                  std::vector<std::string>{"connection definition file [" + defs + "] " + c.why});
        const auto application = warnings("ui.application");
        ASSERT_EQ(application.size(), 1u);
        EXPECT_TRUE(application[0].ends_with("-254. Definition [MySQL_Connection] is not found in [" + defs + "].")) << application[0];
    }

    // Any permission for others is warned about with the command that mends it; the group's is not.
    server().createEmployeeTable(db(), 3);
    for (const auto& [mode, warned] : {std::pair{0644, true}, {0604, true}, {0640, false}, {0600, false}}) {
        SCOPED_TRACE(mode);
        logged.clear();
        writeDefinition(connectionParams());
        ASSERT_EQ(::chmod(defs.c_str(), mode), 0);
        ASSERT_EQ(createWindow(), 0);
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
        const std::vector<std::string> expected = {"connection definition file [" + defs +
                                                   "] may be read by every user of this machine (mode " + octal +
                                                   ") and holds passwords; run: chmod o-rwx '" + defs + "'"};
        EXPECT_EQ(warnings("dbaccess.definitions"), warned ? expected : std::vector<std::string>{});
    }
}

// Server=localhost is the Unix socket: the log names the socket, never a port that is not used.
TEST_F(DiagnosticsTest, ALocalConnectNamesItsSocket) {
    QLoggingCategory::setFilterRules("dbaccess.connection.debug=true");
    server().createEmployeeTable(db(), 3);
    const std::string socket = std::getenv("EC_MYSQL_SOCKET") ? std::getenv("EC_MYSQL_SOCKET") : "";
    if (socket.empty()) GTEST_SKIP() << "the server's environment names no socket";
    auto p = connectionParams();
    p["Server"] = "localhost";
    p["Socket"] = socket;
    p.erase("Port");
    writeDefinition(p);
    ASSERT_EQ(createWindow(), 0);
    EXPECT_TRUE(anyContains("connected to server [localhost] socket [" + socket + "] database [")) << logged.size();
    EXPECT_FALSE(anyContains("port ["));
}

// With the rules on, connects, statements (without their values) and timings show; the password
// shows nowhere, whatever fails.
TEST_F(DiagnosticsTest, DetailOnRequestAndNeverThePassword) {
    QLoggingCategory::setFilterRules("dbaccess.*=true\nui.*=true");
    server().createEmployeeTable(db(), 120);
    writeDefinition(connectionParams());
    ASSERT_EQ(createWindow(), 0);
    Form1->Insert->Click();
    EXPECT_TRUE(anyContains("connected to server [127.0.0.1] port [" + std::to_string(server().port()) + "]"));
    EXPECT_TRUE(anyContains("open [DbQuery1]: select*from employee"));
    EXPECT_TRUE(anyContains(
        "execute [DbQuery1]: insert into employee (Name,Family,Age,Salary,Department_key) values (?,?,?,?,?);"));
    EXPECT_FALSE(anyContains("SomeName"));
    EXPECT_TRUE(anyContains("fetched [DbQuery1]: 50 rows in "));

    auto wrong = connectionParams();
    wrong["Password"] = "Sekret-" + db();
    writeDefinition(wrong);
    EXPECT_EQ(createWindow(), 1);
    wrong["Port"] = std::to_string(unusedLoopbackPort());
    writeDefinition(wrong);
    EXPECT_EQ(createWindow(), 1);
    EXPECT_FALSE(logged.empty());
    EXPECT_FALSE(anyContains(wrong["Password"]));
    EXPECT_FALSE(anyContains(server().password()));
}

TEST(StatementLog, ShowsTheStatementWithoutItsValues) {
    struct Case {
        const char* sql;
        const char* logged;
    } cases[] = {
        {"select*from employee", "select*from employee"},
        {"update t set a='x''y', b=\"z\\\"q\" where id=42", "update t set a=??, b=? where id=?"},
        {"select `col 1`, c2 from t2 where x=-3.5e2", "select `col 1`, c2 from t2 where x=-?"},
        {"insert into t values ('unterminated", "insert into t values (?"},
    };
    for (const Case& c : cases) EXPECT_EQ(dbaccess::withoutValues(c.sql), c.logged) << c.sql;
}
