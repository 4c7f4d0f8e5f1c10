// Every server operation of the window against every network or server fault, in process on real
// widgets: one table says which cells meet the loss, one per operation says what the user and the
// server have afterwards in each of the two outcomes. Each cell runs on a MariaDB of its own with its
// general log on, reached through the tests' proxy, so that what the server received is counted, and
// the server can be killed or restarted without touching other tests.
//
// The faults that take a wait (dropped packets, noticed by keepalive in about 25 s; a silent peer,
// noticed by 2 s read and connect timeouts) are the instantiation "Waiting", labelled slow.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "application.h"
#include "dialog_recorder.h"
#include "fault_proxy.h"
#include "mariadb_fixture.h"
#include "packet_drop.h"
#include "private_server.h"
#include "sleeping_session.h"
#include "unit1.h"

using dbaccess::TDataSetState;

namespace {

enum class Op {
    StartUp,            // the window's creation: the start-up connect and the first query
    Open,               // the Open button
    Fetch,              // Ctrl+End in the grid over a Use-mode result with most rows unread
    ExecSQL,            // the Insert button: the sample row by ExecSQL, then the table read again
    Save,               // a changed grid row saved by leaving it (an UPDATE)
    Insert,             // a new grid row saved by leaving it (an INSERT and the read-back)
    Delete,             // the Delete button
    Offline,            // the toggle while connected, with the rest of a Use-mode result to read first
    Online,             // the toggle while offline
    ConnectOffline,     // bConnect while offline
    ConnectConnected,   // bConnect while connected
};

enum class Fault {
    Reset,        // the proxy resets every open connection (RST)
    Close,        // the proxy closes every open connection (FIN)
    Refused,      // the proxy refuses new connections; open ones go on
    Killed,       // the server process killed (SIGKILL) and not started again
    Restarted,    // the server stopped and started again on its port
    KillSession,  // KILL of the program's session on the server
    Dropped,      // every packet to and from the proxy's port dropped
    Silent,       // the proxy forwards nothing, in either direction
    AnswerLost,   // the proxy forwards what the program sends, and nothing of what the server answers
    ExecuteLost,  // a trigger holds a change on a row lock past the read timeout; once the lock is let go
                  // the server makes the change, and its answer is lost
};
constexpr std::array kFaults = {Fault::Reset,       Fault::Close,   Fault::Refused, Fault::Killed,
                                Fault::Restarted,   Fault::KillSession, Fault::Dropped, Fault::Silent,
                                Fault::AnswerLost,  Fault::ExecuteLost};

const char* name(Fault f) {
    switch (f) {
        case Fault::Reset: return "Reset";
        case Fault::Close: return "Close";
        case Fault::Refused: return "Refused";
        case Fault::Killed: return "ServerKilled";
        case Fault::Restarted: return "ServerRestarted";
        case Fault::KillSession: return "KillSession";
        case Fault::Dropped: return "PacketsDropped";
        case Fault::Silent: return "SilentPeer";
        case Fault::AnswerLost: return "AnswerLost";
        case Fault::ExecuteLost: return "ExecuteAnswerLost";
    }
    return "";
}

// Noticed only by a timeout or by keepalive.
bool waits(Fault f) { return f == Fault::Dropped || f == Fault::Silent || f == Fault::AnswerLost; }

// L: the operation meets the loss before its statement reaches the server (or it sends none).
// A: its statement reaches the server and runs; the answer is lost. U: the fault does not touch it.
// A change from the grid is prepared first, so a lost answer is the prepare's and the change never runs;
// a trigger that holds the change on the server loses the answer to its EXECUTE instead.
enum class Meets { Loss, AnswerLost, Nothing };
constexpr Meets L = Meets::Loss, A = Meets::AnswerLost, U = Meets::Nothing;

// Which cells meet the loss. A fault on the links already open (RST, FIN, KILL, a restarted server)
// does nothing to an operation that starts by connecting; a refused connect does nothing to one that
// runs on the open link; bConnect while connected does not reach the server at all.
struct MatrixRow {
    Op op;
    std::array<Meets, kFaults.size()> cells;
};
constexpr MatrixRow kMatrix[] = {
    //                        RST FIN Refused Killed Restarted KILL Dropped Silent AnswerLost ExecuteLost
    {Op::StartUp,           {{U,  U,  L,      L,     U,        U,   L,      L,     L,         U}}},
    {Op::Open,              {{L,  L,  U,      L,     L,        L,   L,      L,     A,         U}}},
    {Op::Fetch,             {{L,  L,  U,      L,     L,        L,   L,      L,     L,         U}}},
    {Op::ExecSQL,           {{L,  L,  U,      L,     L,        L,   L,      L,     A,         A}}},
    {Op::Save,              {{L,  L,  U,      L,     L,        L,   L,      L,     L,         A}}},
    {Op::Insert,            {{L,  L,  U,      L,     L,        L,   L,      L,     L,         A}}},
    {Op::Delete,            {{L,  L,  U,      L,     L,        L,   L,      L,     L,         A}}},
    {Op::Offline,           {{L,  L,  U,      L,     L,        L,   L,      L,     L,         U}}},
    {Op::Online,            {{U,  U,  L,      L,     U,        U,   L,      L,     L,         U}}},
    {Op::ConnectOffline,    {{U,  U,  L,      L,     U,        U,   L,      L,     L,         U}}},
    {Op::ConnectConnected,  {{U,  U,  U,      U,     U,        U,   U,      U,     U,         U}}},
};

enum class State { Connected, Offline, Closed, NoWindow };

const char* name(State s) {
    switch (s) {
        case State::Connected: return "connected";
        case State::Offline: return "offline";
        case State::Closed: return "closed";
        case State::NoWindow: return "no window";
    }
    return "";
}

constexpr const char* kLost = "Message: Connection Lost, now is OfflineMode";
constexpr const char* kConnected = "Message: Connected";
constexpr const char* kAborted = "ApplicationError: Exception EAbort in module ";
// Grid rows: the rows read before the loss, at least the first rowset and fewer than the table.
constexpr int kReadSoFar = -1;

constexpr int kSmallTable = 120;
constexpr int kBigTable = 300000;

// What the user and the server have after the operation.
struct Outcome {
    std::vector<std::string> boxes;  // each a prefix of the box shown at that place
    State state;
    const char* caption;
    int rows;
    TDataSetState query;
    int sent;             // statements of the operation's kind that reached the server
    const char* onServer; // the operation's own check on the table
};

// What the server's general log is searched for: logins, statements (a statement sent as text is
// logged as Query, a prepared one as Prepare and then Execute: each counts once), or both.
enum class Logged { Connect, Statement, Anything };
struct Sends {
    Logged what;
    const char* like = "%";  // the statement's text, as a LIKE pattern
};

struct Operation {
    Op op;
    const char* name;
    int tableRows;
    bool useMode;
    Sends sends;           // the kind of statement the operation sends
    const char* check;     // one value of the table that the operation changes, or would
    Outcome loss, nothing;
};

constexpr const char* kCount = "select count(*) from employee";

const Operation kOperations[] = {
    {Op::StartUp, "StartUp", kSmallTable, false, {Logged::Connect}, kCount,
     {{kLost, kAborted}, State::NoWindow, "", 0, TDataSetState::dsInactive, 0, "120"},
     {{}, State::Connected, "Online", 50, TDataSetState::dsBrowse, 1, "120"}},
    {Op::Open, "Open", kSmallTable, false, {Logged::Statement, "select*from employee%"}, kCount,
     {{kLost}, State::Offline, "Online", 0, TDataSetState::dsInactive, 0, "120"},
     {{}, State::Connected, "Online", 50, TDataSetState::dsBrowse, 1, "120"}},
    {Op::Fetch, "Fetch", kBigTable, true, {Logged::Statement}, kCount,
     {{kLost}, State::Offline, "Online", kReadSoFar, TDataSetState::dsBrowse, 0, "300000"},
     {{}, State::Connected, "Online", kBigTable, TDataSetState::dsBrowse, 0, "300000"}},
    {Op::ExecSQL, "ExecSQL", kSmallTable, false, {Logged::Statement, "insert into employee%"},
     "select count(*) from employee where Name = 'SomeName'",
     {{kLost}, State::Offline, "Online", 0, TDataSetState::dsInactive, 0, "0"},
     {{}, State::Connected, "Online", 50, TDataSetState::dsBrowse, 1, "1"}},
    {Op::Save, "Save", kSmallTable, false, {Logged::Statement, "update%"}, "select Name from employee where id = 1",
     {{kLost}, State::Offline, "Online", 50, TDataSetState::dsEdit, 0, "Name1"},
     {{}, State::Connected, "Online", 50, TDataSetState::dsBrowse, 1, "Changed"}},
    {Op::Insert, "Insert", kSmallTable, false, {Logged::Statement, "insert%"},
     "select count(*) from employee where Name = 'Typed'",
     {{kLost}, State::Offline, "Online", 51, TDataSetState::dsInsert, 0, "0"},
     {{}, State::Connected, "Online", 51, TDataSetState::dsBrowse, 1, "1"}},
    {Op::Delete, "Delete", kSmallTable, false, {Logged::Statement, "delete%"},
     "select count(*) from employee where id = 1",
     {{kLost}, State::Offline, "Online", 50, TDataSetState::dsBrowse, 0, "1"},
     {{}, State::Connected, "Online", 50, TDataSetState::dsBrowse, 1, "0"}},
    {Op::Offline, "Offline", kBigTable, true, {Logged::Statement}, kCount,
     {{kLost}, State::Offline, "Online", kReadSoFar, TDataSetState::dsBrowse, 0, "300000"},
     {{}, State::Offline, "Offline", kBigTable, TDataSetState::dsBrowse, 0, "300000"}},
    {Op::Online, "Online", kSmallTable, false, {Logged::Connect}, kCount,
     {{kLost}, State::Offline, "Offline", kSmallTable, TDataSetState::dsBrowse, 0, "120"},
     {{}, State::Connected, "Online", kSmallTable, TDataSetState::dsBrowse, 1, "120"}},
    {Op::ConnectOffline, "ConnectWhileOffline", kSmallTable, false, {Logged::Connect}, kCount,
     {{kLost}, State::Offline, "Offline", kSmallTable, TDataSetState::dsBrowse, 0, "120"},
     {{kConnected}, State::Connected, "Offline", kSmallTable, TDataSetState::dsBrowse, 1, "120"}},
    // Never meets the loss: the server is not contacted, so nothing at all reaches it.
    {Op::ConnectConnected, "ConnectWhileConnected", kSmallTable, false, {Logged::Anything}, kCount,
     {},
     {{kConnected}, State::Connected, "Online", 50, TDataSetState::dsBrowse, 0, "120"}},
};

const Operation& operation(Op op) {
    for (const Operation& o : kOperations)
        if (o.op == op) return o;
    throw std::logic_error("no such operation");
}

struct Cell {
    Op op;
    Fault fault;
    Meets meets;
};

std::vector<Cell> cells(bool waiting) {
    std::vector<Cell> out;
    for (const MatrixRow& row : kMatrix)
        for (size_t i = 0; i < kFaults.size(); ++i)
            if (waits(kFaults[i]) == waiting) out.push_back({row.op, kFaults[i], row.cells[i]});
    return out;
}

std::string cellName(const testing::TestParamInfo<Cell>& info) {
    return std::string(operation(info.param.op).name) + "_" + name(info.param.fault);
}

// How gtest and ctest show a cell.
void PrintTo(const Cell& c, std::ostream* os) {
    const char* meets = c.meets == Meets::Loss ? "loss" : c.meets == Meets::AnswerLost ? "answer lost" : "nothing";
    *os << operation(c.op).name << " x " << name(c.fault) << ": " << meets;
}

constexpr const char* kUser = "prog";
constexpr const char* kPassword = "prog-secret";

}  // namespace

