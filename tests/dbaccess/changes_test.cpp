// The change statements a data set generates, against the real server with a second client working on
// the same table: what a saved new row reads back, which columns count as changed, tables without a
// key (with identical rows too), and the row-count check with the server's own word as its reason.
#include <gtest/gtest.h>

#include "db_fixture.h"

using namespace dbaccess;

class ChangesTest : public DbAccessTest {
protected:
    // The components over `createTable` (run on the test's database), opened on "select*from employee".
    void openOn(const std::string& createTable, const std::string& fill = "") {
        server().exec(db(), createTable);
        if (!fill.empty()) server().exec(db(), fill);
        writeDefs(goodParams());
        makeComponents();
        query->Open();
    }
    SqlRows onServer(const std::string& sql) { return server().query(db(), sql); }
    std::string scalar(const std::string& sql) { return ServerTest::onServer(sql); }
    std::string field(const char* name) { return query->FieldByName(name).IsNull() ? "NULL" : query->FieldByName(name).AsString(); }
};

// A saved new row shows what the server made of it: the key it assigned, its defaults and what a
// trigger wrote; it can then be changed and deleted again without re-opening.
TEST_F(ChangesTest, ASavedNewRowIsReadBackByItsKey) {
    openOn("CREATE TABLE employee (id INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(50) NOT NULL, "
           "Family VARCHAR(50) DEFAULT 'Unknown', Age INT DEFAULT 30, Stamp VARCHAR(20))",
           "INSERT INTO employee (Name) VALUES ('First')");
    server().exec(db(), "CREATE TRIGGER stamp BEFORE INSERT ON employee FOR EACH ROW SET NEW.Stamp = 'by trigger'");
    query->Append();
    query->FieldByName("Name").setAsString("New");
    query->FieldByName("Family").setAsString("Typed");
    query->FieldByName("Family").setAsString("");  // typed and cleared again: no value given
    query->Post();
    EXPECT_EQ(field("id"), "2");
    EXPECT_EQ(field("Family"), "Unknown");
    EXPECT_EQ(field("Age"), "30");
    EXPECT_EQ(field("Stamp"), "by trigger");

    query->Edit();
    query->FieldByName("Age").setAsString("41");
    query->Post();
    EXPECT_EQ(onServer("select Name, Family, Age, Stamp from employee where id=2"),
              (SqlRows{{std::string("New"), std::string("Unknown"), std::string("41"), std::string("by trigger")}}));
    query->Delete();
    EXPECT_EQ(scalar("select count(*) from employee"), "1");
}

// A column counts as changed only while it differs from the value at the start of the edit: a value
// typed and put back sends nothing, and another client's change to that column survives.
TEST_F(ChangesTest, OnlyColumnsThatDifferAreWritten) {
    openEmployee(2);
    query->Edit();
    query->FieldByName("Name").setAsString("Other");
    query->FieldByName("Name").setAsString("Name1");
    query->FieldByName("Age").setAsString("55");
    EXPECT_TRUE(query->Modified());
    EXPECT_FALSE(query->FieldChanged(1));
    server().exec(db(), "UPDATE employee SET Name='ByOther' WHERE id=1");
    query->Post();
    EXPECT_EQ(onServer("select Name, Age from employee where id=1"),
              (SqlRows{{std::string("ByOther"), std::string("55")}}));

    // All put back: the row is no longer modified, and leaving it sends nothing.
    query->Edit();
    query->FieldByName("Age").setAsString("1");
    query->FieldByName("Age").setAsString("55");
    EXPECT_FALSE(query->Modified());
    server().exec(db(), "DELETE FROM employee WHERE id=1");
    query->Next();  // no UPDATE: it would have found no row and failed the count check
    EXPECT_EQ(query->RecNo(), 2);
}

// Error 400 for a row that is no longer there: the server's info line only repeats the counts, so the
// fixed reason stands.
static std::string rowGoneText(const std::string& what) {
    return "[DbAccess][DApt]-400. " + what + " [0] instead of [1] record. Possible reasons: update table does not have "
           "PK or row identifier, record has been changed/deleted by another user";
}

// An UPDATE that sets a column to the value it already has (another client put it there) still
// counts its row; a row whose key another client changed is not found, and the count check reports
// it, naming the operation.
TEST_F(ChangesTest, TheCountCheckCountsFoundRowsAndNamesItsOperation) {
    openEmployee(2);
    query->Edit();
    query->FieldByName("Name").setAsString("Same");
    server().exec(db(), "UPDATE employee SET Name='Same' WHERE id=1");
    query->Post();
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);

    server().exec(db(), "UPDATE employee SET id=20 WHERE id=2");
    query->Next();
    query->Edit();
    query->FieldByName("Name").setAsString("Lost");
    const auto [cls, msg] = raised([&] { query->Post(); });
    EXPECT_EQ(cls, "EDbException");
    EXPECT_EQ(msg, rowGoneText("Update command updated"));
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(field("Name"), "Lost");

    // The delete that follows names itself, not the update before it, nor that update's counts.
    query->Cancel();
    server().exec(db(), "DELETE FROM employee WHERE id=20");
    EXPECT_EQ(raised([&] { query->Delete(); }).second, rowGoneText("Delete command deleted"));
}

