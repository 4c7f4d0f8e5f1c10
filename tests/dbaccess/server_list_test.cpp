// Several hosts in Server: how the list is read, and a connect over the real server that tries them
// in order, passes over the hosts that do not answer, stops at a host that refuses or where the user
// gave the wait up, checks TLS against the host it reached, and treats a list of hosts none of which
// answers as a lost link.
#include <gtest/gtest.h>

#include <chrono>

#include "db_fixture.h"
#include "server_list.h"

using namespace dbaccess;
using Params = std::map<std::string, std::string>;

TEST(ServerList, OneHostStandsAsWrittenAndAListIsSplitIntoHostsAndPorts) {
    using List = std::vector<std::pair<std::string, unsigned>>;  // port 0: the definition's Port
    const struct {
        const char* value;
        std::optional<List> hosts;
    } cases[] = {
        // Without a comma, whatever is written is the one host, as it always was.
        {"db1", List{{"db1", 0}}},
        {"", List{{"", 0}}},
        {"db1:3307", List{{"db1:3307", 0}}},
        {"::1", List{{"::1", 0}}},
        {"db1,db2:3307,db3", List{{"db1", 0}, {"db2", 3307}, {"db3", 0}}},
        {" db1 ,\tdb2:1 , db3:65535 ", List{{"db1", 0}, {"db2", 1}, {"db3", 65535}}},
        {"[::1]:3307,::1,[fe80::1]", List{{"::1", 3307}, {"::1", 0}, {"fe80::1", 0}}},
        {"127.0.0.1:03307,localhost", List{{"127.0.0.1", 3307}, {"localhost", 0}}},
        // An empty item, a port that is no port, a bracket left open: the whole value is refused.
        {"db1,", std::nullopt},
        {",db1", std::nullopt},
        {"db1,,db2", std::nullopt},
        {"db1:,db2", std::nullopt},
        {":3307,db2", std::nullopt},
        {"db1:0,db2", std::nullopt},
        {"db1:65536,db2", std::nullopt},
        {"db1:+3307,db2", std::nullopt},
        {"db1:33 07,db2", std::nullopt},
        {"db1:123456,db2", std::nullopt},
        {"[::1,db2", std::nullopt},
        {"[::1]x,db2", std::nullopt},
        {"[]:3307,db2", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseServerList(c.value);
        ASSERT_EQ(parsed.has_value(), c.hosts.has_value()) << c.value;
        if (!parsed) continue;
        List got;
        for (const ServerAddress& a : *parsed) got.emplace_back(a.host, a.port.value_or(0));
        EXPECT_EQ(got, *c.hosts) << c.value;
    }
}

class ServerListTest : public DbAccessTest {
protected:
    // Fresh components over the good definition with `change` laid over it, every recovery counted
    // and answered as the program answers it.
    void configure(const Params& change) {
        auto params = goodParams();
        for (const auto& [k, v] : change) params[k] = v;
        writeDefs(params);
        makeComponents();
        recoveries = 0;
        connection->OnRecover = [this](TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction& a) {
            ++recoveries;
            a = TDbPhysConnectionRecoverAction::faOfflineAbort;
        };
    }
    // The port the program's session reached, as the server sees it.
    std::string reachedPort() {
        query->Open("select @@port");
        return query->FieldByName("@@port").AsString();
    }
    std::string live() { return "127.0.0.1:" + std::to_string(server().port()); }
    std::string dead() { return "127.0.0.1:" + std::to_string(unusedLoopbackPort()); }
    int recoveries = 0;
};

// The first host that answers is taken, whatever comes before it: a port where nothing listens, a name
// that does not resolve; an item without a port has the definition's Port.
TEST_F(ServerListTest, TakesTheFirstHostThatAnswers) {
    const std::string port = std::to_string(server().port());
    const Params cases[] = {
        {{"Server", dead() + "," + live()}},
        {{"Server", dead() + ",no-such-host.invalid," + dead() + "," + live() + "," + dead()}},
        {{"Server", dead() + ",127.0.0.1"}, {"Port", port}},
        {{"Server", live() + "," + dead()}, {"Port", std::to_string(unusedLoopbackPort())}},
    };
    for (const Params& c : cases) {
        SCOPED_TRACE(c.at("Server"));
        configure(c);
        connection->Open();
        ASSERT_TRUE(connection->Connected());
        EXPECT_EQ(reachedPort(), port);
        EXPECT_EQ(recoveries, 0);
    }
}

// A host that answers and refuses (here the password) ends the connect with its error: the next host
// would refuse the same, and is not asked.
TEST_F(ServerListTest, AHostThatRefusesEndsTheConnectWithItsError) {
    proxy = std::make_unique<FaultProxy>(server().port());
    configure({{"Server", dead() + "," + live() + ",127.0.0.1:" + std::to_string(proxy->port())},
               {"Password", "not-the-password"}});
    const auto [className, message] = raised([&] { connection->Open(); });
    EXPECT_EQ(className, "EMySQLNativeException");
    EXPECT_NE(message.find("Access denied"), std::string::npos) << message;
    EXPECT_EQ(proxy->acceptedCount(), 0);
    EXPECT_EQ(recoveries, 0);
    EXPECT_FALSE(connection->Offlined());
}

// No host answers: a lost link, as for one host, so the recovery runs and the connection is offline.
TEST_F(ServerListTest, NoHostThatAnswersIsALostLink) {
    configure({{"Server", dead() + "," + dead() + ",no-such-host.invalid," + dead()}});
    EXPECT_EQ(raised([&] { connection->Open(); }).first, "EAbort");
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(connection->Offlined());
}

// The user's Give up ends the connect over the whole list, as over one host: the hosts after the
// silent one are not tried, not even one that would answer, and the recovery runs once.
TEST_F(ServerListTest, OneGiveUpEndsTheConnectOverTheWholeList) {
    FaultProxy silent(server().port()), alsoSilent(server().port()), answers(server().port());
    silent.setBlackhole(true);
    alsoSilent.setBlackhole(true);
    const auto at = [](const FaultProxy& p) { return "127.0.0.1:" + std::to_string(p.port()); };
    configure({{"Server", at(silent) + "," + at(alsoSilent) + "," + at(answers)}});
    int givenUp = 0;
    std::vector<std::string> waitedFor;
    // The user gives up the wait as soon as it is there, whichever host it is for.
    manager->setWaitHook({[&](const TDbWait& w) {
                              if (waitedFor.empty() || waitedFor.back() != w.server) waitedFor.push_back(w.server);
                              ++givenUp;
                              return TDbWaitEnd::GivenUp;
                          },
                          {}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { connection->Open(); }).first, "EAbort");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(givenUp, 1);
    EXPECT_EQ(waitedFor, std::vector<std::string>{at(silent)});
    EXPECT_EQ(alsoSilent.acceptedCount(), 0);
    EXPECT_EQ(answers.acceptedCount(), 0);
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(connection->Offlined());
}

// The server's certificate names 127.0.0.1 and localhost, not 127.0.0.2: the name is checked against
// the host reached, whichever place it has in the list.
TEST_F(ServerListTest, TlsChecksTheCertificateAgainstTheHostReached) {
    proxy = std::make_unique<FaultProxy>(server().port(), "127.0.0.2");
    const std::string other = "127.0.0.2:" + std::to_string(proxy->port());
    const Params tls = {{"UseSSL", "True"}, {"SSL_ca", server().sslCa()}};
    const struct {
        std::string servers;
        bool connects;
    } cases[] = {
        {"127.0.0.2:" + std::to_string(unusedLoopbackPort()) + "," + live(), true},
        {dead() + "," + other + "," + live(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.servers);
        Params params = tls;
        params["Server"] = c.servers;
        configure(params);
        if (c.connects) {
            connection->Open();
            query->Open("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
            EXPECT_NE(query->FieldByName("Value").AsString(), "");
        } else {
            const auto [className, message] = raised([&] { connection->Open(); });
            EXPECT_NE(message.find(wrongHostText()), std::string::npos) << message;
            EXPECT_FALSE(connection->Connected());
            EXPECT_EQ(recoveries, 0);
        }
    }
}

// A list that cannot be read is refused before anything is sent, naming the value; a bad Port is
// still the first one reported.
TEST_F(ServerListTest, AMalformedListIsRefusedBeforeAnythingIsSent) {
    configure({{"Server", live() + ",,db2"}});
    EXPECT_EQ(raised([&] { connection->Open(); }).second,
              "[DbAccess][Phys][MySQL]-343. Value [" + live() + ",,db2] is invalid for parameter [Server] of "
              "definition [MySQL_Connection] in [" + defsPath + "]");
    configure({{"Server", live() + ",,db2"}, {"Port", "0"}});
    EXPECT_NE(raised([&] { connection->Open(); }).second.find("is invalid for parameter [Port]"), std::string::npos);
}
