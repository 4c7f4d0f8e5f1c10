// The window's connection commands and the recovery from a lost connection, in process on real
// widgets: every transition of the connection's states (connected, offline, closed) through the
// window's buttons, with faults made for real by the tests' proxy, a killed session and a changed
// password; then a fetch, a save and a silent server that meet the loss in the grid.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <functional>
#include <memory>
#include <ostream>

#include "fault_proxy.h"
#include "private_server.h"
#include "window_fixture.h"

namespace {

enum class State { Connected, Offline, Closed };
enum class Fault { None, Kill, Reset, Close, Refuse, WrongPassword, Silent };
enum class Event { Toggle, ToggleTwice, Connect, Open, Insert, Delete };

const char* name(State s) {
    switch (s) {
        case State::Connected: return "connected";
        case State::Offline: return "offline";
        case State::Closed: return "closed";
    }
    return "";
}

constexpr const char* kLost = "Message: Connection Lost, now is OfflineMode";
constexpr const char* kConnected = "Message: Connected";
constexpr const char* kDenied = "Error: [DbAccess][Phys][MySQL] Access denied for user ";

}  // namespace

class ConnectionCommandsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // An account of the test's own, so that its password can change under the program.
        account = ownAccount("good");
    }
    void TearDown() override {
        closeWindow();
        proxy.reset();
        WindowTest::TearDown();
    }
    void setPassword(const char* password) {
        server().exec("", "ALTER USER " + ownAccountSql() + " IDENTIFIED BY '" + password + "'");
    }

    // The window over a fresh table of `rows` rows, reached through a new proxy; shown, caption "Online".
    void startWindow(int rows, std::map<std::string, std::string> extra = {}) {
        closeWindow();
        dialogs.calls.clear();
        setPassword("good");
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), rows);
        proxy = std::make_unique<FaultProxy>(server().port());
        auto p = connectionParams(proxy->port());
        p["User_Name"] = account;
        p["Password"] = "good";
        for (auto& [k, v] : extra) p[k] = v;
        writeDefinition(p);
        ASSERT_EQ(createWindow(), 0) << joined();
        Form1->Show();
        QApplication::processEvents();
    }

    void reach(State state) {
        if (state == State::Connected) return;
        click(Form1->Offline_Online);
        if (state == State::Closed) {
            setPassword("wrong");
            click(Form1->Offline_Online);  // online again, the connect refused otherwise than as lost
            setPassword("good");
        }
        dialogs.calls.clear();
    }
    void make(Fault fault) {
        switch (fault) {
            case Fault::None: break;
            case Fault::Kill: server().killConnectionsTo(db()); break;
            case Fault::Reset: proxy->cutAll(FaultProxy::Cut::Reset); break;
            case Fault::Close: proxy->cutAll(FaultProxy::Cut::Close); break;
            case Fault::Refuse: proxy->setRefusing(true); break;
            case Fault::WrongPassword: setPassword("wrong"); break;
            case Fault::Silent: proxy->setBlackhole(true); break;
        }
    }
    void run(Event event) {
        switch (event) {
            case Event::Toggle: click(Form1->Offline_Online); break;
            case Event::ToggleTwice:
                click(Form1->Offline_Online);
                click(Form1->Offline_Online);
                break;
            case Event::Connect: click(Form1->bConnect); break;
            case Event::Open: click(Form1->Open); break;
            case Event::Insert: click(Form1->Insert); break;
            case Event::Delete: click(Form1->Delete); break;
        }
    }
    State state() const {
        if (Form1->DbConnection1->Connected()) return State::Connected;
        return Form1->DbConnection1->Offlined() ? State::Offline : State::Closed;
    }

    std::string account;
    std::unique_ptr<FaultProxy> proxy;
};

