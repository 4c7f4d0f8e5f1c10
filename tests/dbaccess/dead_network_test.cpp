// A network that silently drops every packet (a pulled cable, a VPN gone), made for real by an
// nftables rule on the loopback port of the test's proxy, and a result left unread on a silent link:
// nothing waits without a bound, and a slow but alive server is never cut.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "db_fixture.h"
#include "fault_proxy.h"
#include "packet_drop.h"

using namespace dbaccess;
using A = TDbPhysConnectionRecoverAction;

class DeadNetworkTest : public DbAccessTest {
protected:
    // Over a proxy; every recovery is counted and answered as the program does.
    void viaProxyCountingRecoveries(int rows, const std::map<std::string, std::string>& extra = {}) {
        viaProxy(rows, extra);
        connection->OnRecover = [this](TObject*, TObject*, Exception&, A& a) {
            ++recoveries;
            a = A::faOfflineAbort;
        };
    }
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
        viaProxyCountingRecoveries(200000, {{"ResultMode", c.resultMode}});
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
    viaProxyCountingRecoveries(1);
    connection->Open();
    query->Open("select sleep(32) as slept");
    EXPECT_EQ(query->FieldByName("slept").AsString(), "0");
    EXPECT_EQ(recoveries, 0);
    EXPECT_TRUE(connection->Connected());
}

// Closing a query whose Use-mode result is unread does not read the rest, also on a silent link:
// the link goes with the result, and the next statement opens a new one without any recovery.
TEST_F(DeadNetworkTest, AnUnreadResultIsLeftUnread) {
    viaProxyCountingRecoveries(400000, {{"ResultMode", "Use"}, {"ReadTimeout", "5"}});
    connection->Open();
    query->Open();
    const auto before = server().connectionIdsTo(db());
    ASSERT_EQ(before.size(), 1u);
    query->Close();  // on a live link: the session goes instead of being drained
    query->Open();
    // The server notices the closed session by itself, soon; the new one is another.
    auto after = server().connectionIdsTo(db());
    for (int i = 0; i < 100 && std::count(after.begin(), after.end(), before[0]) > 0; ++i) {
        usleep(50000);
        after = server().connectionIdsTo(db());
    }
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
