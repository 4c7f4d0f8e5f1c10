// The tests' view of the throwaway MariaDB server that scripts/test.sh starts: its connection facts
// (from the EC_MYSQL_* variables of server.env, its TLS CAs among them), an admin connection through
// the client library for setting up and inspecting data, one database per test, and killing sessions
// to make faults for real. Also the small file helpers that tests of definition files need, a port
// where no server listens, and the ServerTest base fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct st_mysql;

using SqlRow = std::vector<std::optional<std::string>>;
using SqlRows = std::vector<SqlRow>;

class TestServer {
public:
    // Reads EC_MYSQL_HOST, _PORT, _SOCKET, _USER, _PASSWORD, _DATABASE, _PID; throws std::runtime_error
    // naming scripts/test.sh when one is missing. Connects lazily, on the first statement.
    TestServer();
    // Another server by its TCP connection facts (a PrivateServer's), with no socket path and no pid.
    TestServer(std::string host, int port, std::string user, std::string password, std::string database);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // One per test process, shared by the fixtures.
    static TestServer& instance();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& socket() const { return socket_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; } // ec_test, shared: do not change it
    long pid() const { return pid_; }
    // The CA that signed the server's certificate (EC_MYSQL_SSL_CA) and an unrelated one
    // (EC_MYSQL_SSL_OTHER_CA); each throws std::runtime_error when server.env gave none.
    std::string sslCa() const;
    std::string otherSslCa() const;

    // A new empty database with a name unique across processes (t_<pid>_<counter>_<random>).
    std::string createDatabase();
    void dropDatabase(const std::string& db);

    // Runs one statement with db as the default database (none when empty); throws std::runtime_error
    // with the server's error and the statement when it fails.
    void exec(const std::string& db, const std::string& sql);
    SqlRows query(const std::string& db, const std::string& sql);
    // The first column of the first row, e.g. for SELECT COUNT(*).
    std::optional<std::string> scalar(const std::string& db, const std::string& sql);

    // Table employee (id, Name, Family, Age, Salary, Department_key) with rows 1..rows where row i has
    // id i, Name "Name<i>", Family "Family<i>", Age 20+i%40, Salary 1000*(i%500), Department_key i%7.
    void createEmployeeTable(const std::string& db, int rows);

    // KILL from the admin connection, which never kills itself. Tests run in parallel under the same
    // account, so killConnections(user()) hits other tests too; prefer killConnectionsTo(db()).
    void killConnections(const std::string& user);
    void killConnectionsTo(const std::string& db);
    void killConnection(std::uint64_t id);
    // Session ids whose default database is db, the admin connection left out.
    std::vector<std::uint64_t> connectionIdsTo(const std::string& db);

    // Backquoted identifier and single-quoted string literal, for building admin statements.
    static std::string quoteName(const std::string& name);
    std::string quoteString(const std::string& text);

private:
    st_mysql* connection(); // requires mutex_
    // db null: the statement does not care which database is selected.
    void run(const std::string* db, const std::string& sql, SqlRows* rows);
    void execAnywhere(const std::string& sql);
    void killIds(const std::vector<std::uint64_t>& ids);
    std::vector<std::uint64_t> idsWhere(const std::string& condition);

    std::string host_, socket_, user_, password_, database_;
    int port_ = 0;
    long pid_ = 0;
    std::mutex mutex_;
    st_mysql* mysql_ = nullptr;
    std::string currentDb_;
    bool broken_ = false;
};

// A fresh directory under /tmp, removed with all it holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes text to path, replacing what was there; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& text);

// A loopback port on which nothing listens, for connecting to a server that is not there.
int unusedLoopbackPort();

// "[section]" followed by one key=value line per parameter, as a connection definition file holds.
std::string connectionDefinitionIni(const std::map<std::string, std::string>& params,
                                    const std::string& section = "MySQL_Connection");

// Each test gets a database of its own (dropped afterwards) and a temporary directory.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestServer& server() { return TestServer::instance(); }
    const std::string& db() const { return db_; }
    TempDir& tempDir() { return tempDir_; }
    // The connection definition that reaches the test's database, on `port` (0: the server's own;
    // a proxy's port puts the proxy in between), with the parameters of `extra` laid over it.
    std::map<std::string, std::string> connectionParams(int port = 0,
                                                        const std::map<std::string, std::string>& extra = {});
    // An account of the test's own at 127.0.0.1 with `password` and every right on the test's
    // database (its name is returned); dropped when the test ends.
    std::string ownAccount(const std::string& password);
    // That account as SQL names it, 'name'@'127.0.0.1'.
    std::string ownAccountSql();
    // The first value `sql` gives on the test's database, "NULL" for none.
    std::string onServer(const std::string& sql) { return server().scalar(db(), sql).value_or("NULL"); }

private:
    std::string db_;
    std::string account_;
    TempDir tempDir_;
};
