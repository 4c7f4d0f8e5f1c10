// Checks that the test support does what the other tests rely on: the proxy carries a real client
// session, its faults reach the client library as the lost-connection errors, and the table helper
// fills the rows it promises; a packet drop that its process could not lift is lifted by the next.
#include "fault_proxy.h"
#include "mariadb_fixture.h"
#include "packet_drop.h"

#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <set>

namespace {

using MysqlPtr = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// A raw client session through the proxy; nullptr with the error in code when connecting fails.
MysqlPtr connectVia(const FaultProxy& proxy, TestServer& server, unsigned int readTimeout, unsigned int* code)
{
    // The deleter closes the handle on every way out, so the error number has to be read before
    // the function returns.
    MysqlPtr m(mysql_init(nullptr), &mysql_close);
    const unsigned int connectTimeout = 5;
    // Both timeouts are in seconds and must be set before mysql_real_connect. The read timeout
    // also covers the wait for the server's greeting, so a silent proxy gives 2013 instead of
    // hanging the test.
    mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    // The numeric address keeps the client on TCP: for "localhost" the library on Unix would take
    // the socket file and bypass the proxy.
    if (!mysql_real_connect(m.get(), "127.0.0.1", server.user().c_str(), server.password().c_str(), nullptr,
                            static_cast<unsigned int>(proxy.port()), nullptr, 0)) {
        *code = mysql_errno(m.get());
        return MysqlPtr(nullptr, &mysql_close);
    }
    *code = 0;
    return m;
}

// Gives the client error number of one statement, 0 for success. The result is fetched and freed,
// since a pending one would make the next statement on m fail as out of sync.
unsigned int runQuery(MYSQL* m, const char* sql)
{
    if (mysql_query(m, sql) != 0)
        return mysql_errno(m);
    if (MYSQL_RES* result = mysql_store_result(m))
        mysql_free_result(result);
    // A null result comes both from a statement without rows, such as INSERT or USE, and from a
    // failed read; the error number tells them apart.
    return mysql_errno(m);
}

// Whether a TCP connect to the loopback port completes within a second (a cut one never does).
bool connects(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!done && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        done = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

class PacketDropTest : public ServerTest {};

// A test killed while it cut a port (a timeout, a stopped run) leaves its rule behind, which would
// cut whichever later test gets that port: the next cut that is made lifts it.
TEST_F(PacketDropTest, ACutLeftByAProcessThatIsGoneIsLiftedByTheNextCut)
{
    if (const std::string why = PacketDrop::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const FaultProxy listener(server().port()), other(server().port());
    const int port = listener.port(), otherPort = other.port();
    ASSERT_TRUE(connects(port));

    // The child cuts the port and dies without lifting the cut, as a killed test does.
    const pid_t child = ::fork();
    if (child == 0) {
        PacketDrop drop(port);
        ::_exit(drop.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(connects(port));

    {
        const PacketDrop next(otherPort);
        ASSERT_TRUE(next.ok());
        EXPECT_TRUE(connects(port));
        EXPECT_FALSE(connects(otherPort));
    }
    EXPECT_TRUE(connects(otherPort));
}

class FaultProxyTest : public ServerTest {};

TEST_F(FaultProxyTest, CutsReachTheClientAsLostConnection)
{
    struct Case {
        FaultProxy::Cut cut;
        const char* name;
    };
    for (const Case& c : {Case{FaultProxy::Cut::Reset, "reset"}, Case{FaultProxy::Cut::Close, "close"}}) {
        SCOPED_TRACE(c.name);
        // A new proxy per case starts the count at zero, so the 1 and 0 expected below belong to
        // this cut alone.
        FaultProxy proxy(server().port());
        unsigned int code = 0;
        MysqlPtr m = connectVia(proxy, server(), 10, &code);
        ASSERT_TRUE(m) << "connect through the proxy failed: " << code;
        EXPECT_EQ(runQuery(m.get(), "SELECT 1"), 0u) << mysql_error(m.get());
        EXPECT_EQ(proxy.connectionCount(), 1);

        proxy.cutAll(c.cut);
        const unsigned int lost = runQuery(m.get(), "SELECT 1");
        // 2006 is "server has gone away", 2013 "lost connection during query". Which one comes
        // depends on where the client notices the cut, so both pass and the actual number goes
        // into the test report.
        EXPECT_TRUE(lost == 2006 || lost == 2013) << "got " << lost << " " << mysql_error(m.get());
        RecordProperty(std::string("errno_after_") + c.name, static_cast<int>(lost));
        EXPECT_EQ(proxy.connectionCount(), 0);
    }
}

TEST_F(FaultProxyTest, RefusingProxyFailsNewConnectsUntilLifted)
{
    FaultProxy proxy(server().port());
    unsigned int code = 0;
    MysqlPtr open = connectVia(proxy, server(), 10, &code);
    ASSERT_TRUE(open) << code;

    proxy.setRefusing(true);
    EXPECT_FALSE(connectVia(proxy, server(), 10, &code));
    // 2002 and 2003 are failures to connect, unlike the loss of a session already made.
    EXPECT_TRUE(code == 2002 || code == 2003) << "got " << code;
    RecordProperty("errno_refused", static_cast<int>(code));
    EXPECT_EQ(runQuery(open.get(), "SELECT 1"), 0u) << "an open session outlives refusing";

    proxy.setRefusing(false);
    MysqlPtr again = connectVia(proxy, server(), 10, &code);
    ASSERT_TRUE(again) << code;
    EXPECT_EQ(runQuery(again.get(), "SELECT 1"), 0u);
    // Two accepted: open and again. The refused attempt in between does not count.
    EXPECT_EQ(proxy.acceptedCount(), 2);
}

TEST_F(FaultProxyTest, BlackholeTimesOutReadsAndThenForwardsAgain)
{
    FaultProxy proxy(server().port());
    unsigned int code = 0;
    MysqlPtr m = connectVia(proxy, server(), 1, &code);
    ASSERT_TRUE(m) << code;

    proxy.setBlackhole(true);
    const auto start = std::chrono::steady_clock::now();
    const unsigned int silent = runQuery(m.get(), "SELECT 1");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent, 2013u) << mysql_error(m.get());
    EXPECT_LT(waited, std::chrono::seconds(8));
    EXPECT_EQ(proxy.connectionCount(), 1) << "the blackhole keeps the connection";

    proxy.setBlackhole(false);
    // The library treats the timed-out session as lost, so forwarding is checked with a new one.
    MysqlPtr fresh = connectVia(proxy, server(), 10, &code);
    ASSERT_TRUE(fresh) << code;
    EXPECT_EQ(runQuery(fresh.get(), "SELECT 1"), 0u);
}

// A muted proxy lets the statement through and holds its answer: the server runs it, the client
// times out, and unmuting forwards what was held back.
TEST_F(FaultProxyTest, MuteLetsTheStatementThroughAndHoldsTheAnswer)
{
    server().exec(db(), "CREATE TABLE t (n INT)");
    FaultProxy proxy(server().port());
    unsigned int code = 0;
    MysqlPtr m = connectVia(proxy, server(), 1, &code);
    ASSERT_TRUE(m) << code;
    // USE has to come before muting, because its own answer must still get back.
    ASSERT_EQ(runQuery(m.get(), ("USE " + TestServer::quoteName(db())).c_str()), 0u);

    proxy.setMute(true);
    EXPECT_EQ(runQuery(m.get(), "INSERT INTO t VALUES (1)"), 2013u) << mysql_error(m.get());
    // Asked through server(), not the muted session. The row exists although the client got an
    // error: 2013 does not tell whether a statement ran.
    EXPECT_EQ(server().scalar(db(), "SELECT COUNT(*) FROM t"), "1");

    MysqlPtr held = connectVia(proxy, server(), 1, &code);
    EXPECT_FALSE(held) << "a new session waits for the greeting in vain";
    EXPECT_EQ(code, 2013u);
    proxy.setMute(false);
    MysqlPtr fresh = connectVia(proxy, server(), 10, &code);
    ASSERT_TRUE(fresh) << code;
    EXPECT_EQ(runQuery(fresh.get(), "SELECT 1"), 0u);
}

TEST_F(ServerTest, EmployeeTableHasTheRowsAsked)
{
    server().createEmployeeTable(db(), 1000);
    EXPECT_EQ(server().scalar(db(), "SELECT COUNT(*) FROM employee"), "1000");
    const SqlRows row = server().query(db(), "SELECT id, Name, Family, Age, Salary, Department_key "
                                             "FROM employee WHERE id = 523");
    ASSERT_EQ(row.size(), 1u);
    // Values come back as text, so the numeric columns are compared as strings too.
    const SqlRow expected{"523", "Name523", "Family523", "23", "23000", "5"};
    EXPECT_EQ(row[0], expected);
    EXPECT_THROW(server().exec(db(), "SELECT * FROM no_such_table"), std::runtime_error);
}

TEST_F(ServerTest, KillConnectionsToEndsTheSessionsOnThatDatabase)
{
    MysqlPtr m(mysql_init(nullptr), &mysql_close);
    // This session goes straight to the server and names db() as its default database, which is
    // what makes it one of the connections to be killed.
    ASSERT_TRUE(mysql_real_connect(m.get(), "127.0.0.1", server().user().c_str(), server().password().c_str(),
                                   db().c_str(), static_cast<unsigned int>(server().port()), nullptr, 0))
        << mysql_error(m.get());
    ASSERT_EQ(server().connectionIdsTo(db()).size(), 1u);

    server().killConnectionsTo(db());
    const unsigned int lost = runQuery(m.get(), "SELECT 1");
    EXPECT_TRUE(lost == 2006 || lost == 2013) << "got " << lost << " " << mysql_error(m.get());
    RecordProperty("errno_after_kill", static_cast<int>(lost));
}
