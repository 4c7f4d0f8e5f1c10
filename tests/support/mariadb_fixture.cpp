// The admin side of the test server, over the client library linked directly (the product under test
// loads it with dlopen; linking it here does not change what that finds).
#include "mariadb_fixture.h"

#include <sys/stat.h>

#include <mysql.h>
#include <errmsg.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// A variable that is set but empty counts as missing.
std::string requiredEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the tests through scripts/test.sh, which starts the "
                                 "test server and exports its EC_MYSQL_* variables");
    return value;
}

long numberFromEnv(const char* name)
{
    const std::string text = requiredEnv(name);
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        // The whole text must be digits that stol used up: "3306x" stops at 4 of 5 characters and
        // falls through to the throw, as do the exceptions of stol itself.
        if (used == text.size())
            return value;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(std::string(name) + " is not a number: '" + text + "'");
}

// Client-side codes after which the session is of no more use. An error in a statement is not
// among them, so it costs no reconnect.
bool isConnectionLost(unsigned int code)
{
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONNECTION_ERROR ||
           code == CR_CONN_HOST_ERROR;
}

} // namespace

TestServer::TestServer()
    : host_(requiredEnv("EC_MYSQL_HOST")),
      socket_(requiredEnv("EC_MYSQL_SOCKET")),
      user_(requiredEnv("EC_MYSQL_USER")),
      password_(requiredEnv("EC_MYSQL_PASSWORD")),
      database_(requiredEnv("EC_MYSQL_DATABASE")),
      port_(static_cast<int>(numberFromEnv("EC_MYSQL_PORT"))),
      pid_(numberFromEnv("EC_MYSQL_PID"))
{
}

TestServer::TestServer(std::string host, int port, std::string user, std::string password, std::string database)
    : host_(std::move(host)), user_(std::move(user)), password_(std::move(password)), database_(std::move(database)),
      port_(port)
{
}

// Read when asked for: only the TLS tests need them, and a server started without TLS has none.
std::string TestServer::sslCa() const
{
    return requiredEnv("EC_MYSQL_SSL_CA");
}

std::string TestServer::otherSslCa() const
{
    return requiredEnv("EC_MYSQL_SSL_OTHER_CA");
}

TestServer::~TestServer()
{
    if (mysql_)
        mysql_close(mysql_);
}

TestServer& TestServer::instance()
{
    // Built on the first call. If the constructor throws for want of a variable, the next call
    // tries again.
    static TestServer server;
    return server;
}

// Hands out the one admin session, opening it when there is none or when run() marked it broken.
// The pointer belongs to this object and may change from call to call, so callers must not keep it
// past their lock.
st_mysql* TestServer::connection()
{
    if (mysql_ && !broken_)
        return mysql_;
    if (mysql_)
        mysql_close(mysql_);
    // Cleared before anything below can throw, or the destructor would close the same handle
    // twice. A new session has no default database, so currentDb_ must forget the old one too.
    mysql_ = nullptr;
    currentDb_.clear();
    broken_ = false;

    // mysql_init is not thread-safe until the library is initialised once.
    static std::once_flag libraryInit;
    std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });

    MYSQL* m = mysql_init(nullptr);
    if (!m)
        throw std::runtime_error("mysql_init failed");
    // Bounded waits: a test that wedges the server must not hang its set-up forever.
    const unsigned int connectTimeout = 10, ioTimeout = 300;
    // The options take effect only when set before mysql_real_connect; the timeouts are in
    // seconds.
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The null database argument matches the empty currentDb_; run() selects one when a statement
    // needs it.
    if (!mysql_real_connect(m, host_.c_str(), user_.c_str(), password_.c_str(), nullptr,
                            static_cast<unsigned int>(port_), nullptr, 0)) {
        // The message and code are copied first because mysql_close frees the handle they are read
        // from.
        const std::string error = mysql_error(m);
        const unsigned int code = mysql_errno(m);
        mysql_close(m);
        throw std::runtime_error("cannot connect to the test server at " + host_ + ":" +
                                 std::to_string(port_) + ": " + std::to_string(code) + " " + error);
    }
    // Stored only once connected, so a failed attempt leaves mysql_ null and the next call starts
    // afresh.
    mysql_ = m;
    return mysql_;
}

