// The query data set against the real server: fetching in rowsets, result modes, fields from the
// result's metadata, navigation and states, the changes it writes, and the links that follow it.
#include <gtest/gtest.h>

#include <vector>

#include "db_fixture.h"
#include "fault_proxy.h"

using namespace dbaccess;

class QueryTest : public DbAccessTest {};

TEST_F(QueryTest, OpensWithOneRowsetAndFetchesMoreInStepsOf50) {
    openEmployee(1000);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->RecordCount(), 50);
    EXPECT_EQ(query->RecNo(), 1);
    EXPECT_TRUE(query->Bof());
    EXPECT_FALSE(query->Eof());
    EXPECT_EQ(query->FieldByName("name").AsString(), "Name1");

    query->setRecNo(50);
    EXPECT_EQ(query->RecordCount(), 50);  // the last fetched row: nothing more needed
    query->Next();
    EXPECT_EQ(query->RecordCount(), 100);
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 51);
    query->EnsureRecords(175);
    EXPECT_EQ(query->RecordCount(), 200);
    query->Last();
    EXPECT_EQ(query->RecordCount(), 1000);
    EXPECT_TRUE(query->Eof());
    EXPECT_TRUE(query->FetchComplete());
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 1000);
    query->Next();
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(query->RecNo(), 1000);
}

TEST_F(QueryTest, FieldsComeFromTheResultsMetadata) {
    server().createEmployeeTable(db(), 2);
    server().exec(db(), "ALTER TABLE employee MODIFY Name VARCHAR(50) NOT NULL");
    writeDefs(goodParams());
    makeComponents();
    query->Open();  // connects by itself
    ASSERT_EQ(query->FieldCount(), 6u);
    const char* names[] = {"id", "Name", "Family", "Age", "Salary", "Department_key"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(query->Fields()[i]->FieldName(), names[i]);
    const TField& id = query->FieldByName("id");
    EXPECT_EQ(id.DataType(), TFieldType::ftInteger);
    EXPECT_TRUE(id.IsKey());
    EXPECT_TRUE(id.AutoInc());
    EXPECT_FALSE(id.Required());
    EXPECT_EQ(query->FieldByName("Name").DataType(), TFieldType::ftString);
    EXPECT_TRUE(query->FieldByName("Name").Required());
    EXPECT_FALSE(query->FieldByName("Family").Required());
    EXPECT_FALSE(query->FieldByName("Family").IsKey());
}

TEST_F(QueryTest, TextChangesCloseAndOpenWithTextKeepsAnEqualText) {
    openEmployee(60);
    query->Next();
    query->Open("select*from employee");
    EXPECT_EQ(query->SQL().Text(), "select*from employee");
    EXPECT_EQ(query->RecNo(), 1);
    query->SQL().setText("select*from employee");  // the same text still closes
    EXPECT_FALSE(query->Active());
    query->Open("select*from employee");
    EXPECT_TRUE(query->Active());

    query->SQL().setText("insert into employee (Name,Family,Age,Salary,Department_key) values ('SomeName','SomeFamily',32,300000,1);");
    query->ExecSQL();
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->RowsAffected(), 1u);
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee where Name='SomeName'"), "1");
    EXPECT_EQ(raised([&] { query->ExecSQL(); }).first, "");  // sent again: a second sample row
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee"), "62");
}

// In Use mode another statement cannot run while rows are unread: the rest is read into the data set first.
TEST_F(QueryTest, UseModeReadsTheRestBeforeAnotherStatement) {
    openEmployee(1000, {{"ResultMode", "Use"}});
    ASSERT_TRUE(query->UsesUseResult());
    EXPECT_EQ(query->RecordCount(), 50);
    EXPECT_FALSE(query->FetchComplete());

    TDbQuery other;
    other.setConnection(connection.get());
    other.SQL().setText("select count(*) from employee");
    other.Open();
    EXPECT_EQ(other.Fields()[0]->AsString(), "1000");
    EXPECT_EQ(query->RecordCount(), 1000);
    EXPECT_TRUE(query->FetchComplete());
}

TEST_F(QueryTest, StoreAndChooseModes) {
    openEmployee(120, {{"ResultMode", "Choose"}});
    EXPECT_TRUE(query->UsesUseResult());  // fmOnDemand chooses Use
    query->Close();
    query->FetchOptions().setMode(TDbFetchMode::fmAll);
    query->Open();
    EXPECT_FALSE(query->UsesUseResult());
    EXPECT_EQ(query->RecordCount(), 120);  // fmAll reads everything at open
}