// A MariaDB of the cell's own behind the tests' proxy, the program's account on it, the table, and the
// connection definition the window reads; the window is not made yet.
class MatrixFixture : public testing::Test {
protected:
    void setUpFor(int tableRows, bool useMode, Fault fault, const std::map<std::string, std::string>& extra = {}) {
        previous_ = ui::setDialogs(&dialogs);
        defs = temp.file("DbConnectionDefs.ini");
        setenv("DBACCESS_CONNECTION_DEFS", defs.c_str(), 1);
        setenv("DBACCESS_DRIVER_DEFS", temp.file("DbDrivers.ini").c_str(), 1);

        own = std::make_unique<PrivateServer>(0);
        connectAdmin();
        // Every commit on disk at once, so that a killed server comes back with what it had.
        admin->exec("", "SET GLOBAL innodb_flush_log_at_trx_commit = 1");
        admin->exec("", std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword + "'");
        admin->exec("", std::string("GRANT ALL ON ec_test.* TO '") + kUser + "'@'127.0.0.1'");
        admin->exec("ec_test", "DROP TABLE employee");
        admin->createEmployeeTable("ec_test", tableRows);
        if (fault == Fault::ExecuteLost) holdChanges();
        logStatements();
        proxy = std::make_unique<FaultProxy>(own->port());

        std::map<std::string, std::string> p = {{"DriverID", "MySQL"}, {"Server", "127.0.0.1"},
                                                {"Port", std::to_string(proxy->port())}, {"Database", "ec_test"},
                                                {"User_Name", kUser}, {"Password", kPassword}};
        if (useMode) p["ResultMode"] = "Use";
        // A silent peer is noticed only by the timeouts; without them a read would wait for TCP.
        if (fault == Fault::Silent || fault == Fault::AnswerLost)
            p["ReadTimeout"] = p["WriteTimeout"] = p["LoginTimeout"] = "2";
        if (fault == Fault::ExecuteLost) p["ReadTimeout"] = "1";
        for (const auto& [k, v] : extra) p[k] = v;
        writeFile(defs, connectionDefinitionIni(p));
    }
    void TearDown() override {
        delete Form1;
        Form1 = nullptr;
        drop.reset();
        proxy.reset();
        admin.reset();
        own.reset();
        if (previous_) ui::setDialogs(previous_);
    }

