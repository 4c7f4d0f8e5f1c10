// The connection's offline mode and its recovery from a lost link, against the real server through
// the tests' fault proxy: every error leaves one of the three states, bulk fetches reach the viewers
// once, each recovery answer does what it says, and nothing that changes data is sent twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "db_fixture.h"
#include "fault_proxy.h"

using namespace dbaccess;
using A = TDbPhysConnectionRecoverAction;

class OfflineTest : public DbAccessTest {
protected:
    // Every recovery is answered with `action` and counted.
    void answer(A action) {
        connection->OnRecover = [this, action](TObject*, TObject*, Exception& e, A& a) {
            ++recoveries;
            lastError = e.Message();
            a = action;
        };
    }
    std::string count(const std::string& where) {
        return server().scalar(db(), "select count(*) from employee where " + where).value_or("");
    }

    int recoveries = 0;
    std::string lastError;
};

// An error other than a lost link while the rest is read (the statement killed on the server) ends
// Offline with the connection still connected and not offline, so the next Offline works.
TEST_F(OfflineTest, AnErrorWhileReadingTheRestLeavesTheConnectionConnected) {
    viaProxy(200000, {{"ResultMode", "Use"}});
    answer(A::faOfflineAbort);
    connection->Open();
    query->Open();
    ASSERT_EQ(query->RecordCount(), 50);
    for (auto id : server().connectionIdsTo(db())) server().exec("", "KILL QUERY " + std::to_string(id));
    const auto [cls, msg] = raised([&] { connection->Offline(); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_NE(msg.find("interrupted"), std::string::npos) << msg;
    EXPECT_EQ(recoveries, 0);
    EXPECT_TRUE(connection->Connected());
    EXPECT_FALSE(connection->Offlined());
    EXPECT_TRUE(query->Active());

    connection->Offline();
    EXPECT_TRUE(connection->Offlined());
    EXPECT_FALSE(connection->Connected());
    connection->Online();
    EXPECT_TRUE(connection->Connected());
    EXPECT_FALSE(connection->Offlined());
}

// Ctrl+End, going offline and the read of the rest before another statement each fetch many rowsets;
// a viewer hears of them once.
TEST_F(OfflineTest, BulkFetchesReachTheViewersOnce) {
    struct Case {
        const char* name;
        std::function<void()> bulk;
    } cases[] = {
        {"Last", [&] { query->Last(); }},
        {"Offline", [&] { connection->Offline(); }},
        {"another statement in Use mode", [&] {
             TDbQuery other;
             other.setConnection(connection.get());
             other.Open("select count(*) from employee");
         }},
    };
    viaProxy(5000, {{"ResultMode", "Use"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (connection->Offlined()) connection->Online();
        query->Open("select*from employee");
        RecordingLink link;
        TDataSource source;
        source.setDataSet(query.get());
        link.setDataSource(&source);
        c.bulk();
        EXPECT_EQ(query->RecordCount(), 5000);
        EXPECT_EQ(link.count(TDataEvent::deRowsFetched), 1);
        link.setDataSource(nullptr);
    }
}

// An answer to the recovery event, and where it leaves the connection.
struct RecoveryCase {
    A action;
    bool autoReconnect;
    std::string raisedClass;  // "" when nothing is raised
    bool connected, offlined;
};

// The answers to a lost link met by a statement that changes data: a retry reconnects but does not
// send the statement again, since it may have reached the server before the link went.
TEST_F(OfflineTest, RecoveryAnswersOnALostWrite) {
    const RecoveryCase cases[] = {
        {A::faFail, false, "EMySQLNativeException", false, false},
        {A::faRetry, false, "EMySQLNativeException", true, false},
        {A::faCloseAbort, false, "EAbort", false, false},
        {A::faOfflineAbort, false, "EAbort", false, true},
        {A::faDefault, false, "EMySQLNativeException", false, false},
        {A::faDefault, true, "EMySQLNativeException", true, false},
    };
    viaProxy(3);
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.action) << " AutoReconnect=" << c.autoReconnect);
        if (connection->Offlined()) connection->Online();
        if (!connection->Connected()) connection->Open();
        connection->ResourceOptions().setAutoReconnect(c.autoReconnect);
        recoveries = 0;
        answer(c.action);
        query->SQL().setText("insert into employee (Name) values ('Once')");
        server().killConnectionsTo(db());
        EXPECT_EQ(raised([&] { query->ExecSQL(); }).first, c.raisedClass);
        EXPECT_EQ(recoveries, 1);
        EXPECT_EQ(connection->Connected(), c.connected);
        EXPECT_EQ(connection->Offlined(), c.offlined);
        EXPECT_EQ(count("Name='Once'"), "0");
    }
}

// A connect that cannot reach the server, by answer; a retry that finds the server back connects.
TEST_F(OfflineTest, RecoveryAnswersOnAFailedConnect) {
    const RecoveryCase cases[] = {
        {A::faFail, false, "EMySQLNativeException", false, false},
        {A::faCloseAbort, false, "EAbort", false, false},
        {A::faOfflineAbort, false, "EAbort", false, true},
        {A::faDefault, false, "EMySQLNativeException", false, false},
        {A::faRetry, false, "", true, false},
        {A::faDefault, true, "", true, false},
    };
    viaProxy(3);
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.action) << " AutoReconnect=" << c.autoReconnect);
        makeComponents();  // closed, not offline
        connection->ResourceOptions().setAutoReconnect(c.autoReconnect);
        recoveries = 0;
        proxy->setRefusing(true);
        connection->OnRecover = [&](TObject*, TObject*, Exception&, A& a) {
            ++recoveries;
            a = c.action;
            proxy->setRefusing(false);  // a retry finds the server back
        };
        EXPECT_EQ(raised([&] { connection->Open(); }).first, c.raisedClass);
        EXPECT_EQ(recoveries, 1);
        EXPECT_EQ(connection->Connected(), c.connected);
        EXPECT_EQ(connection->Offlined(), c.offlined);
        proxy->setRefusing(false);
    }
}

// While one loss is being recovered, a second one on the same connection is an ordinary error.
TEST_F(OfflineTest, ALossDuringTheRecoveryIsAnOrdinaryError) {
    viaProxy(3);
    connection->Open();
    query->Open();
    std::vector<std::string> inner;
    connection->OnRecover = [&](TObject*, TObject*, Exception&, A& a) {
        ++recoveries;
        TDbQuery other;
        other.setConnection(connection.get());
        other.SQL().setText("select 1");
        const auto [cls, msg] = raised([&] { other.Open(); });
        inner = {cls, msg};
        a = A::faOfflineAbort;
    };
    proxy->cutAll(FaultProxy::Cut::Reset);
    EXPECT_EQ(raised([&] { query->Open("select*from employee"); }).first, "EAbort");
    EXPECT_EQ(recoveries, 1);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0], "EMySQLNativeException");
    EXPECT_EQ(inner[1].rfind("[DbAccess][Phys][MySQL] ", 0), 0u) << inner[1];
    EXPECT_TRUE(connection->Offlined());
}
