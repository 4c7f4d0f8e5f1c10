// A network that silently drops every packet (a pulled cable, a VPN gone), made for real by an
// nftables rule on the loopback port of the test's proxy, and a result left unread on a silent link:
// nothing waits without a bound, and a slow but alive server is never cut.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "db_fixture.h"
#include "fault_proxy.h"
#include "packet_drop.h"

using namespace dbaccess;
using A = TDbPhysConnectionRecoverAction;

class DeadNetworkTest : public DbAccessTest {
protected:
    void viaProxy(int rows, std::map<std::string, std::string> extra = {}) {
        destroyComponents();
        proxy = std::make_unique<FaultProxy>(server().port());
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), rows);
        auto params = goodParams();
        params["Port"] = std::to_string(proxy->port());
        for (auto& [k, v] : extra) params[k] = v;
        writeDefs(params);
        makeComponents();
        connection->OnRecover = [this](TObject*, TObject*, Exception&, A& a) {
            ++recoveries;
            a = A::faOfflineAbort;
        };
    }
    std::unique_ptr<FaultProxy> proxy;
    int recoveries = 0;
};

// The next statement on a dead link, and a fetch in progress when the link dies, both end in the
// recovery (within the keepalive's bound of about 25 s) instead of TCP's many minutes.
TEST_F(DeadNetworkTest, ADeadLinkEndsInTheRecovery) {
    if (const std::string why = PacketDrop::unavailable(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        const char* resultMode;
        std::function<void()> work;
    } cases[] = {
        {"next statement", "Store", [&] { query->Open("select*from employee"); }},
        {"fetch in progress", "Use", [&] { query->FetchAll(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recoveries = 0;
        viaProxy(200000, {{"ResultMode", c.resultMode}});
        connection->Open();
        query->Open();
        ASSERT_EQ(query->RecordCount(), 50);
        PacketDrop drop(proxy->port());
        ASSERT_TRUE(drop.ok());
        EXPECT_EQ(raised(c.work).first, "EAbort");
        EXPECT_EQ(recoveries, 1);
        EXPECT_TRUE(connection->Offlined());
    }
}

// A long statement on a live server is not taken for a dead link.
TEST_F(DeadNetworkTest, ASlowButAliveServerIsNotCut) {
    viaProxy(1);
    connection->Open();
    query->Open("select sleep(32) as slept");
    EXPECT_EQ(query->FieldByName("slept").AsString(), "0");
    EXPECT_EQ(recoveries, 0);
    EXPECT_TRUE(connection->Connected());
}

// Closing a query whose Use-mode result is unread does not read the rest, also on a silent link:
// the link goes with the result, and the next statement opens a new one without any recovery.
TEST_F(DeadNetworkTest, AnUnreadResultIsLeftUnread) {
    viaProxy(400000, {{"ResultMode", "Use"}, {"ReadTimeout", "5"}});
    connection->Open();
    query->Open();
    const auto before = server().connectionIdsTo(db());
    ASSERT_EQ(before.size(), 1u);
    query->Close();  // on a live link: the session goes instead of being drained
    query->Open();
    const auto after = server().connectionIdsTo(db());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);

    proxy->setBlackhole(true);
    query->Close();  // a drain would wait for the read timeout and break the link
    proxy->setBlackhole(false);
    query->Open();
    EXPECT_EQ(query->RecordCount(), 50);
    EXPECT_EQ(recoveries, 0);
    EXPECT_TRUE(connection->Connected());
}