    void connectAdmin() {
        admin.reset();
        admin.emplace("127.0.0.1", own->port(), own->user(), own->password(), own->database());
    }
    // The general log into mysql.general_log, from now on (a restarted server has it off again).
    void logStatements() {
        admin->exec("", "SET GLOBAL log_output = 'TABLE'");
        admin->exec("", "SET GLOBAL general_log = 1");
    }
    // Triggers through which every change of employee takes the lock of one row of `gate`: while
    // the admin's transaction holds it (make), a change waits past the 1 s read timeout; let go
    // (release), the change is made. A lock wait, unlike a sleep, goes on after the client has left.
    void holdChanges() {
        admin->exec("ec_test", "CREATE TABLE gate (n INT) ENGINE=InnoDB");
        admin->exec("ec_test", "INSERT INTO gate VALUES (0)");
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            admin->exec("ec_test", std::string("CREATE TRIGGER hold_") + event + " BEFORE " + event +
                                       " ON employee FOR EACH ROW UPDATE gate SET n = n + 1");
    }
    void release() {
        admin->exec("ec_test", "COMMIT");
        waitForTheServer();
    }
    // Until no statement but the admin's own runs on the server (one a trigger holds). Not by the
    // program's account: while the trigger runs, the list names the trigger's definer, the admin.
    void waitForTheServer() {
        const std::string busy = "select count(*) from information_schema.processlist"
                                 " where command in ('Query', 'Execute') and id <> connection_id()";
        for (int i = 0; i < 100 && admin->scalar("", busy).value_or("0") != "0"; ++i) QTest::qWait(100);
    }
    // Statements of the operation's kind that the program's account has sent so far.
    int sent(const Operation& op) {
        const char* types = op.sends.what == Logged::Connect     ? "'Connect'"
                            : op.sends.what == Logged::Statement ? kStatements
                                                                 : "'Connect', 'Query', 'Execute'";
        return logged(types, op.sends.like);
    }
    // What the program's account has sent so far of the general log's `types` that are `like` that.
    static constexpr const char* kStatements = "'Query', 'Execute'";
    int logged(const char* types, const char* like) {
        const std::string sql = std::string("select count(*) from mysql.general_log where user_host like '%[") +
                                kUser + "] @%' and command_type in (" + types + ") and argument like '" + like + "'";
        return std::stoi(admin->scalar("", sql).value_or("-1"));
    }

