// Waits on the server through the client library's non-blocking calls: a statement that waits on a
// table another session has locked ends at CmdExecTimeout as a lost connection and is stopped on the
// server; a wait given up keeps the rows already read; a library without the non-blocking calls
// still works, blocking.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "db_fixture.h"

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