// The one way statements reach the server: take the lock, get a session, bring its default
// database in line with db, send, then read the result to its end. Rows are appended to `rows`;
// with null they are thrown away.
void TestServer::run(const std::string* db, const std::string& sql, SqlRows* rows)
{
    std::lock_guard lock(mutex_);
    MYSQL* m = connection();
    // Holds m by reference, so it reports on the fresh session when m is replaced below.
    auto fail = [&](const std::string& what) {
        const unsigned int code = mysql_errno(m);
        const std::string error = mysql_error(m);
        // The next call reconnects rather than failing on a session that a test killed.
        if (isConnectionLost(code))
            broken_ = true;
        throw std::runtime_error(what + " failed: " + std::to_string(code) + " " + error +
                                 "\n  in: " + sql);
    };
    // Selecting is skipped when currentDb_ already matches. currentDb_ follows only the selects
    // made here, so a USE inside `sql` would go unnoticed.
    if (db && *db != currentDb_) {
        if (db->empty()) {
            // No call unselects a database, so "none" takes a fresh session.
            mysql_close(mysql_);
            mysql_ = nullptr;
            m = connection();
        } else {
            if (mysql_select_db(m, db->c_str()) != 0)
                fail("USE " + *db);
            // Set only after the select succeeded, so a failed one is tried again by the next
            // call.
            currentDb_ = *db;
        }
    }
    if (mysql_real_query(m, sql.data(), sql.size()) != 0)
        fail("statement");
    // The result is fetched even if nobody wants the rows: the session takes no new statement
    // while one is pending. Null means either a statement without a result set, such as INSERT, or
    // a failed read; the field count tells them apart.
    MYSQL_RES* result = mysql_store_result(m);
    if (!result) {
        if (mysql_field_count(m) != 0)
            fail("reading the result");
        return;
    }
    if (rows) {
        const unsigned int columns = mysql_num_fields(result);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            // Values may hold zero bytes, so they are built by length. The lengths belong to the
            // current row and must be fetched again for the next.
            const unsigned long* lengths = mysql_fetch_lengths(result);
            SqlRow& out = rows->emplace_back();
            out.reserve(columns);
            for (unsigned int c = 0; c < columns; ++c) {
                // A null pointer is SQL NULL and becomes nullopt, which keeps it apart from an
                // empty string.
                if (row[c])
                    out.emplace_back(std::string(row[c], lengths[c]));
                else
                    out.emplace_back(std::nullopt);
            }
        }
    }
    mysql_free_result(result);
}

void TestServer::exec(const std::string& db, const std::string& sql)
{
    run(&db, sql, nullptr);
}

void TestServer::execAnywhere(const std::string& sql)
{
    run(nullptr, sql, nullptr);
}

SqlRows TestServer::query(const std::string& db, const std::string& sql)
{
    SqlRows rows;
    run(&db, sql, &rows);
    return rows;
}

std::optional<std::string> TestServer::scalar(const std::string& db, const std::string& sql)
{
    const SqlRows rows = query(db, sql);
    // No row at all is an error, while a row holding SQL NULL comes back as nullopt.
    if (rows.empty() || rows.front().empty())
        throw std::runtime_error("no value from: " + sql);
    return rows.front().front();
}

std::string TestServer::createDatabase()
{
    static std::atomic<unsigned> counter{0};
    static std::mt19937 random{std::random_device{}()};
    static std::mutex randomMutex;
    unsigned salt;
    {
        // The generator is shared by all threads and has no locking of its own.
        std::lock_guard lock(randomMutex);
        salt = random() & 0xffffffu;
    }
    std::ostringstream name;
    // std::hex comes after the counter, so only the salt is hexadecimal: pid 4321, third call and
    // salt 0xbeef give t_4321_2_beef. The salt keeps names apart when a pid is used again.
    name << "t_" << ::getpid() << '_' << counter++ << '_' << std::hex << salt;
    execAnywhere("CREATE DATABASE " + quoteName(name.str()) + " CHARACTER SET utf8mb4");
    return name.str();
}