    // Rows other than id 1 (the one the changes are made on) that are no longer as the table was
    // filled, or are gone; new rows get ids past the filled ones and are checked by the operation.
    std::string othersChanged(const Operation& op) {
        const std::string rows = std::to_string(op.tableRows);
        return admin
            ->scalar("ec_test", "select " + std::to_string(op.tableRows - 1) +
                                    " - count(*) from employee where id between 2 and " + rows +
                                    " and Name = concat('Name', id) and Family = concat('Family', id)"
                                    " and Age = 20 + id % 40 and Salary = 1000 * (id % 500) and Department_key = id % 7")
            .value_or("NULL");
    }

    int start() {
        const int code = ui::runGuardedStart([] {
            ui::Application->CreateForm(Form1);
            return 0;
        });
        if (Form1) {
            Form1->Show();
            QApplication::processEvents();
        }
        return code;
    }
    void click(ui::TButton* button) {
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QApplication::processEvents();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTableView* view = Form1->DBGrid1->view();
        view->setFocus();
        QTest::keyClick(view, k, modifiers);
        QApplication::processEvents();
    }

    // Where the operation starts from.
    void prepare(Op op) {
        dbaccess::TDbQuery* q = Form1->DbQuery1;
        switch (op) {
            case Op::Online:
            case Op::ConnectOffline: click(Form1->Offline_Online); break;
            case Op::Save:
                q->Edit();
                q->FieldByName("Name").setAsString("Changed");
                break;
            case Op::Insert:
                key(Qt::Key_Insert);
                q->FieldByName("Name").setAsString("Typed");
                q->FieldByName("Family").setAsString("Typed");
                break;
            default: break;
        }
    }
    void make(Fault fault) {
        switch (fault) {
            case Fault::Reset: proxy->cutAll(FaultProxy::Cut::Reset); break;
            case Fault::Close: proxy->cutAll(FaultProxy::Cut::Close); break;
            case Fault::Refused: proxy->setRefusing(true); break;
            case Fault::Killed: own->kill(); break;
            case Fault::Restarted:
                own->halt();
                own->resume();
                connectAdmin();
                logStatements();
                break;
            case Fault::KillSession: admin->killConnections(kUser); break;
            case Fault::Dropped:
                drop.emplace(proxy->port());
                ASSERT_TRUE(drop->ok());
                break;
            case Fault::Silent: proxy->setBlackhole(true); break;
            case Fault::AnswerLost: proxy->setMute(true); break;
            case Fault::ExecuteLost:
                admin->exec("ec_test", "BEGIN");
                admin->exec("ec_test", "UPDATE gate SET n = n + 1");
                break;
        }
    }
    // Runs the operation as the user does; the start-up's exit code, 0 for the others.
    int run(Op op) {
        switch (op) {
            case Op::StartUp: return start();
            case Op::Open: click(Form1->Open); break;
            case Op::Fetch: key(Qt::Key_End, Qt::ControlModifier); break;
            case Op::ExecSQL: click(Form1->Insert); break;
            case Op::Save:
            case Op::Insert: key(Qt::Key_Down); break;
            case Op::Delete: click(Form1->Delete); break;
            case Op::Offline:
            case Op::Online: click(Form1->Offline_Online); break;
            case Op::ConnectOffline:
            case Op::ConnectConnected: click(Form1->bConnect); break;
        }
        return 0;
    }

