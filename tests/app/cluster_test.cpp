// The window on a MariaDB Galera cluster of three nodes, in process on real widgets: through HAProxy
// with the shipped sample's settings, the node in use killed with a pending edit and during an INSERT
// (every change then on every node exactly once, the window back online through the next node); and
// straight at the nodes with a host list, a node that has left the primary component (1047 to every
// statement) met as a lost link and passed over by the next connect. Each test starts a cluster of
// its own (tens of seconds): label slow.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "galera_cluster.h"
#include "packet_drop.h"
#include "window_fixture.h"

using namespace std::chrono_literals;
using dbaccess::TDataSetState;

namespace {

constexpr const char* kUser = "prog";
constexpr const char* kPassword = "prog-secret";
constexpr const char* kLost = "Message: Connection Lost, now is OfflineMode";
constexpr int kRows = 20;

}  // namespace

class ClusterTest : public testing::Test, protected WindowDriver {
protected:
    void SetUp() override {
        defs = temp.file("DbConnectionDefs.ini");
        setenv("DBACCESS_CONNECTION_DEFS", defs.c_str(), 1);
        setenv("DBACCESS_DRIVER_DEFS", temp.file("DbDrivers.ini").c_str(), 1);
        cluster = std::make_unique<GaleraCluster>(kRows);
        // The program's own account, so that its sessions are told apart from the tests' own.
        node(1).exec("", std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword + "'");
        node(1).exec("", std::string("GRANT ALL ON ec_test.* TO '") + kUser + "'@'127.0.0.1'");
    }
    void TearDown() override {
        closeWindow();
        for (auto& n : nodes) n.reset();
        cluster.reset();
    }

    // An admin connection to node N, made again after the node has been killed.
    TestServer& node(int n) {
        if (!nodes[n - 1])
            nodes[n - 1] = std::make_unique<TestServer>("127.0.0.1", cluster->nodePort(n), cluster->user(),
                                                        cluster->password(), cluster->database());
        return *nodes[n - 1];
    }
    void forget(int n) { nodes[n - 1].reset(); }
    // The node that holds the program's session (0: none).
    int nodeInUse(std::initializer_list<int> alive) {
        for (int n : alive)
            if (node(n).scalar("", std::string("select count(*) from information_schema.processlist where user = '") +
                                       kUser + "'") != "0")
                return n;
        return 0;
    }
    void writeDefinition(const std::string& server, int port) {
        writeFile(defs, connectionDefinitionIni({{"DriverID", "MySQL"}, {"Server", server},
                                                 {"Port", std::to_string(port)}, {"Database", "ec_test"},
                                                 {"User_Name", kUser}, {"Password", kPassword}}));
    }
    int start() {
        const int code = createWindow();
        if (Form1) {
            Form1->Show();
            QApplication::processEvents();
        }
        return code;
    }
    // A key where the user's focus is: the grid, or its open editor.
    void key(Qt::Key k) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused) {
            Form1->DBGrid1->view()->setFocus();
            focused = Form1->DBGrid1->view();
        }
        QTest::keyClick(focused, k);
        QApplication::processEvents();
    }
    // Waits up to 30 s for node N to report wsrep_ready as `value`.
    bool waitForReady(int n, const char* value) {
        for (int i = 0; i < 300; ++i) {
            const SqlRows rows = node(n).query("", "SHOW GLOBAL STATUS LIKE 'wsrep_ready'");
            if (!rows.empty() && rows[0][1] == std::optional<std::string>(value)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    TempDir temp;
    std::string defs;
    std::unique_ptr<GaleraCluster> cluster;
    std::unique_ptr<TestServer> nodes[3];
};

// Through the proxy: the node in use dies with an edit pending, then the next one dies in the middle of
// the Insert button's INSERT. Each time the user sees the loss message and nothing else, and the next
// operation, once the proxy has marked the node down, reaches the next node and does its work; every
// node, the killed ones back by IST, ends with each change exactly once.
TEST_F(ClusterTest, KillingTheNodeInUseLosesNoChangeAndDoublesNone) {
    writeDefinition("127.0.0.1", cluster->proxyPort());
    ASSERT_EQ(start(), 0) << joined();
    ASSERT_EQ(nodeInUse({1, 2, 3}), 1);

    // A name typed into the first row's editor, not yet written, when node 1 dies; the user's next
    // move saves it.
    QTableView* view = Form1->DBGrid1->view();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Right);
    for (const char* t = "Changed"; *t; ++t) QTest::keyClick(QApplication::focusWidget(), *t);
    ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
    cluster->kill(1);
    forget(1);
    ASSERT_TRUE(cluster->waitForProxyMarkDown(1, 10s));
    key(Qt::Key_Down);
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{kLost});
    EXPECT_TRUE(Form1->DbConnection1->Offlined());
    EXPECT_EQ(Form1->DbQuery1->State(), TDataSetState::dsEdit);
    key(Qt::Key_Down);
    EXPECT_EQ(dialogs.texts().size(), 1u) << joined();
    EXPECT_EQ(Form1->DbQuery1->State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(Form1->DbConnection1->Connected());
    ASSERT_EQ(nodeInUse({2, 3}), 2);

    // Node 1 back by IST, so that the cluster keeps its quorum when node 2 goes.
    cluster->rejoin(1);
    EXPECT_NE(cluster->nodeLog(1).find("IST received"), std::string::npos);

    // The INSERT waits in a trigger on the node that runs it (replicated rows fire none) while the
    // node is killed: it never commits, and the user's second press inserts the row once.
    node(2).exec("ec_test", "CREATE TRIGGER slow_insert BEFORE INSERT ON employee FOR EACH ROW SET @waited = SLEEP(3)");
    std::thread killer([&] {
        std::this_thread::sleep_for(1s);
        cluster->kill(2);
    });
    click(Form1->Insert);
    killer.join();
    forget(2);
    ASSERT_EQ(dialogs.texts(), (std::vector<std::string>{kLost, kLost}));
    EXPECT_TRUE(Form1->DbConnection1->Offlined());
    ASSERT_TRUE(cluster->waitForProxyMarkDown(2, 10s));
    node(3).exec("ec_test", "DROP TRIGGER slow_insert");
    click(Form1->Insert);
    EXPECT_EQ(dialogs.texts().size(), 2u) << joined();
    EXPECT_EQ(Form1->Caption().toStdString(), "Online");
    EXPECT_TRUE(Form1->DbConnection1->Connected());
    EXPECT_EQ(gridRows(), kRows + 1);

    cluster->rejoin(2);
    for (int n : {1, 2, 3}) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(node(n).scalar("ec_test", "select count(*) from employee"), std::to_string(kRows + 1));
        EXPECT_EQ(node(n).scalar("ec_test", "select Name from employee where id = 1"), "Changed");
        EXPECT_EQ(node(n).scalar("ec_test", "select count(*) from employee where Name = 'Changed'"), "1");
        EXPECT_EQ(node(n).scalar("ec_test", "select count(*) from employee where Name = 'SomeName'"), "1");
    }
}

