// Changes whose answer never came: a trigger holds the statement on the server past the read
// timeout (on a row lock of the test's own), so the link is lost after the change was sent; let go,
// the server makes it all the same.
// Whatever the next save or delete of that row does, the table ends with the change made once:
// a new row is looked up by the key the user typed or the user is asked, an update is looked for
// before it is sent again, and a delete found already made is no error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "db_fixture.h"

using namespace dbaccess;

class LostAnswerTest : public DbAccessTest {
protected:
    // `table` on the server, with a trigger BEFORE `event` that takes the lock of the row of
    // `gate`; the components opened on it with a 1 s read timeout (or the `limit` given),
    // recovering into offline mode.
    void openSlow(const std::string& table, const std::string& fill, const char* event,
                  const std::map<std::string, std::string>& limit = {{"ReadTimeout", "1"}}) {
        server().exec(db(), table);
        if (!fill.empty()) server().exec(db(), fill);
        server().exec(db(), "CREATE TABLE gate (n INT) ENGINE=InnoDB");
        server().exec(db(), "INSERT INTO gate VALUES (0)");
        server().exec(db(), std::string("CREATE TRIGGER slow BEFORE ") + event +
                                " ON employee FOR EACH ROW UPDATE gate SET n = n + 1");
        writeDefs(connectionParams(0, limit));
        makeComponents();
        connection->OnRecover = [&](TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction& a) {
            ++recoveries;
            a = TDbPhysConnectionRecoverAction::faOfflineAbort;
        };
        query->Open();
    }
    // The admin's transaction holds the gate: the next change waits in its trigger.
    void hold() {
        server().exec(db(), "BEGIN");
        server().exec(db(), "UPDATE gate SET n = n + 1");
    }
    // The gate let go; returns once the change it held has finished on the server.
    void release() {
        server().exec(db(), "COMMIT");
        waitForTheHeldStatement();
    }
    void waitForTheHeldStatement() {
        for (int i = 0; i < 100 && onServer("select count(*)" + heldStatement()) != "0"; ++i) usleep(100000);
    }
    // The change the gate holds is stopped on the server: it is not made.
    void stopHeld() { server().exec(db(), "KILL QUERY " + onServer("select id" + heldStatement())); }
    // The statements of the test's database running on the server, but the admin's own.
    std::string heldStatement() {
        return " from information_schema.processlist where db = '" + db() +
               "' and command in ('Query', 'Execute') and id <> connection_id()";
    }
    std::string count(const std::string& where) { return onServer("select count(*) from employee where " + where); }
    // A new row of that Name whose insert the gate holds past the limit: the save ends in the
    // recovery, the row's fate unknown to the program; returns once the server is done with it.
    void insertInDoubt(const char* name) {
        query->Append();
        query->FieldByName("Name").setAsString(name);
        hold();
        EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
        release();
    }

    int recoveries = 0;
};

// A new row with an auto-increment key: the next save asks. Cancel keeps it pending, No sends it
// again (the user chose so), Yes drops it and reads the table again. Without anyone to ask, the
// save is refused with the question's text.
TEST_F(LostAnswerTest, ANewRowInDoubtIsSentAgainOnlyWhenTheUserSaysSo) {
    openSlow("CREATE TABLE employee (id INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(50))",
             "INSERT INTO employee (Name) VALUES ('First')", "INSERT");
    insertInDoubt("Typed");
    EXPECT_EQ(recoveries, 1);
    EXPECT_TRUE(connection->Offlined());
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(count("Name = 'Typed'"), "1");

    const auto [cls, msg] = raised([&] { query->Post(); });
    EXPECT_EQ(cls, "EDbException");
    EXPECT_EQ(msg.rfind("[DbAccess][DApt]-404. The connection was lost before the server answered the insert of "
                        "the new row of dataset [DbQuery1], so the row may already be in the table.", 0), 0u) << msg;
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);

    std::vector<std::string> asked;
    std::vector<TDbAnswer> answers = {TDbAnswer::Cancel, TDbAnswer::Yes};
    manager->setQuestionHook([&](const std::string& text) {
        asked.push_back(text);
        const TDbAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    EXPECT_EQ(query->State(), TDataSetState::dsInsert);
    EXPECT_EQ(query->FieldByName("Name").AsString(), "Typed");
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], dbQuestionText(DbError::InsertInDoubt, {"DbQuery1"}));
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(query->RecordCount(), 2);
    query->Last();
    EXPECT_EQ(query->FieldByName("Name").AsString(), "Typed");
    EXPECT_EQ(count("Name = 'Typed'"), "1");

    // A second lost insert, and the user asks for it to be sent again: then it is there twice.
    insertInDoubt("Again");
    answers.assign(1, TDbAnswer::No);
    query->Post();
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(count("Name = 'Again'"), "2");
}