TEST_F(QueryTest, EditingStatesAndWhatReachesTheServer) {
    openEmployee(3);
    RecordingLink link;
    TDataSource source;
    source.setDataSet(query.get());
    link.setDataSource(&source);

    // Edit and cancel: nothing is sent, the value comes back.
    ASSERT_TRUE(link.Edit());
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    query->FieldByName("Name").setAsString("Changed");
    EXPECT_TRUE(query->Modified());
    query->Cancel();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->FieldByName("Name").AsString(), "Name1");

    // Moving to another row posts the change as one UPDATE of the changed column.
    query->Edit();
    query->FieldByName("Name").setAsString("Renamed");
    server().exec(db(), "UPDATE employee SET Family='ByOther' WHERE id=1");
    query->Next();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(server().query(db(), "select Name, Family from employee where id=1"),
              (SqlRows{{std::string("Renamed"), std::string("ByOther")}}));

    // Moving away from an unchanged edit abandons it.
    query->Edit();
    query->Prior();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->FieldByName("Name").AsString(), "Renamed");

    // Insert, untouched, then cancelled: the row count comes back.
    query->Insert();
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(query->RecordCount(), 4);
    query->Cancel();
    EXPECT_EQ(query->RecordCount(), 3);

    // Append with the key left empty: the server's key is read back into the row.
    query->Append();
    EXPECT_EQ(query->RecNo(), 4);
    query->FieldByName("Name").setAsString("New");
    query->FieldByName("Age").setAsString("44");
    query->Post();
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 4);
    EXPECT_EQ(server().query(db(), "select Name, Family, Age from employee where id=4"),
              (SqlRows{{std::string("New"), std::nullopt, std::string("44")}}));

    // Delete finds the row by its key.
    query->Delete();
    EXPECT_EQ(server().scalar(db(), "select count(*) from employee"), "3");
    EXPECT_EQ(query->RecordCount(), 3);
    EXPECT_GT(link.count(TDataEvent::deUpdateState), 0);
    EXPECT_GT(link.count(TDataEvent::deDataSetChange), 0);
}