    State state() const {
        if (!Form1) return State::NoWindow;
        if (Form1->DbConnection1->Connected()) return State::Connected;
        return Form1->DbConnection1->Offlined() ? State::Offline : State::Closed;
    }
    std::string joined() const {
        std::string out;
        for (const auto& t : dialogs.texts()) out += t + "\n";
        return out;
    }

    DialogRecorder dialogs;
    TempDir temp;
    std::string defs;
    std::unique_ptr<PrivateServer> own;
    std::optional<TestServer> admin;
    std::unique_ptr<FaultProxy> proxy;
    std::optional<PacketDrop> drop;

private:
    ui::TDialogs* previous_ = nullptr;
};

class FaultMatrixTest : public MatrixFixture, public testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        const Cell& c = GetParam();
        if (c.fault == Fault::Dropped)
            if (const std::string why = PacketDrop::unavailable(); !why.empty()) GTEST_SKIP() << why;
        setUpFor(operation(c.op).tableRows, operation(c.op).useMode, c.fault);
    }
};

// The cell's outcome: the recovery message once where the loss is met and no other box, the state
// and caption the interrupted work leaves, the rows already read kept where the query stays open,
// and on the server the operation's statement received once or not at all, never twice.
TEST_P(FaultMatrixTest, EndsAsTheRecoverySays) {
    const Cell& c = GetParam();
    const Operation& op = operation(c.op);
    // A lost answer leaves the program as any loss does, and the server with the statement's work done once.
    Outcome want = c.meets == Meets::Nothing ? op.nothing : op.loss;
    if (c.meets == Meets::AnswerLost) {
        want.sent = op.nothing.sent;
        want.onServer = op.nothing.onServer;
    }

    int before = 0;
    if (c.op != Op::StartUp) {
        ASSERT_EQ(start(), 0) << joined();
        prepare(c.op);
        ASSERT_TRUE(dialogs.calls.empty()) << joined();
        before = sent(op);
    }
    make(c.fault);
    if (HasFatalFailure()) return;
    const int exitCode = run(c.op);

    EXPECT_EQ(exitCode, want.state == State::NoWindow ? 1 : 0);
    const auto shown = dialogs.texts();
    ASSERT_EQ(shown.size(), want.boxes.size()) << joined();
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].rfind(want.boxes[i], 0), 0u) << shown[i];
        EXPECT_FALSE(dialogs.calls[i].waitPointer) << shown[i];
    }
    EXPECT_STREQ(name(state()), name(want.state));
    if (Form1) {
        EXPECT_EQ(Form1->Caption().toStdString(), want.caption);
        EXPECT_EQ(Form1->DbQuery1->State(), want.query)
            << dbaccess::dataSetStateName(Form1->DbQuery1->State());
        const int rows = Form1->DBGrid1->view()->model()->rowCount();
        if (want.rows == kReadSoFar) {
            EXPECT_GE(rows, 50);
            EXPECT_LT(rows, op.tableRows);
            EXPECT_EQ(rows, Form1->DbQuery1->RecordCount());
        } else {
            EXPECT_EQ(rows, want.rows);
        }
        EXPECT_FALSE(Form1->DbConnection1->Recovering());
    }

    if (c.fault == Fault::Killed) {
        own->resume();
        connectAdmin();
    }
    if (c.fault == Fault::ExecuteLost) release();
    EXPECT_EQ(sent(op) - before, want.sent);
    EXPECT_EQ(admin->scalar("ec_test", op.check).value_or("NULL"), want.onServer);
    EXPECT_EQ(othersChanged(op), "0") << "a row the operation is not about was changed";

    // A change whose answer was lost, tried again as the user does (a new row's question answered
    // with its default, read the table again): it is not sent a second time, and no error is shown.
    if (c.meets == Meets::AnswerLost && c.fault == Fault::ExecuteLost && c.op != Op::ExecSQL) {
        const size_t boxes = dialogs.calls.size();
        run(c.op);
        for (size_t i = boxes; i < dialogs.calls.size(); ++i)
            EXPECT_EQ(dialogs.calls[i].kind, DialogRecorder::Kind::Ask) << dialogs.texts()[i];
        EXPECT_EQ(dialogs.calls.size() - boxes, c.op == Op::Insert ? 1u : 0u) << joined();
        EXPECT_STREQ(name(state()), name(State::Connected));
        EXPECT_EQ(Form1->DbQuery1->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(sent(op) - before, want.sent);
        EXPECT_EQ(admin->scalar("ec_test", op.check).value_or("NULL"), want.onServer);
        EXPECT_EQ(othersChanged(op), "0") << "a row the operation is not about was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, testing::ValuesIn(cells(false)), cellName);
INSTANTIATE_TEST_SUITE_P(Waiting, FaultMatrixTest, testing::ValuesIn(cells(true)), cellName);

// A change whose answer was lost (a trigger holds it past the read timeout; let go, the server makes
// it), then the user goes on in the window: another row is saved, the same row is changed or deleted
// again. The table must end with each change made once, on the row shown, with no box but the loss.
namespace {

enum class Table {
    Keyed,         // the sample table, with its primary key
    TwinFetched,   // no key; row 2 a copy of row 1
    TwinUnread,    // no key; a copy of row 1 past the rows read so far
    StoredForm,    // no key, row 2 a copy of row 1, Salary a DECIMAL(10,2), a column set ON UPDATE
};

struct DoubtCell {
    const char* name;
    Table table;
    bool deleting;        // the change in doubt is the Delete button's, else a save of Name
    bool otherRowBetween; // another row is changed and saved before the row is touched again
    bool deleteAfter;     // the row is then deleted, else typed on further and saved
    const char* rowsOfOne;  // rows left that look like id 1 as filled or as changed, as "Name Family Salary"
    int updates, deletes;   // each statement of its kind the server received, in all
};

const DoubtCell kDoubtCells[] = {
    {"SaveKeyed_OtherRowSaved_TypedOn", Table::Keyed, false, true, false, "Changed Again 1000", 3, 0},
    {"DeleteKeyed_OtherRowSaved_DeletedAgain", Table::Keyed, true, true, true, "", 1, 1},
    {"DeleteTwinFetched_DeletedAgain", Table::TwinFetched, true, false, true, "Name1 Family1 1000", 0, 1},
    {"DeleteTwinUnread_OtherRowSaved_DeletedAgain", Table::TwinUnread, true, true, true, "Name1 Family1 1000", 1, 1},
    {"SaveTwin_TypedOn", Table::TwinFetched, false, false, false, "Changed Again 1000,Name1 Family1 1000", 2, 0},
    {"SaveTwin_Deleted", Table::TwinFetched, false, false, true, "Name1 Family1 1000", 1, 1},
    {"SaveStoredForm_OtherRowSaved_TypedOn", Table::StoredForm, false, true, false,
     "Changed Again 2000.00,Name1 Family1 1000.00", 3, 0},
};

std::string doubtCellName(const testing::TestParamInfo<DoubtCell>& info) { return info.param.name; }
void PrintTo(const DoubtCell& c, std::ostream* os) { *os << c.name; }

}  // namespace

class DoubtTest : public MatrixFixture, public testing::WithParamInterface<DoubtCell> {
protected:
    void SetUp() override {
        setUpFor(kSmallTable, false, Fault::ExecuteLost);
        const DoubtCell& c = GetParam();
        if (c.table == Table::Keyed) return;
        // Triggers go with the table's rebuild; the general log is on already.
        admin->exec("ec_test", "ALTER TABLE employee MODIFY id INT NOT NULL, DROP PRIMARY KEY");
        const std::string copyOfOne = "SELECT id, Name, Family, Age, Salary, Department_key FROM employee WHERE id = 1";
        if (c.table == Table::TwinUnread) {
            admin->exec("ec_test", "INSERT INTO employee " + copyOfOne);
            return;
        }
        // Row 2 a copy of row 1, in the order the table is read.
        admin->exec("ec_test", "CREATE TABLE filled AS SELECT * FROM employee");
        admin->exec("ec_test", "DELETE FROM employee");
        admin->exec("ec_test", "INSERT INTO employee SELECT * FROM filled WHERE id = 1");
        admin->exec("ec_test", "INSERT INTO employee SELECT * FROM filled WHERE id = 1");
        admin->exec("ec_test", "INSERT INTO employee SELECT * FROM filled WHERE id > 1 ORDER BY id");
        admin->exec("ec_test", "DROP TABLE filled");
        admin->exec("ec_test", "UPDATE gate SET n = 0");
        if (c.table == Table::StoredForm)
            admin->exec("ec_test", "ALTER TABLE employee MODIFY Salary DECIMAL(10,2), "
                                   "ADD Seen TIMESTAMP(6) NULL DEFAULT NULL ON UPDATE CURRENT_TIMESTAMP(6)");
    }
    void editName(int recNo, const char* name) {
        Form1->DbQuery1->setRecNo(recNo);
        Form1->DbQuery1->Edit();
        Form1->DbQuery1->FieldByName("Name").setAsString(name);
    }
};

TEST_P(DoubtTest, EachChangeIsMadeOnceOnTheRowShown) {
    const DoubtCell& c = GetParam();
    ASSERT_EQ(start(), 0) << joined();
    dbaccess::TDbQuery* q = Form1->DbQuery1;
    if (!c.deleting) {
        editName(1, "Changed");
        if (c.table == Table::StoredForm) q->FieldByName("Salary").setAsString("2000");
    }
    make(Fault::ExecuteLost);
    if (c.deleting) click(Form1->Delete);
    else key(Qt::Key_Down);
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{kLost}) << joined();
    release();

    if (c.otherRowBetween) {
        // The edit of row 1 given up in the grid; row 3's saved by leaving it.
        if (!c.deleting) key(Qt::Key_Escape);
        editName(3, "Between");
        key(Qt::Key_Down);
        q->setRecNo(1);
    }
    if (c.deleteAfter) {
        if (!c.deleting && !c.otherRowBetween) q->setRecNo(1);
        click(Form1->Delete);
    } else {
        if (q->State() != TDataSetState::dsEdit) {
            q->setRecNo(1);
            q->Edit();
        }
        q->FieldByName("Family").setAsString("Again");
        key(Qt::Key_Down);
    }
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLost}) << joined();
    EXPECT_STREQ(name(state()), name(State::Connected));
    EXPECT_EQ(q->State(), TDataSetState::dsBrowse);

    const std::string alike = admin->scalar("ec_test", "select coalesce(group_concat(concat_ws(' ', Name, Family, Salary) "
                                                       "order by Name separator ','), '') from employee where id = 1")
                                  .value_or("NULL");
    EXPECT_EQ(alike, c.rowsOfOne);
    EXPECT_EQ(logged(kStatements, "update%"), c.updates);
    EXPECT_EQ(logged(kStatements, "delete%"), c.deletes);
    EXPECT_EQ(admin->scalar("ec_test", "select count(*) from employee where id between 2 and 120 and Name <> concat('Name', id)")
                  .value_or("NULL"),
              c.otherRowBetween ? "1" : "0")
        << "a row the user did not change was changed";
}