void TestServer::dropDatabase(const std::string& db)
{
    const std::string sql = "DROP DATABASE IF EXISTS " + quoteName(db);
    // Idempotent, so a retry on a fresh session covers an admin connection lost to the test. Under a
    // heavy load the server may also fail to remove the folder (1010, errno 39) while a table's file
    // is still going: a moment later it can.
    for (int attempt = 1;; ++attempt) {
        try {
            execAnywhere(sql);
            break;
        } catch (const std::runtime_error& e) {
            const bool stillGoing = std::string_view(e.what()).find("1010 ") != std::string_view::npos;
            // Error 1010 gets ten attempts with nine pauses of 200 ms, 1.8 s in all; any other
            // error gets one retry, without a pause.
            if (attempt >= (stillGoing ? 10 : 2)) throw;
            if (stillGoing) usleep(200000);
        }
    }
    // Locked only now, because execAnywhere takes the same non-recursive mutex. Dropping the
    // selected database leaves the session with none, so a stale name here would make run() skip a
    // select it needs.
    std::lock_guard lock(mutex_);
    if (currentDb_ == db)
        currentDb_.clear();
}

void TestServer::createEmployeeTable(const std::string& db, int rows)
{
    exec(db, "CREATE TABLE employee ("
             "id INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(50), Family VARCHAR(50), "
             "Age INT, Salary INT, Department_key INT)");
    constexpr int batch = 1000;
    // One transaction spares a commit per batch. It holds across the exec calls because they share
    // the admin session and name the same db, so run() has no reason to switch sessions.
    if (rows > batch)
        exec(db, "START TRANSACTION");
    // 2500 rows go in as 1..1000, 1001..2000 and 2001..2500; with 0 rows the table stays empty.
    for (int first = 1; first <= rows; first += batch) {
        std::string sql = "INSERT INTO employee (id, Name, Family, Age, Salary, Department_key) VALUES ";
        const int last = std::min(rows, first + batch - 1);
        sql.reserve(static_cast<std::size_t>(last - first + 1) * 48 + sql.size());
        for (int i = first; i <= last; ++i) {
            const std::string n = std::to_string(i);
            if (i != first)
                sql += ',';
            // Row 41 becomes (41,'Name41','Family41',21,41000,6).
            sql += "(" + n + ",'Name" + n + "','Family" + n + "'," + std::to_string(20 + i % 40) + ',' +
                   std::to_string(1000 * (i % 500)) + ',' + std::to_string(i % 7) + ')';
        }
        exec(db, sql);
    }
    if (rows > batch)
        exec(db, "COMMIT");
}

// `condition` goes into the SQL as it stands, so callers must quote the values in it. Leaving out
// CONNECTION_ID() keeps the admin session from being killed by the callers that pass these ids on.
std::vector<std::uint64_t> TestServer::idsWhere(const std::string& condition)
{
    SqlRows rows;
    run(nullptr, "SELECT ID FROM information_schema.PROCESSLIST WHERE " + condition + " AND ID <> CONNECTION_ID()",
        &rows);
    std::vector<std::uint64_t> ids;
    for (const SqlRow& row : rows)
        ids.push_back(std::stoull(row.at(0).value()));
    return ids;
}

void TestServer::killIds(const std::vector<std::uint64_t>& ids)
{
    for (std::uint64_t id : ids)
        killConnection(id);
}

void TestServer::killConnection(std::uint64_t id)
{
    try {
        // run() puts the code between spaces, as in "failed: 1094 Unknown". The statement is
        // quoted in the same text, but an id of 1094 stands at its very end with no space after
        // it, so it cannot pass for the code.
        execAnywhere("KILL CONNECTION " + std::to_string(id));
    } catch (const std::runtime_error& e) {
        // 1094 "Unknown thread id": the session ended by itself in the meantime, which is what we want.
        if (std::string(e.what()).find(" 1094 ") == std::string::npos)
            throw;
    }
}