// A saved row that its key no longer finds (a trigger moved it) is told after the save, which
// stays made; the row keeps its saved values and browse mode.
TEST_F(ChangesTest, ARowItsKeyNoLongerFindsIsToldAfterTheSave) {
    openEmployee(2);
    server().exec(db(), "CREATE TRIGGER moved BEFORE UPDATE ON employee FOR EACH ROW SET NEW.id = NEW.id + 100");
    query->Edit();
    query->FieldByName("Age").setAsString("55");
    EXPECT_EQ(raised([&] { query->Post(); }),
              std::make_pair(std::string("EDbException"),
                             std::string("[DbAccess][DApt]-407. The row of dataset [DbQuery1] was saved, but it could not "
                                         "be read back by its key: another user may have changed or deleted it since. The "
                                         "grid shows it as it was saved; open the table again to see what it holds")));
    EXPECT_EQ(query->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(field("Age"), "55");
    EXPECT_EQ(scalar("select Age from employee where id=101"), "55");
}

// Without a key a row is found by all its comparable columns; of identical rows exactly one is
// changed or deleted; a saved new row is read back by the values it was given.
TEST_F(ChangesTest, ATableWithoutAKeyChangesExactlyOneRow) {
    openOn("CREATE TABLE employee (Name VARCHAR(50), Age INT, Note VARCHAR(20) DEFAULT 'none', Bio TEXT)",
           "INSERT INTO employee VALUES ('Twin', 30, 'x', 'long'), ('Twin', 30, 'x', 'long'), ('Solo', 40, NULL, NULL)");
    query->Edit();
    query->FieldByName("Age").setAsString("31");
    query->Post();
    EXPECT_EQ(onServer("select Age, count(*) from employee where Name='Twin' group by Age order by Age"),
              (SqlRows{{std::string("30"), std::string("1")}, {std::string("31"), std::string("1")}}));

    query->Next();
    query->Delete();
    EXPECT_EQ(scalar("select count(*) from employee where Name='Twin'"), "1");

    query->Last();  // 'Solo' with NULLs is found by IS NULL
    query->Edit();
    query->FieldByName("Age").setAsString("41");
    query->Post();
    EXPECT_EQ(scalar("select Age from employee where Name='Solo'"), "41");

    query->Append();
    query->FieldByName("Name").setAsString("Fresh");
    query->Post();
    EXPECT_EQ(field("Note"), "none");
    query->Edit();
    query->FieldByName("Age").setAsString("22");
    query->Post();
    EXPECT_EQ(onServer("select Age, Note from employee where Name='Fresh'"),
              (SqlRows{{std::string("22"), std::string("none")}}));
}

// Without a key, rows that differ only in a column the server cannot compare as text (a long text,
// a blob, a FLOAT, a BIT), or in letter case or trailing blanks that the column's collation takes as
// equal, are still told apart: the change and the delete reach the row shown, and only that one.
TEST_F(ChangesTest, AKeylessRowIsFoundByAllItsColumnsExactly) {
    struct Case {
        const char* type;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"TEXT", "'first'", "'second'"},
        {"BLOB", "'first'", "'second'"},
        {"FLOAT", "1.5", "1.25"},
        {"DOUBLE", "0.1", "0.30000000000000004"},
        {"BIT(8)", "b'1'", "b'10'"},
        {"VARCHAR(10)", "'note'", "'Note'"},
        {"VARCHAR(10)", "'a'", "'a '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.first + " / " + c.second);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        openOn(std::string("CREATE TABLE employee (Name VARCHAR(50), Family VARCHAR(50), Note ") + c.type + ")",
               std::string("INSERT INTO employee VALUES ('same','Fam',") + c.first + "), ('same','Fam'," + c.second + ")");
        const std::string marked = std::string("select Name from employee where Note = ") + c.second +
                                   " and cast(Note as binary) = cast(" + c.second + " as binary)";
        query->Next();
        query->Edit();
        query->FieldByName("Name").setAsString("X");
        query->Post();
        EXPECT_EQ(scalar(marked), "X");
        EXPECT_EQ(scalar("select count(*) from employee where Name = 'same'"), "1");

        query->Delete();
        EXPECT_EQ(scalar("select count(*) from employee"), "1");
        EXPECT_EQ(scalar("select Name from employee"), "same");
    }
}

