// How a query reads its result against the real server: Store mode reads every row at open and
// leaves the connection free, holding the rows once; a read that fails at open fails the open, or
// goes through the recovery when the link is lost; compression is on only for a server elsewhere,
// unless the definition says otherwise; a long result comes whole however its bytes come in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db_fixture.h"

using namespace dbaccess;

class ResultModesTest : public DbAccessTest {
protected:
    // The cell bytes of the employee table as the server sends them, per row.
    double dataBytesPerRow() {
        const auto sum = server().scalar(db(), "select sum(length(id) + length(Name) + length(Family) + length(Age) +"
                                               " length(Salary) + length(Department_key)) / count(*) from employee");
        return std::stod(sum.value_or("0"));
    }
    std::string sessionStatus(const std::string& name) {
        TDbQuery q;
        q.setConnection(connection.get());
        q.Open("SHOW SESSION STATUS LIKE '" + name + "'");
        return q.Fields()[1]->AsString();
    }
};

TEST_F(ResultModesTest, StoreModeReadsEveryRowAtOpenAndLeavesTheConnectionFree) {
    openEmployee(1000);
    ASSERT_FALSE(query->UsesUseResult());
    EXPECT_EQ(query->RecordCount(), 50);
    EXPECT_FALSE(query->FetchComplete());

    // Another statement runs at once, and the query is not read to its end for it.
    TDbQuery other;
    other.setConnection(connection.get());
    other.Open("select count(*) from employee");
    EXPECT_EQ(other.Fields()[0]->AsString(), "1000");
    EXPECT_EQ(query->RecordCount(), 50);

    // The rest is already here: a session killed now costs no row, and no recovery is asked for.
    int recoveries = 0;
    connection->OnRecover = [&](TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction&) { ++recoveries; };
    server().killConnectionsTo(db());
    query->Next();
    EXPECT_EQ(query->RecordCount(), 50);
    query->setRecNo(51);
    EXPECT_EQ(query->RecordCount(), 100);  // still revealed a rowset at a time
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 51);
    query->Last();
    EXPECT_EQ(query->RecordCount(), 1000);
    EXPECT_EQ(query->FieldByName("Name").AsString(), "Name1000");
    query->setRecNo(777);
    EXPECT_EQ(query->FieldByName("Family").AsString(), "Family777");
    EXPECT_EQ(recoveries, 0);
}

// The rows are held once, near the size of their data, in both modes (a loose bound: it catches a
// second copy or a per-row allocation, not a few bytes).
TEST_F(ResultModesTest, RowsAreHeldOnceNearTheSizeOfTheirData) {
    for (const char* mode : {"Store", "Use"}) {
        SCOPED_TRACE(mode);
        destroyComponents();
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        openEmployee(20000, {{"ResultMode", mode}});
        query->Last();
        ASSERT_EQ(query->RecordCount(), 20000);
        const double perRow = double(query->RowBytesHeld()) / 20000;
        // Six end offsets of 2 bytes and an 8-byte record entry a row, plus slack.
        EXPECT_LT(perRow, dataBytesPerRow() + 32) << perRow << " bytes held a row";
        EXPECT_GT(perRow, dataBytesPerRow());
    }
}

// A large result let go (by opening again, or by closing) gives its memory back to the system; the
// rows read after that are the server's, whole, in both modes, also when the store is let go while
// most of a stored result is still unrevealed.
TEST_F(ResultModesTest, RowsReadAgainAfterALargeResultIsLetGoAreWhole) {
    constexpr int kRows = 150000;  // some 7 MiB held: past the size at which memory goes back
    for (const char* mode : {"Store", "Use"}) {
        SCOPED_TRACE(mode);
        destroyComponents();
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        openEmployee(kRows, {{"ResultMode", mode}});
        query->Open("select*from employee");  // let go with only the first rowset revealed
        ASSERT_EQ(query->RecordCount(), 50);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            query->Last();
            ASSERT_EQ(query->RecordCount(), kRows);
            EXPECT_EQ(query->FieldByName("Name").AsString(), "Name" + std::to_string(kRows));
            for (int recNo : {1, 50, 51, 4097, kRows / 2, kRows - 1}) {
                query->setRecNo(recNo);
                EXPECT_EQ(query->FieldByName("id").AsInteger(), recNo);
                EXPECT_EQ(query->FieldByName("Family").AsString(), "Family" + std::to_string(recNo));
            }
            if (pass == 0) query->Open("select*from employee");
        }
        query->Close();
        query->Open("select*from employee");
        EXPECT_EQ(query->RecordCount(), 50);
        query->setRecNo(50);
        EXPECT_EQ(query->FieldByName("Name").AsString(), "Name50");
    }
}