// Straight at the nodes, Server listing two: node 1 cut off from the others takes logins but answers
// every statement with 1047, a connection exception. The user sees the loss message and no error box,
// the proxy's check marks the node down (a login alone would pass it), and the next Open passes over
// node 1 to node 2.
TEST_F(ClusterTest, ANodeOutsideThePrimaryComponentIsALostLinkAndTheListPassesOverIt) {
    writeDefinition("127.0.0.1:" + std::to_string(cluster->nodePort(1)) + ",127.0.0.1:" +
                        std::to_string(cluster->nodePort(2)),
                    cluster->proxyPort());
    ASSERT_EQ(start(), 0) << joined();
    ASSERT_EQ(nodeInUse({1, 2, 3}), 1);

    // Every packet of node 1's links to the other nodes dropped: they evict it, and it is left alone,
    // outside the primary component, still taking logins on its client port.
    if (const std::string why = PacketDrop::unavailable(); !why.empty()) GTEST_SKIP() << why;
    const PacketDrop cutOff(PacketDrop::Address{cluster->galeraAddress(1)});
    ASSERT_TRUE(cutOff.ok());
    ASSERT_TRUE(waitForReady(1, "OFF"));
    click(Form1->Open);
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{kLost});
    EXPECT_TRUE(Form1->DbConnection1->Offlined());
    EXPECT_TRUE(cluster->waitForProxyMarkDown(1, 10s));

    click(Form1->Open);
    EXPECT_EQ(dialogs.texts().size(), 1u) << joined();
    EXPECT_TRUE(Form1->DbConnection1->Connected());
    EXPECT_EQ(Form1->Caption().toStdString(), "Online");
    EXPECT_EQ(gridRows(), kRows);
    EXPECT_EQ(nodeInUse({2, 3}), 2);
}