// A key the user typed finds the row without asking: it is there, so nothing is sent again.
TEST_F(LostAnswerTest, ANewRowWithATypedKeyIsLookedUp) {
    openSlow("CREATE TABLE employee (id INT PRIMARY KEY, Name VARCHAR(50))", "", "INSERT");
    bool asked = false;
    manager->setQuestionHook([&](const std::string&) {
        asked = true;
        return TDbAnswer::No;
    });
    query->Append();
    query->FieldByName("id").setAsString("7");
    query->FieldByName("Name").setAsString("Typed");
    hold();
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    release();
    query->Post();
    EXPECT_FALSE(asked);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(count("id = 7 and Name = 'Typed'"), "1");
}

// A wait that CmdExecTimeout ended leaves the insert in doubt as a lost answer does: the server is
// asked to stop it, but the row may be in already, so the next save asks before anything is sent.
TEST_F(LostAnswerTest, AnInsertWhoseWaitRanOutIsInDoubtToo) {
    openSlow("CREATE TABLE employee (id INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(50))", "", "INSERT",
             {{"ResourceOptions.CmdExecTimeout", "1000"}});
    int asked = 0;
    manager->setQuestionHook([&](const std::string&) {
        ++asked;
        return TDbAnswer::Yes;
    });
    insertInDoubt("Typed");
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(asked, 0);
    const std::string made = count("Name = 'Typed'");
    // Yes: the pending row is dropped and the table read again, and the save ends there.
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(count("Name = 'Typed'"), made);
    EXPECT_EQ(query->RecordCount(), std::stoi(made));
}

