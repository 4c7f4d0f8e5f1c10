// Waits on the server through the client library's non-blocking calls: a statement that waits on a
// table another session has locked ends at CmdExecTimeout as a lost connection and is stopped on the
// server, and on that server only, within the same bound; a wait given up keeps the rows already
// read; a library without the non-blocking calls still works, blocking.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "db_fixture.h"
#include "log.h"
#include "packet_drop.h"
#include "private_server.h"
#include "sleeping_session.h"

using namespace dbaccess;
using A = TDbPhysConnectionRecoverAction;
using Clock = std::chrono::steady_clock;

class ServerWaitTest : public DbAccessTest {
protected:
    // Every recovery is noted with its error code and answered as the program does.
    void countRecoveries() {
        connection->OnRecover = [this](TObject*, TObject*, Exception& e, A& a) {
            ++recoveries;
            if (auto* native = dynamic_cast<EMySQLNativeException*>(&e)) codes.push_back(native->MySQLErrorCode());
            a = A::faOfflineAbort;
        };
    }
    // The connection definition's parameters as a definition, for a link of its own.
    TDbDefinition definition() {
        TDbDefinition def;
        for (const auto& [name, value] : connectionParams()) def.set(name, value);
        return def;
    }
    int recoveries = 0;
    std::vector<unsigned> codes;
};

TEST_F(ServerWaitTest, CmdExecTimeoutEndsAWaitOnALockedTableAndStopsTheStatement) {
    openEmployee(3, {{"ResourceOptions.CmdExecTimeout", "1000"}});
    countRecoveries();
    ASSERT_EQ(query->RecordCount(), 3);
    ASSERT_TRUE(connection->phys().NonBlocking());
    server().exec(db(), "LOCK TABLES employee WRITE");
    const Clock::time_point start = Clock::now();
    const auto [cls, message] = raised([&] { query->Open("select*from employee"); });
    const auto took = Clock::now() - start;
    // What waited is gone from the server, not left waiting for the lock.
    std::optional<std::string> waiting;
    for (int i = 0; i < 100 && waiting != "0"; ++i) {
        waiting = server().scalar(
            "", "select count(*) from information_schema.processlist where db = '" + db() +
                    "' and info like 'select*from employee%'");
        if (waiting != "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server().exec(db(), "UNLOCK TABLES");
    EXPECT_EQ(cls, "EAbort") << message;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(codes, std::vector<unsigned>{2013});
    EXPECT_TRUE(connection->Offlined());
    EXPECT_EQ(waiting, "0");
    // The next statement reconnects and is bounded the same way, without cutting one that ends in time.
    query->Open("select*from employee");
    EXPECT_EQ(query->RecordCount(), 3);
    EXPECT_FALSE(connection->Offlined());
}

// A statement the server would go on with after its client has gone is stopped there by the KILL
// QUERY sent on a link of its own once CmdExecTimeout ran out: the KILL is made before the Open
// returns, while a SLEEP whose client went away runs on for about 4 s more before the server notices.
TEST_F(ServerWaitTest, CmdExecTimeoutStopsTheStatementOnTheServer) {
    openEmployee(3, {{"ResourceOptions.CmdExecTimeout", "1000"}});
    countRecoveries();
    const auto [cls, message] = raised([&] { query->Open("select sleep(30) as ec_stopped_by_kill"); });
    EXPECT_EQ(cls, "EAbort") << message;
    EXPECT_EQ(codes, std::vector<unsigned>{2013});
    std::optional<std::string> running;
    for (int i = 0; i < 40 && running != "0"; ++i) {
        running = server().scalar("", "select count(*) from information_schema.processlist where info like "
                                      "'select sleep(30) as ec_stopped_by_kill%'");
        if (running != "0") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(running, "0") << "the statement still runs on the server";
}

// Behind a proxy (HAProxy before a cluster) the KILL's fresh link may reach another server, where the
// thread id names a session of its own, of the same account. The KILL is sent only to the server the
// statement runs on: the other server's session with that id goes on with its own statement.
TEST_F(ServerWaitTest, TheKillIsNotSentToAnotherServerBehindAProxy) {
    PrivateServer first(0), second(0);
    // One account on both, as on the nodes of a cluster.
    const std::string user = "ec_twin", password = "twin-password";
    for (PrivateServer* s : {&first, &second}) {
        TestServer admin("127.0.0.1", s->port(), s->user(), s->password(), s->database());
        admin.exec("", "CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY '" + password + "'");
        admin.exec("", "GRANT ALL ON " + TestServer::quoteName(s->database()) + ".* TO '" + user + "'@'127.0.0.1'");
    }
    const auto session = [&](PrivateServer& s) {
        return std::make_unique<TestServer>("127.0.0.1", s.port(), user, password, s.database());
    };
    const auto idOf = SleepingSession::idOf;
    // Ids are handed out one after another: the first server's are put ahead of the second's, so
    // that the second reaches the id of the program's session by a few more sessions.
    const unsigned long long secondNext = idOf(*session(second));
    for (int i = 0; i < 100 && idOf(*session(first)) < secondNext + 2; ++i) {
    }
    proxy = std::make_unique<FaultProxy>(first.port());
    writeDefs(connectionParams(proxy->port(), {{"User_Name", user},
                                               {"Password", password},
                                               {"Database", first.database()},
                                               {"ResourceOptions.CmdExecTimeout", "1000"}}));
    makeComponents();
    countRecoveries();
    connection->Open();
    query->Open("select connection_id() as id");
    const unsigned long long id = std::stoull(query->FieldByName("id").AsString());
    // From now on the proxy sends new links to the second server, where a session gets that id.
    proxy->setTarget(second.port());
    SleepingSession victim([&] { return session(second); }, id, 8);
    ASSERT_TRUE(victim.ok()) << "no session with id " << id << " on the second server";
    std::vector<std::string> warnings;
    setDbLogSink({[](std::string_view, TDbLogLevel level) { return level == TDbLogLevel::Warning; },
                  [&](std::string_view, TDbLogLevel, const std::string& text) { warnings.push_back(text); }});
    const auto [cls, message] = raised([&] { query->Open("select sleep(30) as ec_meant_to_stop"); });
    setDbLogSink({});
    EXPECT_EQ(cls, "EAbort") << message;
    EXPECT_EQ(codes, std::vector<unsigned>{2013});
    EXPECT_EQ(victim.result(), "0") << "the KILL stopped a session of another server";
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("KILL QUERY") != std::string::npos && w.find("another server") != std::string::npos;
    })) << ::testing::PrintToString(warnings);
}