INSTANTIATE_TEST_SUITE_P(Doubts, DoubtTest, testing::ValuesIn(kDoubtCells), doubtCellName);

// Behind a proxy that hands new links to another server (as HAProxy does when a cluster's node
// fails), the KILL that ends a save run past CmdExecTimeout does not reach the other server, where
// the thread id names a session of its own of the same account. The save is in doubt; once new links
// reach the first server again and the held change is let go, the next save finds it made.
class MovedLinkTest : public MatrixFixture {
protected:
    void SetUp() override {
        setUpFor(kSmallTable, false, Fault::ExecuteLost, {{"ReadTimeout", "30"}, {"ResourceOptions.CmdExecTimeout", "1000"}});
        other = std::make_unique<PrivateServer>(0);
        TestServer otherAdmin("127.0.0.1", other->port(), other->user(), other->password(), other->database());
        otherAdmin.exec("", std::string("CREATE USER '") + kUser + "'@'127.0.0.1' IDENTIFIED BY '" + kPassword + "'");
        otherAdmin.exec("", std::string("GRANT ALL ON ec_test.* TO '") + kUser + "'@'127.0.0.1'");
    }
    std::unique_ptr<TestServer> sessionOnOther() {
        return std::make_unique<TestServer>("127.0.0.1", other->port(), kUser, kPassword, "");
    }
    std::unique_ptr<PrivateServer> other;
};