TEST_F(QueryTest, ChangeErrors) {
    openEmployee(2);
    server().exec(db(), "ALTER TABLE employee MODIFY Family VARCHAR(50) NOT NULL");
    query->Open("select*from employee");

    // A required column left empty is refused before anything is sent.
    query->Insert();
    query->FieldByName("Name").setAsString("NoFamily");
    EXPECT_EQ(raised([&] { query->Post(); }).second, "Field 'Family' must have a value");
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    query->Cancel();

    // A row another client deleted: the count check, the row stays.
    server().exec(db(), "DELETE FROM employee WHERE id=1");
    EXPECT_EQ(raised([&] { query->Delete(); }),
              std::make_pair(std::string("EDbException"),
                             std::string("[DbAccess][DApt]-400. Delete command deleted [0] instead of [1] record. Possible "
                                         "reasons: update table does not have PK or row identifier, record has been "
                                         "changed/deleted by another user")));
    EXPECT_EQ(query->RecordCount(), 2);

    // A save the server rejects leaves the row in edit mode with the user's values.
    query->Next();
    query->Edit();
    const std::string tooLong(51, 'x');  // Name is a VARCHAR(50), and the server's strict mode refuses more
    query->FieldByName("Name").setAsString(tooLong);
    const auto [cls, msg] = raised([&] { query->Post(); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL] ", 0), 0u) << msg;
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(query->FieldByName("Name").AsString(), tooLong);
    query->Cancel();

    // ApplyUpdates saves a pending change, then refuses.
    query->Edit();
    query->FieldByName("Age").setAsString("77");
    EXPECT_EQ(raised([&] { query->ApplyUpdates(-1); }).second,
              "[DbAccess][Comp][Clnt]-511. Dataset [DbQuery1] must be in cached update mode");
    EXPECT_EQ(server().scalar(db(), "select Age from employee where id=2"), "77");
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);

    // The closed and empty data set errors, in that order.
    server().exec(db(), "DELETE FROM employee");
    query->Open("select*from employee");
    EXPECT_EQ(raised([&] { query->Delete(); }).second, "DbQuery1: Cannot perform this operation on an empty dataset");
    query->Close();
    EXPECT_EQ(raised([&] { query->Delete(); }).second, "DbQuery1: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(raised([&] { query->ApplyUpdates(-1); }).second, "DbQuery1: Cannot perform this operation on a closed dataset");
}

TEST_F(QueryTest, BusyHookBracketsDataWork) {
    std::vector<std::pair<bool, TDbBusyWork>> calls;
    server().createEmployeeTable(db(), 120);
    writeDefs(goodParams());
    makeComponents();
    manager->setBusyHook({[&](TDbWaitCursor c, TDbBusyWork w) {
                              EXPECT_EQ(c, TDbWaitCursor::gcrSQLWait);
                              calls.push_back({true, w});
                          },
                          [&](TDbBusyWork w) { calls.push_back({false, w}); }});
    connection->Open();
    query->Open();
    query->Next();
    query->Last();
    query->Close();
    manager->setBusyHook({});
    auto has = [&](bool begin, TDbBusyWork w) { return std::count(calls.begin(), calls.end(), std::make_pair(begin, w)); };
    EXPECT_EQ(has(true, TDbBusyWork::Open), 1);
    EXPECT_EQ(has(true, TDbBusyWork::Fetch), 2);  // the first rowset, then one bracket for all that Last reads
    EXPECT_EQ(has(true, TDbBusyWork::Close), 1);
    int depth = 0;
    for (auto& [begin, w] : calls) {
        depth += begin ? 1 : -1;
        EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

// The connection's offline mode keeps the rows; a killed session is recovered into offline mode.
TEST_F(QueryTest, OfflineKeepsRowsAndALostSessionGoesOffline) {
    openEmployee(230);
    connection->Offline();
    EXPECT_TRUE(connection->Offlined());
    EXPECT_FALSE(connection->Connected());
    EXPECT_EQ(query->RecordCount(), 230);  // fetched in full before going offline
    EXPECT_TRUE(query->Active());
    connection->Online();
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(query->RecordCount(), 230);

    query->Open("select*from employee");
    int recoveries = 0;
    connection->OnRecover = [&](TObject*, TObject* initiator, Exception&, TDbPhysConnectionRecoverAction& a) {
        ++recoveries;
        EXPECT_TRUE(connection->Connected());  // still counted as connected while recovering
        EXPECT_NE(initiator, connection.get());
        a = TDbPhysConnectionRecoverAction::faOfflineAbort;
    };
    server().killConnectionsTo(db());
    query->Edit();
    query->FieldByName("Age").setAsString("99");
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(connection->Offlined());
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(query->RecordCount(), 50);  // the rows not yet fetched are given up

    // The next operation that needs the server reconnects by itself.
    query->Cancel();
    query->Open("select*from employee");
    EXPECT_FALSE(connection->Offlined());
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(query->RecordCount(), 50);
}

// What each answer to the recovery event does with a statement that meets a killed session.
TEST_F(QueryTest, RecoveryActionsOnALostSession) {
    using A = TDbPhysConnectionRecoverAction;
    struct Case {
        A action;
        std::string raisedClass;
        bool connected, offlined, queryActive;
    } cases[] = {
        {A::faFail, "EMySQLNativeException", false, false, false},
        {A::faRetry, "", true, false, true},
        {A::faCloseAbort, "EAbort", false, false, false},
        {A::faOfflineAbort, "EAbort", false, true, false},
    };
    openEmployee(120);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        if (!connection->Connected()) connection->Open();
        query->Close();
        int calls = 0;
        connection->OnRecover = [&](TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction& a) {
            ++calls;
            a = c.action;
        };
        server().killConnectionsTo(db());
        EXPECT_EQ(raised([&] { query->Open(); }).first, c.raisedClass);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(connection->Connected(), c.connected);
        EXPECT_EQ(connection->Offlined(), c.offlined);
        EXPECT_EQ(query->Active(), c.queryActive);
        if (c.queryActive) {
            EXPECT_EQ(query->RecordCount(), 50);
        }
        connection->OnRecover = nullptr;
    }
}

// A link cut while a Use-mode result is being read: the fetch meets the loss, the recovery takes the
// connection offline and the rows read so far stay.
TEST_F(QueryTest, ACutDuringAFetchIsRecoveredIntoOfflineMode) {
    FaultProxy proxy(server().port());
    server().createEmployeeTable(db(), 100000);
    auto params = goodParams();
    params["Port"] = std::to_string(proxy.port());
    params["ResultMode"] = "Use";
    writeDefs(params);
    makeComponents();
    int recoveries = 0;
    connection->OnRecover = [&](TObject*, TObject*, Exception& e, TDbPhysConnectionRecoverAction& a) {
        ++recoveries;
        EXPECT_EQ(dynamic_cast<EMySQLNativeException&>(e).Kind(), TDbCommandExceptionKind::ekServerGone);
        a = TDbPhysConnectionRecoverAction::faOfflineAbort;
    };
    query->Open();
    ASSERT_EQ(query->RecordCount(), 50);
    proxy.cutAll(FaultProxy::Cut::Reset);
    EXPECT_EQ(raised([&] { query->FetchAll(); }).first, "EAbort");
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(connection->Offlined());
    EXPECT_TRUE(query->Active());
    EXPECT_TRUE(query->FetchComplete());
    const int kept = query->RecordCount();
    EXPECT_GE(kept, 50);
    EXPECT_LT(kept, 100000);
    query->Last();  // browsing needs no server
    EXPECT_EQ(query->RecNo(), kept);
}

// CHAR values come without their trailing blanks (StrsTrim, on by default); with StrsTrim off in
// the definition they keep them.
TEST_F(QueryTest, StrsTrimDecidesWhetherCharValuesKeepTheirBlanks) {
    server().exec(db(), "CREATE TABLE employee (id INT PRIMARY KEY, Code CHAR(6))");
    server().exec(db(), "INSERT INTO employee VALUES (1, 'ab')");
    for (const auto& [trim, shown] : {std::pair<const char*, const char*>{"", "ab"}, {"False", "ab    "}}) {
        SCOPED_TRACE(trim);
        auto params = goodParams();
        if (*trim) params["FormatOptions.StrsTrim"] = trim;
        writeDefs(params);
        makeComponents();
        query->Open();
        EXPECT_EQ(query->FieldByName("Code").AsString(), shown);
    }
}