std::vector<std::uint64_t> TestServer::connectionIdsTo(const std::string& db)
{
    return idsWhere("DB = " + quoteString(db));
}

void TestServer::killConnections(const std::string& user)
{
    killIds(idsWhere("USER = " + quoteString(user)));
}

void TestServer::killConnectionsTo(const std::string& db)
{
    killIds(connectionIdsTo(db));
}

std::string TestServer::quoteName(const std::string& name)
{
    std::string quoted = "`";
    // A backquote inside the name is doubled, so a`b becomes `a``b`.
    for (char c : name) {
        if (c == '`')
            quoted += '`';
        quoted += c;
    }
    return quoted + '`';
}

// Escaping depends on the session's character set, so this may have to connect, and can throw. It
// takes mutex_ itself and must not be called with the lock held.
std::string TestServer::quoteString(const std::string& text)
{
    std::lock_guard lock(mutex_);
    MYSQL* m = connection();
    // Room for every byte to be escaped, plus the terminating zero: 9 bytes for the 4 of it's. The
    // resize then cuts to the length really written.
    std::string escaped(text.size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(m, escaped.data(), text.data(), text.size()));
    return "'" + escaped + "'";
}

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the X's, so the string must be modifiable.
    std::string pattern = "/tmp/ec-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, as a destructor needs.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, so that an error in flushing the last bytes shows in the stream's
    // state.
    out.close();
    // Private to this user, as the README advises for a file that holds a password.
    if (!out || ::chmod(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot write " + path);
}

int unusedLoopbackPort()
{
    // Binding port 0 makes the kernel pick a free one; the socket never listens and is closed at once.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The kernel's choice is known only by asking for the bound address; its port is in network
    // byte order.
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

std::string connectionDefinitionIni(const std::map<std::string, std::string>& params, const std::string& section)
{
    std::string text = "[" + section + "]\n";
    // Keys come out in the map's sorted order, and values are written as they are, without
    // escaping.
    for (const auto& [key, value] : params)
        text += key + "=" + value + "\n";
    return text;
}

void ServerTest::SetUp()
{
    db_ = server().createDatabase();
}

std::map<std::string, std::string> ServerTest::connectionParams(int port, const std::map<std::string, std::string>& extra)
{
    std::map<std::string, std::string> params = {{"DriverID", "MySQL"},
                                                 {"Server", "127.0.0.1"},
                                                 {"Port", std::to_string(port ? port : server().port())},
                                                 {"Database", db()},
                                                 {"User_Name", server().user()},
                                                 {"Password", server().password()}};
    // Laid over last, so a key in `extra` replaces the default of the same name.
    for (const auto& [k, v] : extra)
        params[k] = v;
    return params;
}

std::string ServerTest::ownAccount(const std::string& password)
{
    // Set before CREATE USER, since ownAccountSql reads it and TearDown must drop the account even
    // if the GRANT fails. The name follows from the database's, so a second call in one test meets
    // an existing account.
    account_ = "u" + db().substr(0, 60);
    server().exec("", "CREATE USER " + ownAccountSql() + " IDENTIFIED BY " + server().quoteString(password));
    server().exec("", "GRANT ALL ON " + TestServer::quoteName(db()) + ".* TO " + ownAccountSql());
    return account_;
}

std::string ServerTest::ownAccountSql()
{
    return server().quoteString(account_) + "@'127.0.0.1'";
}

void ServerTest::TearDown()
{
    // The account and the database have a try block each, so failing to drop one does not leave
    // the other behind. ADD_FAILURE fails the test but lets the clean-up go on.
    if (!account_.empty()) {
        try {
            server().exec("", "DROP USER IF EXISTS " + ownAccountSql());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "dropping test account " << account_ << ": " << e.what();
        }
    }
    // Empty when SetUp threw before it had a database; TearDown still runs then.
    if (db_.empty())
        return;
    try {
        server().dropDatabase(db_);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "dropping test database " << db_ << ": " << e.what();
    }
}