TEST_F(MovedLinkTest, TheKillReachesOnlyTheServerTheSaveRunsOn) {
    // Ids are handed out one after another: the first server's are put ahead of the other's, so that
    // the other reaches the id of the program's session by a few more sessions.
    const unsigned long long otherNext = SleepingSession::idOf(*sessionOnOther());
    for (int i = 0; i < 100 && SleepingSession::idOf(*admin) < otherNext + 2; ++i) connectAdmin();
    ASSERT_EQ(start(), 0) << joined();
    const unsigned long long id = std::stoull(
        admin->scalar("", std::string("select id from information_schema.processlist where user = '") + kUser + "'")
            .value_or("0"));
    proxy->setTarget(other->port());
    SleepingSession victim([&] { return sessionOnOther(); }, id, 6);
    ASSERT_TRUE(victim.ok()) << "no session with id " << id << " on the other server";

    dbaccess::TDbQuery* q = Form1->DbQuery1;
    q->Edit();
    q->FieldByName("Name").setAsString("Changed");
    make(Fault::ExecuteLost);
    key(Qt::Key_Down);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLost}) << joined();
    EXPECT_EQ(victim.result(), "0") << "the KILL stopped a session of another server";
    EXPECT_EQ(q->State(), TDataSetState::dsEdit);

    proxy->setTarget(own->port());
    release();
    EXPECT_EQ(admin->scalar("ec_test", "select Name from employee where id = 1").value_or("NULL"), "Changed");
    key(Qt::Key_Down);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLost}) << joined();
    EXPECT_EQ(q->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(admin->scalar("ec_test", "select Name from employee where id = 1").value_or("NULL"), "Changed");
    EXPECT_EQ(logged(kStatements, "update%"), 1);
}