// Without a key, an update or delete sent again could reach the twin of the row it was made on.
// The update is found made by the row's new values, the delete by one twin fewer on the server (a
// keyed row by its absence); neither is sent again, and neither is an error.
TEST_F(LostAnswerTest, AnUpdateOrDeleteInDoubtIsMadeOnce) {
    struct Case {
        const char* name;
        const char* table;
        const char* event;
        std::function<void(TDbQuery&)> change;
        const char* check;
        const char* expected;
    };
    const Case cases[] = {
        {"keyless update", "CREATE TABLE employee (Name VARCHAR(20), Age INT)", "UPDATE",
         [](TDbQuery& q) {
             q.Edit();
             q.FieldByName("Age").setAsString("31");
             q.Post();
         },
         "select group_concat(Age order by Age) from employee", "30,31"},
        {"keyless delete", "CREATE TABLE employee (Name VARCHAR(20), Age INT)", "DELETE",
         [](TDbQuery& q) { q.Delete(); }, "select count(*) from employee", "1"},
        {"keyed delete", "CREATE TABLE employee (Name VARCHAR(20) PRIMARY KEY, Age INT)", "DELETE",
         [](TDbQuery& q) { q.Delete(); }, "select count(*) from employee", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().exec(db(), "DROP TABLE IF EXISTS gate");
        const bool keyed = std::string(c.name).rfind("keyed", 0) == 0;
        openSlow(c.table, keyed ? "INSERT INTO employee VALUES ('One', 30), ('Two', 30)"
                                : "INSERT INTO employee VALUES ('Twin', 30), ('Twin', 30)",
                 c.event);
        recoveries = 0;
        hold();
        EXPECT_EQ(raised([&] { c.change(*query); }).first, "EAbort");
        release();
        EXPECT_EQ(recoveries, 1);
        EXPECT_EQ(onServer(c.check), c.expected);
        EXPECT_EQ(raised([&] { c.change(*query); }), (std::pair<std::string, std::string>{"", ""}));
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(onServer(c.check), c.expected);
    }
}

// A change in doubt stays with its row: saving another row leaves it alone, and the row's next save
// or delete first finds out on the server what became of it, by value as the server stored it and,
// without a key, by how many rows alike there are (fetched or not). The gate's counter counts the
// changes the server committed (the held one too, when it was let go): each is made exactly once.
TEST_F(LostAnswerTest, AChangeInDoubtIsSettledOnItsOwnRowBeforeThatRowChangesAgain) {
    struct Case {
        const char* name;
        const char* table;
        const char* fill;
        const char* event;
        bool made;  // the held change was let go, else stopped on the server
        std::function<void(TDbQuery&)> first, between, again;
        const char* rows;  // the table afterwards, each row's columns run together
        const char* committed;
    };
    const auto edit = [](TDbQuery& q, int recNo, const char* column, const char* value) {
        if (recNo) q.setRecNo(recNo);
        q.Edit();
        q.FieldByName(column).setAsString(value);
        q.Post();
    };
    const auto nothing = [](TDbQuery&) {};
    const auto newTwin = [](TDbQuery& q) {
        q.Append();
        q.FieldByName("Name").setAsString("Twin");
        q.FieldByName("Salary").setAsString("2");
        q.Post();
    };
    const char* twins = "INSERT INTO employee VALUES ('Twin','T',1), ('Twin','T',1), ('Other','O',40)";
    const Case cases[] = {
        {"keyless delete made, another row saved, deleted again", "CREATE TABLE employee (Name VARCHAR(20), Family VARCHAR(5), Age INT)",
         twins, "DELETE", true, [](TDbQuery& q) { q.Delete(); }, [&](TDbQuery& q) { edit(q, 3, "Age", "41"); },
         [](TDbQuery& q) {
             q.setRecNo(1);
             q.Delete();
         },
         "OtherO41,TwinT1", "2"},
        {"keyed delete made, another row saved, deleted again", "CREATE TABLE employee (Name VARCHAR(20) PRIMARY KEY, Family VARCHAR(5), Age INT)",
         "INSERT INTO employee VALUES ('One','T',1), ('Two','T',1)", "DELETE", true, [](TDbQuery& q) { q.Delete(); },
         [&](TDbQuery& q) { edit(q, 2, "Age", "41"); },
         [](TDbQuery& q) {
             q.setRecNo(1);
             q.Delete();
         },
         "TwoT41", "2"},
        {"keyless update made, then more typed on the row", "CREATE TABLE employee (Name VARCHAR(20), Family VARCHAR(5), Age INT)",
         twins, "UPDATE", true, [&](TDbQuery& q) { edit(q, 1, "Age", "50"); }, nothing,
         [](TDbQuery& q) {
             q.FieldByName("Family").setAsString("U");
             q.Post();
         },
         "OtherO40,TwinT1,TwinU50", "3"},
        {"keyless update made, then the row deleted", "CREATE TABLE employee (Name VARCHAR(20), Family VARCHAR(5), Age INT)",
         twins, "UPDATE", true, [&](TDbQuery& q) { edit(q, 1, "Age", "50"); }, nothing,
         [](TDbQuery& q) { q.Delete(); }, "OtherO40,TwinT1", "2"},
        {"keyless update not made, onto a neighbour's values", "CREATE TABLE employee (Name VARCHAR(20), Family VARCHAR(5), Age INT)",
         "INSERT INTO employee VALUES ('Ann','A',30), ('Ann','A',31)", "UPDATE", false,
         [&](TDbQuery& q) { edit(q, 1, "Age", "31"); }, nothing, [](TDbQuery& q) { q.Post(); }, "AnnA31,AnnA31", "2"},
        {"keyless delete made, its twin not fetched yet", "CREATE TABLE employee (Name VARCHAR(20), Family VARCHAR(5), Age INT)",
         "INSERT INTO employee SELECT 'Twin', 'T', 1 UNION ALL SELECT CONCAT('P', seq), 'P', seq FROM seq_1_to_118 "
         "UNION ALL SELECT 'Twin', 'T', 1",
         "DELETE", true, [](TDbQuery& q) { q.Delete(); }, nothing, [](TDbQuery& q) { q.Delete(); }, nullptr, "2"},
        {"keyless twins, a typed DECIMAL made, saved again", "CREATE TABLE employee (Name VARCHAR(20), Salary DECIMAL(10,2))",
         "INSERT INTO employee VALUES ('Twin', 1), ('Twin', 1)", "UPDATE", true,
         [&](TDbQuery& q) { edit(q, 1, "Salary", "2"); }, nothing, [](TDbQuery& q) { q.Post(); }, "Twin1.00,Twin2.00", "2"},
        {"a typed key made, with a value stored in another form", "CREATE TABLE employee (id INT PRIMARY KEY, Salary DECIMAL(10,2))",
         "", "INSERT", true,
         [](TDbQuery& q) {
             q.Append();
             q.FieldByName("id").setAsString("7");
             q.FieldByName("Salary").setAsString("2");
             q.Post();
         },
         nothing, [](TDbQuery& q) { q.Post(); }, "72.00", "2"},
        {"keyless new row made, like one already there", "CREATE TABLE employee (Name VARCHAR(20), Salary DECIMAL(10,2))",
         "INSERT INTO employee VALUES ('Twin', 2)", "INSERT", true,
         newTwin,
         nothing, [](TDbQuery& q) { q.Post(); }, "Twin2.00,Twin2.00", "2"},
        {"keyless new row not made", "CREATE TABLE employee (Name VARCHAR(20), Salary DECIMAL(10,2))",
         "INSERT INTO employee VALUES ('Twin', 2)", "INSERT", false,
         newTwin,
         nothing, [](TDbQuery& q) { q.Post(); }, "Twin2.00,Twin2.00", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().exec(db(), "DROP TABLE IF EXISTS gate");
        openSlow(c.table, c.fill, c.event, {{"ReadTimeout", "1"}, {"FetchOptions.RowsetSize", "50"}});
        hold();
        EXPECT_EQ(raised([&] { c.first(*query); }).first, "EAbort");
        if (c.made) {
            release();
        } else {
            // Stopped on the server after the answer was lost: the change was not made.
            stopHeld();
            release();
        }
        c.between(*query);
        EXPECT_EQ(raised([&] { c.again(*query); }), (std::pair<std::string, std::string>{"", ""}));
        EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
        const std::string columns = onServer("select group_concat(column_name order by ordinal_position) from "
                                             "information_schema.columns where table_schema = '" + db() +
                                             "' and table_name = 'employee'");
        if (c.rows)
            EXPECT_EQ(onServer("select group_concat(r order by r) from (select concat_ws(''," + columns +
                               ") r from employee) t"), c.rows);
        else
            EXPECT_EQ(count("Name = 'Twin'"), "1");
        EXPECT_EQ(onServer("select n from gate"), c.committed);
    }
}

// When the server cannot tell whether a change in doubt was made (the row changed meanwhile), the
// user is asked; nothing is sent again before the answer No, and without anyone to ask the save is
// refused with the question's text.
TEST_F(LostAnswerTest, AChangeThatCannotBeToldMadeIsSentAgainOnlyWhenTheUserSaysSo) {
    openSlow("CREATE TABLE employee (id INT PRIMARY KEY, Age INT)", "INSERT INTO employee VALUES (1, 30)", "UPDATE");
    query->Edit();
    query->FieldByName("Age").setAsString("31");
    hold();
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    stopHeld();
    release();
    server().exec(db(), "UPDATE employee SET Age = 99");
    const std::string question = dbQuestionText(DbError::ChangeInDoubt, {"update", "DbQuery1"});
    EXPECT_EQ(raised([&] { query->Post(); }), (std::pair<std::string, std::string>{"EDbException", "[DbAccess][DApt]-405. " + question}));
    std::vector<TDbAnswer> answers = {TDbAnswer::Cancel, TDbAnswer::No};
    int asked = 0;
    manager->setQuestionHook([&](const std::string& text) {
        EXPECT_EQ(text, question);
        ++asked;
        const TDbAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    });
    EXPECT_EQ(raised([&] { query->Post(); }).first, "EAbort");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(onServer("select Age from employee"), "99");
    query->Post();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(onServer("select Age from employee"), "31");
}