// On a dead network the KILL's own link waits no longer than CmdExecTimeout either: the Open ends
// after twice the 2 s timeout at most, not after the 20 s LoginTimeout of the KILL's connect.
TEST_F(ServerWaitTest, OnADeadNetworkTheKillWaitsNoLongerThanCmdExecTimeout) {
    if (const std::string why = PacketDrop::unavailable(); !why.empty()) GTEST_SKIP() << why;
    viaProxy(3, {{"ResourceOptions.CmdExecTimeout", "2000"}, {"LoginTimeout", "20"}});
    countRecoveries();
    connection->Open();
    query->Open();
    PacketDrop drop(proxy->port());
    ASSERT_TRUE(drop.ok());
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(raised([&] { query->Open("select*from employee"); }).first, "EAbort");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2000));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(codes, std::vector<unsigned>{2013});
    EXPECT_TRUE(connection->Offlined());
}

// A Use-mode fetch whose wait is given up (the hook answers as a user would) ends in the recovery
// at once, with every row read before it kept, and the link closed.
TEST_F(ServerWaitTest, AGivenUpFetchGoesOfflineWithTheRowsReadSoFar) {
    viaProxy(200000, {{"ResultMode", "Use"}});
    bool giveUp = false;
    int waits = 0;
    manager->setWaitHook({[&](const TDbWait& w) {
                              ++waits;
                              if (giveUp) return TDbWaitEnd::GivenUp;
                              pollfd p{w.socket, short((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
                              return ::poll(&p, 1, w.timeoutMs) > 0 ? TDbWaitEnd::Ready : TDbWaitEnd::TimedOut;
                          },
                          {}});
    countRecoveries();
    connection->Open();
    query->Open();
    ASSERT_EQ(query->RecordCount(), 50);
    ASSERT_EQ(proxy->connectionCount(), 1);
    proxy->setBlackhole(true);
    giveUp = true;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(raised([&] { query->FetchAll(); }).first, "EAbort");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(codes, std::vector<unsigned>{2013});
    EXPECT_TRUE(connection->Offlined());
    EXPECT_GT(query->RecordCount(), 50);
    EXPECT_LT(query->RecordCount(), 200000);
    EXPECT_GT(waits, 0);
    // The silent proxy notices the closed link once it forwards again.
    proxy->setBlackhole(false);
    for (int i = 0; i < 100 && proxy->connectionCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(proxy->connectionCount(), 0);
}

// The same link over the same library, once with its non-blocking calls and once as a library that
// lacks them: both connect, run statements and read results.
TEST_F(ServerWaitTest, ALibraryWithoutTheNonBlockingCallsStillWorksBlocking) {
    server().createEmployeeTable(db(), 3);
    const std::string library = TDbPhysMySQLDriverLink::DefaultVendorLib();
    const MySqlApi& real = loadMySqlApi(library);
    MySqlApi blocking = real;
    blocking.mysql_real_connect_start = nullptr;
    blocking.mysql_real_query_start = nullptr;
    blocking.mysql_fetch_row_start = nullptr;
    blocking.mysql_stmt_execute_start = nullptr;
    blocking.nonBlocking = false;
    ASSERT_TRUE(real.nonBlocking);
    for (const MySqlApi* api : {&real, static_cast<const MySqlApi*>(&blocking)}) {
        SCOPED_TRACE(api == &real ? "non-blocking" : "blocking");
        TDbPhysMySQLConnection link(*api);
        link.open(definition());
        EXPECT_EQ(link.NonBlocking(), api == &real);
        link.execute("UPDATE employee SET Age = Age + 1 WHERE id = 2");
        EXPECT_EQ(link.executePrepared("UPDATE employee SET Name = ? WHERE id = ?", {"Two", "2"}).affected, 1u);
        const auto row = link.queryPreparedRow("SELECT Name, Age FROM employee WHERE id = ?", {"2"});
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)[0], "Two");
        TDbPhysMySQLCommand command(link);
        TRowStore store;
        ASSERT_TRUE(command.execute("select*from employee", true, true));
        EXPECT_EQ(command.fetch(store, 10), 3u);
    }
    EXPECT_EQ(onServer("select Age from employee where id = 2"), "24");
}