// A read that fails half-way at open fails the open with the server's error, and the connection
// stays usable; a link lost there goes through the recovery.
TEST_F(ResultModesTest, AFailingReadAtOpenFailsTheOpen) {
    openEmployee(5000);
    server().exec(db(), "CREATE FUNCTION fail_at(n INT) RETURNS INT BEGIN"
                        " IF n = 4000 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'row 4000 refused'; END IF;"
                        " RETURN n; END");
    const auto [cls, msg] = raised([&] { query->Open("select id, fail_at(id) from employee"); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_NE(msg.find("row 4000 refused"), std::string::npos) << msg;
    EXPECT_FALSE(query->Active());
    EXPECT_TRUE(connection->Connected());
    query->Open("select*from employee");
    EXPECT_EQ(query->RecordCount(), 50);
    query->Close();

    // Rows enough to leave the server's buffer, then a pause longer than the read timeout.
    server().exec(db(), "CREATE FUNCTION pause_at(n INT) RETURNS INT BEGIN"
                        " IF n = 4000 THEN DO SLEEP(3); END IF; RETURN n; END");
    auto params = goodParams();
    params["ReadTimeout"] = "1";
    writeDefs(params);
    makeComponents();
    connection->Open();
    int recoveries = 0;
    connection->OnRecover = [&](TObject*, TObject*, Exception& e, TDbPhysConnectionRecoverAction& a) {
        ++recoveries;
        EXPECT_EQ(dynamic_cast<EMySQLNativeException&>(e).Kind(), TDbCommandExceptionKind::ekServerGone);
        a = TDbPhysConnectionRecoverAction::faOfflineAbort;
    };
    EXPECT_EQ(raised([&] { query->Open("select id, Name, pause_at(id) from employee"); }).first, "EAbort");
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(connection->Offlined());
    EXPECT_FALSE(query->Active());
}

TEST_F(ResultModesTest, CompressionIsOffForThisMachineUnlessTheDefinitionSaysSo) {
    const struct {
        const char* compress;  // nullptr: no Compress line
        const char* status;
    } cases[] = {{nullptr, "OFF"}, {"True", "ON"}, {"False", "OFF"}};
    server().createEmployeeTable(db(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compress ? c.compress : "no Compress line");
        auto params = goodParams();
        if (c.compress) params["Compress"] = c.compress;
        writeDefs(params);
        makeComponents();
        connection->Open();
        EXPECT_EQ(sessionStatus("Compression"), c.status);
    }
}

TEST(LocalServer, IsThisMachineByNameAddressOrSocket) {
    for (const char* local : {"", " ", "localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1", "[::1]",
                              "::ffff:127.0.0.1", "/run/mysqld/mysqld.sock"})
        EXPECT_TRUE(isLocalServer(local)) << local;
    for (const char* remote : {"10.0.0.1", "128.0.0.1", "192.168.1.20", "db.example.com", "localhost.example.com",
                               "::2", "fe80::1", "::ffff:10.0.0.1"})
        EXPECT_FALSE(isLocalServer(remote)) << remote;
}

// A Use-mode result closed with rows unread gives up its link; the next statement makes a new one
// the way every connect does: the session set-up of the definition holds on it (StrsTrim off keeps
// CHAR blanks), and a login that now fails leaves the connection closed.
TEST_F(ResultModesTest, ALinkMadeAgainAfterAnUnreadResultIsLikeTheFirst) {
    const std::string user = ownAccount("first");
    server().exec(db(), "CREATE TABLE employee (id INT PRIMARY KEY, Code CHAR(6))");
    server().exec(db(), "INSERT INTO employee SELECT seq, 'ab' FROM seq_1_to_200");
    auto params = goodParams();
    params["User_Name"] = user;
    params["Password"] = "first";
    params["ResultMode"] = "Use";
    params["FormatOptions.StrsTrim"] = "False";
    writeDefs(params);
    makeComponents();
    query->Open();
    ASSERT_FALSE(query->FetchComplete());
    EXPECT_EQ(query->FieldByName("Code").AsString(), "ab    ");
    query->Close();
    query->Open();
    EXPECT_EQ(query->FieldByName("Code").AsString(), "ab    ");

    server().exec("", "ALTER USER " + ownAccountSql() + " IDENTIFIED BY 'second'");
    query->Close();
    const auto [cls, msg] = raised([&] { query->Open(); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL] Access denied for user '" + user + "'", 0), 0u) << msg;
    EXPECT_FALSE(connection->Connected());
    EXPECT_FALSE(connection->Offlined());
    EXPECT_FALSE(query->Active());
}

// A long result is read whole, in order, each row once, however its bytes come in: there already or
// still streaming, over TCP or the Unix socket, compressed, stored, or held up on the way. Its cells
// vary in length (up to 2 KiB), are NULL now and then, and hold DOUBLEs whose text is longer than
// their column says. A hold-up goes to the wait hook, never into a wait of the library's own.
TEST_F(ResultModesTest, ALongResultIsReadWholeInOrderHoweverItsBytesComeIn) {
    constexpr int kRows = 120000;  // some 8 MiB: far more than the socket's buffers hold
    server().exec(db(), "CREATE TABLE employee (id INT PRIMARY KEY, Txt VARCHAR(3000), Dbl DOUBLE, Num INT)");
    server().exec(db(), "INSERT INTO employee SELECT seq, IF(seq % 11 = 0, NULL, REPEAT(CHAR(65 + seq % 26), "
                        "IF(seq % 1000 = 0, 2048, seq % 97))), IF(seq % 5 = 0, -2.2250738585072014e-308 * seq, "
                        "seq / 3e0), IF(seq % 7 = 0, NULL, seq * 3) FROM seq_1_to_" + std::to_string(kRows));
    const std::string socket = server().socket();
    struct Case {
        const char* name;
        std::map<std::string, std::string> params;
        bool stall = false;
    };
    const std::vector<Case> cases = {
        {"Use over TCP", {{"ResultMode", "Use"}}},
        {"Use over the Unix socket", {{"ResultMode", "Use"}, {"Server", "localhost"}, {"Socket", socket}}},
        {"Use compressed", {{"ResultMode", "Use"}, {"Compress", "True"}}},
        {"Use held up on the way", {{"ResultMode", "Use"}}, true},
        {"Store over TCP", {{"ResultMode", "Store"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        destroyComponents();
        proxy.reset();
        if (c.stall) proxy = std::make_unique<FaultProxy>(server().port());
        writeDefs(connectionParams(proxy ? proxy->port() : 0, c.params));
        makeComponents();
        // The waits of 200 ms or more that reached the hook.
        int longWaits = 0;
        manager->setWaitHook({[&](const TDbWait& w) {
                                  const auto start = std::chrono::steady_clock::now();
                                  const bool ready = pollWait(w, w.timeoutMs) != 0;
                                  if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200))
                                      ++longWaits;
                                  return ready ? TDbWaitEnd::Ready : TDbWaitEnd::TimedOut;
                              },
                              {}});
        query->Open("select*from employee order by id");
        ASSERT_EQ(query->RecordCount(), 50);
        constexpr int kHolds = 3;
        std::thread holdUps;
        if (c.stall) {
            // The rows come in pieces smaller than a row; three times they stop for 400 ms.
            proxy->setTrickle(48);
            holdUps = std::thread([&] {
                for (int i = 0; i < kHolds; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    proxy->setBlackhole(true);
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    proxy->setBlackhole(false);
                }
                proxy->setTrickle(0);
            });
        }
        query->FetchAll();
        if (holdUps.joinable()) holdUps.join();
        ASSERT_EQ(query->RecordCount(), kRows);
        if (c.stall) {
            EXPECT_EQ(longWaits, kHolds);
        }
        int wrong = 0;
        for (int id = 1; id <= kRows && wrong < 5; ++id) {
            const size_t r = size_t(id - 1);
            const std::string txt(id % 1000 == 0 ? 2048 : id % 97, char('A' + id % 26));
            const double dbl = id % 5 == 0 ? -2.2250738585072014e-308 * id : id / 3e0;
            const bool ok = query->CellBytes(r, 0) == std::to_string(id) &&
                            (id % 11 == 0 ? query->CellIsNull(r, 1) : query->CellBytes(r, 1) == txt) &&
                            std::stod(std::string(query->CellBytes(r, 2))) == dbl &&
                            (id % 7 == 0 ? query->CellIsNull(r, 3) : query->CellBytes(r, 3) == std::to_string(id * 3));
            if (!ok) {
                ++wrong;
                ADD_FAILURE() << "record " << r << " is not row " << id << ": id " << query->CellBytes(r, 0);
            }
        }
    }
}