// A text that arrives in another character set than the connection's cannot be sent back to find
// its row. Where the other columns do not single it out, the change is refused with the reason, the
// row stays in edit, and nothing is changed; where they do, it is made on that row.
TEST_F(ChangesTest, ARowThatCannotBeFoundAgainIsRefused) {
    server().exec(db(), "CREATE TABLE employee (Name VARCHAR(50), Family VARCHAR(50), Note TEXT CHARACTER SET latin1)");
    server().exec(db(), "INSERT INTO employee VALUES ('same','Fam',_latin1 x'E9'), ('same','Fam',_latin1 x'E8')");
    writeDefs(goodParams());
    makeComponents();
    query->SQL().setText("SET character_set_results = latin1");
    query->ExecSQL();
    query->SQL().setText("select*from employee");
    query->Open();
    query->Next();
    query->Edit();
    query->FieldByName("Name").setAsString("X");
    const auto [cls, msg] = raised([&] { query->Post(); });
    EXPECT_EQ(cls, "EDbException");
    EXPECT_EQ(msg, "[DbAccess][DApt]-403. Cannot find the row of dataset [DbQuery1] again: the value of column [Note] "
                   "is not valid in the connection's character set [utf8mb4], and the other columns do not "
                   "single the row out");
    EXPECT_EQ(query->State(), TDataSetState::dsEdit);
    EXPECT_EQ(scalar("select count(*) from employee where Name = 'same'"), "2");
    query->Cancel();
    EXPECT_EQ(raised([&] { query->Delete(); }).second.substr(0, 21), "[DbAccess][DApt]-403.");
    EXPECT_EQ(scalar("select count(*) from employee"), "2");

    server().exec(db(), "UPDATE employee SET Family = 'Other' WHERE hex(Note) = 'E8'");
    query->Close();
    query->Open();
    query->Next();
    query->Delete();
    EXPECT_EQ(scalar("select hex(Note) from employee"), "E9");
}