// Every transition of the connection's states, one case a row: where it starts, the fault made
// just before the event, and what the user has afterwards: the state, the caption, the boxes in
// order (each with the normal pointer), the rows in the grid, and what reached the table.
TEST_F(ConnectionCommandsTest, EveryTransitionLeavesTheStateCaptionBoxesAndRowsItShould) {
    struct Case {
        State from;
        Fault fault;
        Event event;
        State to;
        const char* caption;
        std::vector<std::string> boxes;  // each a prefix of the box shown at that place
        int rows;
        int sampleRows = 0;  // rows of the sample row in the table afterwards
        bool firstRowThere = true;
    } cases[] = {
        {State::Connected, Fault::None, Event::Toggle, State::Offline, "Offline", {}, 120},
        {State::Connected, Fault::None, Event::ToggleTwice, State::Connected, "Online", {}, 120},
        {State::Connected, Fault::None, Event::Connect, State::Connected, "Online", {kConnected}, 50},
        // A loss goes unnoticed until an operation reaches the server.
        {State::Connected, Fault::Kill, Event::Connect, State::Connected, "Online", {kConnected}, 50},
        {State::Connected, Fault::Kill, Event::Open, State::Offline, "Online", {kLost}, 0},
        {State::Connected, Fault::Reset, Event::Insert, State::Offline, "Online", {kLost}, 0},
        {State::Connected, Fault::Close, Event::Delete, State::Offline, "Online", {kLost}, 50},
        {State::Connected, Fault::Silent, Event::Open, State::Offline, "Online", {kLost}, 0},
        {State::Connected, Fault::Reset, Event::Toggle, State::Offline, "Offline", {}, 120},
        {State::Connected, Fault::None, Event::Insert, State::Connected, "Online", {}, 50, 1},

        {State::Offline, Fault::None, Event::Toggle, State::Connected, "Online", {}, 120},
        {State::Offline, Fault::Refuse, Event::Toggle, State::Offline, "Offline", {kLost}, 120},
        {State::Offline, Fault::WrongPassword, Event::Toggle, State::Closed, "Offline", {kDenied}, 120},
        {State::Offline, Fault::None, Event::Connect, State::Connected, "Offline", {kConnected}, 120},
        {State::Offline, Fault::Refuse, Event::Connect, State::Offline, "Offline", {kLost}, 120},
        {State::Offline, Fault::WrongPassword, Event::Connect, State::Offline, "Offline", {kDenied}, 120},
        {State::Offline, Fault::None, Event::Open, State::Connected, "Online", {}, 50},
        {State::Offline, Fault::None, Event::Insert, State::Connected, "Online", {}, 50, 1},
        {State::Offline, Fault::None, Event::Delete, State::Connected, "Online", {}, 50, 0, false},
        {State::Offline, Fault::Refuse, Event::Open, State::Offline, "Offline", {kLost}, 0},
        {State::Offline, Fault::Refuse, Event::Delete, State::Offline, "Offline", {kLost}, 120},
        {State::Offline, Fault::WrongPassword, Event::Insert, State::Closed, "Offline", {kDenied}, 0},

        {State::Closed, Fault::None, Event::Toggle, State::Offline, "Offline", {}, 120},
        {State::Closed, Fault::None, Event::Connect, State::Connected, "Offline", {kConnected}, 120},
        {State::Closed, Fault::None, Event::Open, State::Connected, "Online", {}, 50},
        {State::Closed, Fault::None, Event::Delete, State::Connected, "Online", {}, 50, 0, false},
        {State::Closed, Fault::Refuse, Event::Connect, State::Offline, "Offline", {kLost}, 120},
        {State::Closed, Fault::Refuse, Event::Insert, State::Offline, "Offline", {kLost}, 0},
        {State::Closed, Fault::WrongPassword, Event::Connect, State::Closed, "Offline", {kDenied}, 120},
        {State::Closed, Fault::WrongPassword, Event::Delete, State::Closed, "Offline", {kDenied}, 120},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n++ << " from " << name(c.from));
        // A silent server is noticed by the read timeout.
        startWindow(120, {{"ReadTimeout", "2"}});
        reach(c.from);
        ASSERT_TRUE(dialogs.calls.empty()) << joined();
        ASSERT_EQ(state(), c.from);
        make(c.fault);
        run(c.event);
        setPassword("good");

        EXPECT_EQ(name(state()), std::string(name(c.to)));
        EXPECT_EQ(Form1->Caption().toStdString(), c.caption);
        const auto shown = dialogs.texts();
        ASSERT_EQ(shown.size(), c.boxes.size()) << joined();
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].rfind(c.boxes[i], 0), 0u) << shown[i];
            EXPECT_FALSE(dialogs.calls[i].waitPointer) << shown[i];
        }
        EXPECT_EQ(gridRows(), c.rows);
        EXPECT_EQ(onServer("select count(*) from employee where Name='SomeName'"), std::to_string(c.sampleRows));
        EXPECT_EQ(onServer("select count(*) from employee where id=1"), c.firstRowThere ? "1" : "0");
        // The caption and the connection agree with what the window shows: nothing is left mid-way.
        EXPECT_FALSE(Form1->DbConnection1->Recovering());
    }
}

// A fetch that meets the loss in Use mode keeps the rows read so far: the grid shows them, they can
// be browsed offline, and the rest is not read later, not even once the connection is back.
TEST_F(ConnectionCommandsTest, ALossWhileTheGridFetchesKeepsTheRowsReadSoFar) {
    startWindow(100000, {{"ResultMode", "Use"}});
    ASSERT_EQ(gridRows(), 50);
    QTableView* view = Form1->DBGrid1->view();
    view->setFocus();
    proxy->cutAll(FaultProxy::Cut::Reset);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();

    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLost});
    EXPECT_FALSE(dialogs.calls.front().waitPointer);
    EXPECT_EQ(state(), State::Offline);
    EXPECT_EQ(Form1->Caption(), "Online");  // the interrupted work writes no caption
    const int kept = Form1->DbQuery1->RecordCount();
    EXPECT_GE(kept, 50);
    EXPECT_LT(kept, 100000);
    EXPECT_EQ(gridRows(), kept);

    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Form1->DbQuery1->RecNo(), kept);
    click(Form1->Offline_Online);
    EXPECT_EQ(state(), State::Connected);
    EXPECT_EQ(Form1->Caption(), "Online");
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Form1->DbQuery1->RecordCount(), kept);
    EXPECT_EQ(dialogs.calls.size(), 1u);
}

// A save that meets the loss keeps the row in edit mode with the user's values and sends nothing
// again by itself; the user's next save reconnects and writes the row once.
TEST_F(ConnectionCommandsTest, ASaveThatMeetsTheLossKeepsTheEditForTheNextSave) {
    startWindow(5);
    TDbQuery* q = Form1->DbQuery1;
    q->Edit();
    q->FieldByName("Name").setAsString("Changed");
    server().killConnectionsTo(db());
    QTableView* view = Form1->DBGrid1->view();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);  // leaving the row saves it

    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLost});
    EXPECT_EQ(state(), State::Offline);
    EXPECT_EQ(q->State(), dbaccess::TDataSetState::dsEdit);
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_EQ(q->FieldByName("Name").AsString(), "Changed");
    EXPECT_EQ(onServer("select Name from employee where id=1"), "Name1");

    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(state(), State::Connected);
    EXPECT_EQ(q->State(), dbaccess::TDataSetState::dsBrowse);
    EXPECT_EQ(q->RecNo(), 2);
    EXPECT_EQ(onServer("select Name from employee where id=1"), "Changed");
    EXPECT_EQ(Form1->Caption(), "Online");  // grid actions write no caption
    EXPECT_EQ(dialogs.calls.size(), 1u);
}

// The server itself stopped and started again: the next command meets the loss and goes offline;
// once the server is back, the next command reconnects by itself and the window is online again.
TEST_F(ConnectionCommandsTest, TheServerStoppedAndStartedAgain) {
    PrivateServer own(120);
    writeDefinition({{"DriverID", "MySQL"}, {"Server", "127.0.0.1"}, {"Port", std::to_string(own.port())},
                     {"Database", own.database()}, {"User_Name", own.user()}, {"Password", own.password()}});
    ASSERT_EQ(createWindow(), 0) << joined();
    Form1->Show();
    ASSERT_EQ(gridRows(), 50);

    own.halt();
    click(Form1->Open);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLost});
    EXPECT_EQ(state(), State::Offline);
    EXPECT_EQ(Form1->Caption(), "Online");
    EXPECT_EQ(gridRows(), 0);  // the query closed before it met the loss

    own.resume();
    click(Form1->Open);
    EXPECT_EQ(state(), State::Connected);
    EXPECT_EQ(Form1->Caption(), "Online");
    EXPECT_EQ(gridRows(), 50);
    EXPECT_EQ(dialogs.calls.size(), 1u);
}