// Without a key the grid holds a changed or new row as the server stored it, not as it was typed,
// so that the next change of it finds it: a column the server set by itself (ON UPDATE) included.
TEST_F(ChangesTest, AKeylessRowShowsWhatTheServerStoredAndCanBeChangedAgain) {
    struct Case {
        const char* type;
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {"DECIMAL(10,2)", "300000", "300000.00"},
        {"FLOAT", "1.50", "1.5"},
        {"DOUBLE", "1e3", "1000"},
        {"DATETIME(3)", "2024-01-02 03:04:05", "2024-01-02 03:04:05.000"},
        {"TIME(2)", "10:00", "10:00:00.00"},
        {"CHAR(5)", "ab ", "ab"},
        {"ENUM('Red','Blue')", "red", "Red"},
        {"YEAR", "24", "2024"},
        {"INT(5) ZEROFILL", "7", "00007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        openOn(std::string("CREATE TABLE employee (Name VARCHAR(20), Value ") + c.type +
                   ", Seen TIMESTAMP(6) NULL DEFAULT '2000-01-01' ON UPDATE CURRENT_TIMESTAMP(6), Note INT DEFAULT 5, "
                   "Doubled VARCHAR(40) AS (CONCAT(Name, Name)) VIRTUAL)",
               "INSERT INTO employee (Name) VALUES ('Twin'), ('Twin')");
        query->Edit();
        query->FieldByName("Value").setAsString(c.typed);
        query->Post();
        EXPECT_EQ(field("Value"), c.stored);
        EXPECT_NE(field("Seen"), "2000-01-01 00:00:00.000000");
        query->Edit();
        query->FieldByName("Name").setAsString("Changed");
        query->Post();
        query->Append();
        query->FieldByName("Name").setAsString("New");
        query->FieldByName("Value").setAsString(c.typed);
        query->Post();
        EXPECT_EQ(field("Value"), c.stored);
        EXPECT_EQ(field("Note"), "5");
        query->Edit();
        query->FieldByName("Name").setAsString("Newer");
        query->Post();
        EXPECT_EQ(field("Doubled"), "NewerNewer");
        // The generated column changed with the name, on the server and in the grid.
        query->First();
        EXPECT_EQ(field("Doubled"), "ChangedChanged");
        query->Edit();
        query->FieldByName("Name").setAsString("Again");
        query->Post();
        EXPECT_EQ(scalar("select group_concat(Name order by Name) from employee"), "Again,Newer,Twin");
        EXPECT_EQ(scalar("select count(*) from employee where Value is null"), "1");
    }
}

// Rows that read alike but differ as stored (a FLOAT printed shorter than it is, text that the
// connection's character set cannot hold) are no twins: without a key, a change of either is
// refused, and nothing is changed.
TEST_F(ChangesTest, RowsThatOnlyReadAlikeAreNotTakenForTwins) {
    struct Case {
        const char* column;
        const char* fill;
        std::map<std::string, std::string> params;
    };
    const Case cases[] = {
        {"Value FLOAT", "INSERT INTO employee VALUES ('Ann', 1.1), ('Ann', 1.1000001)", {}},
        {"Value VARCHAR(10) CHARACTER SET utf8mb4",
         "INSERT INTO employee VALUES ('Ann', _utf8mb4 x'61F09F9880'), ('Ann', _utf8mb4 x'61F09F9881')",
         {{"CharacterSet", "latin1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().exec(db(), std::string("CREATE TABLE employee (Name VARCHAR(20), ") + c.column + ")");
        server().exec(db(), c.fill);
        writeDefs(connectionParams(0, c.params));
        makeComponents();
        query->Open();
        ASSERT_EQ(query->RecordCount(), 2);
        EXPECT_EQ(query->FieldByName("Value").AsString(), (query->Next(), query->FieldByName("Value").AsString()));
        query->Edit();
        query->FieldByName("Name").setAsString("Bob");
        const auto [cls, msg] = raised([&] { query->Post(); });
        EXPECT_EQ(msg, "[DbAccess][DApt]-403. Cannot change the row of dataset [DbQuery1] alone: the table has no key, "
                       "and the 2 rows that look like it differ on the server. Add a primary key to the table, or "
                       "change the row through a statement that names it");
        EXPECT_EQ(query->State(), TDataSetState::dsEdit);
        query->Cancel();
        EXPECT_EQ(raised([&] { query->Delete(); }).second.substr(0, 21), "[DbAccess][DApt]-403.");
        EXPECT_EQ(scalar("select group_concat(Name) from employee"), "Ann,Ann");
    }
}

// A value larger than the server's max_allowed_packet: the server refuses the packet before it runs
// anything and closes the link. The save fails saying why, the row keeps the user's values (not a
// change in doubt), another try gets the same answer rather than a lost connection, and a smaller
// value is then saved on a new link, all without the recovery. Just over the limit the library may
// read the server's refusal; far over it, it meets the closed link while still sending.
TEST_F(ChangesTest, AValueLargerThanTheServerAcceptsIsRefusedWithTheReason) {
    const uint64_t limit = std::stoull(scalar("select @@global.max_allowed_packet"));
    openOn("CREATE TABLE employee (id INT PRIMARY KEY, Name VARCHAR(50), Notes LONGTEXT)",
           "INSERT INTO employee VALUES (1, 'One', 'short')");
    int recoveries = 0;
    connection->OnRecover = [&](TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction& a) {
        ++recoveries;
        a = TDbPhysConnectionRecoverAction::faOfflineAbort;
    };
    const struct {
        const char* name;
        uint64_t size;
        bool insert;
    } cases[] = {{"update just over", limit + 1024, false}, {"insert far over", 3 * limit, true}};
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.insert) {
            query->Append();
            query->FieldByName("id").setAsString(std::to_string(++id));
        } else {
            query->Edit();
        }
        query->FieldByName("Notes").setAsString(std::string(c.size, 'x'));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto [cls, message] = raised([&] { query->Post(); });
            EXPECT_EQ(cls, "EDbException");
            EXPECT_EQ(message.rfind("[DbAccess][Phys][MySQL]-406. The value is larger than the server accepts", 0), 0u)
                << message;
            EXPECT_NE(message.find("max_allowed_packet"), std::string::npos) << message;
            EXPECT_EQ(query->State(), c.insert ? TDataSetState::dsInsert : TDataSetState::dsEdit);
            EXPECT_EQ(query->FieldByName("Notes").AsString().size(), c.size);
        }
        EXPECT_EQ(recoveries, 0);
        EXPECT_FALSE(connection->Offlined());
        query->FieldByName("Notes").setAsString("smaller");
        query->Post();
        EXPECT_EQ(scalar("select Notes from employee where id = " + std::to_string(id)), "smaller");
    }
    // A statement's own text over the limit is refused the same way.
    query->SQL().setText("UPDATE employee SET Notes = '" + std::string(limit + 1024, 'y') + "' WHERE id = 1");
    const std::string message = raised([&] { query->ExecSQL(); }).second;
    EXPECT_EQ(message.rfind("[DbAccess][Phys][MySQL]-406. The value is larger", 0), 0u) << message;
    query->SQL().setText("select*from employee");
    query->Open();
    EXPECT_EQ(query->RecordCount(), 2);
    EXPECT_EQ(recoveries, 0);
    EXPECT_FALSE(connection->Offlined());
}
