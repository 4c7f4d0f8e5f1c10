// The window's data commands (Open, Insert, Delete, ApplyUpdates) in process on real widgets over the
// real server: the statements they send, the SQL text they leave, the caption, the boxes, and what
// each leaves in the grid after a failure.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "window_fixture.h"

namespace {
constexpr const char* kInsertText =
    "insert into employee (Name,Family,Age,Salary,Department_key) values ('SomeName','SomeFamily',32,300000,1);";
constexpr const char* kClosed = "Error: DbQuery1: Cannot perform this operation on a closed dataset.";
}  // namespace

class DataCommandsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        writeDefinition(connectionParams());
    }
    void startWindow(int rows) {
        server().createEmployeeTable(db(), rows);
        ASSERT_EQ(createWindow(), 0);
        Form1->Show();
        QApplication::processEvents();
    }
    std::string sqlText() const { return Form1->DbQuery1->SQL().Text(); }
};

// The window's data work shows the SQL-wait cursor, from the first rows at start-up on, and the
// normal pointer comes back by the timer.
TEST_F(DataCommandsTest, DataWorkShowsTheWaitCursor) {
    server().createEmployeeTable(db(), 120);
    ASSERT_EQ(createWindow(), 0);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    QTest::qWait(150);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Form1->OpenClick(Form1->Open);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    QTest::qWait(150);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Open runs the query again from its first row, dropping an unsaved change without a word; the first
// press replaces the stored text, later presses keep it.
TEST_F(DataCommandsTest, OpenReadsTheTableAgainFromItsFirstRow) {
    startWindow(120);
    EXPECT_EQ(sqlText(), "select*from employee;");
    TDbQuery* q = Form1->DbQuery1;
    q->setRecNo(30);
    q->Edit();
    q->FieldByName("Name").setAsString("Unsaved");
    server().exec(db(), "UPDATE employee SET Family='ByOther' WHERE id=1");
    Form1->setCaption("Offline");  // the refresh writes what the connection says, not what it read
    click(Form1->Open);
    EXPECT_EQ(sqlText(), "select*from employee");
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_EQ(q->State(), dbaccess::TDataSetState::dsBrowse);
    EXPECT_EQ(q->FieldByName("Family").AsString(), "ByOther");
    EXPECT_EQ(onServer("select count(*) from employee where Name='Unsaved'"), "0");
    EXPECT_EQ(Form1->Caption(), "Online");
    EXPECT_EQ(gridRows(), 50);
    q->Next();
    click(Form1->Open);
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_TRUE(dialogs.calls.empty());
}

// Insert sends the fixed sample row each press and reads the table again; a new grid row with
// values is dropped, not saved.
TEST_F(DataCommandsTest, InsertAddsTheSampleRowEachPress) {
    startWindow(3);
    Form1->DbQuery1->Append();
    Form1->DbQuery1->FieldByName("Name").setAsString("Pending");
    click(Form1->Insert);
    EXPECT_EQ(server().query(db(), "select Name, Family, Age, Salary, Department_key from employee where id=4"),
              (SqlRows{{std::string("SomeName"), std::string("SomeFamily"), std::string("32"), std::string("300000"),
                        std::string("1")}}));
    EXPECT_EQ(onServer("select count(*) from employee where Name='Pending'"), "0");
    EXPECT_EQ(sqlText(), "select*from employee");
    EXPECT_EQ(gridRows(), 4);
    EXPECT_EQ(Form1->DbQuery1->RecNo(), 1);
    EXPECT_EQ(Form1->Caption(), "Online");
    click(Form1->Insert);
    EXPECT_EQ(onServer("select count(*) from employee where Name='SomeName'"), "2");
    EXPECT_TRUE(dialogs.calls.empty());
}

// An insert the table refuses: the server's text, the query closed on the insert text and the grid
// empty; Delete and ApplyUpdates then meet the closed data set; Open brings the rows back.
TEST_F(DataCommandsTest, ARefusedInsertLeavesTheQueryClosed) {
    startWindow(3);
    server().exec(db(), "ALTER TABLE employee DROP COLUMN Department_key");
    Form1->setCaption("Offline");
    click(Form1->Insert);
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{
                                   "Error: [DbAccess][Phys][MySQL] Unknown column 'Department_key' in 'INSERT INTO'"});
    EXPECT_FALSE(Form1->DbQuery1->Active());
    EXPECT_EQ(sqlText(), kInsertText);
    EXPECT_EQ(gridRows(), 0);
    EXPECT_EQ(Form1->Caption(), "Offline");  // not reached

    dialogs.calls.clear();
    click(Form1->Delete);
    click(Form1->ApplyUpdates);
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{kClosed, kClosed}));
    click(Form1->Open);
    EXPECT_EQ(gridRows(), 3);
    EXPECT_EQ(Form1->Caption(), "Online");
}

// Delete removes the current row at once, without a question, and reads the table again; on an
// empty table it only says so; a new grid row is abandoned and nothing is deleted.
TEST_F(DataCommandsTest, DeleteTheCurrentRowWithoutAQuestion) {
    startWindow(3);
    TDbQuery* q = Form1->DbQuery1;
    q->Next();
    click(Form1->Delete);
    EXPECT_EQ(onServer("select group_concat(id order by id) from employee"), "1,3");
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_EQ(gridRows(), 2);
    EXPECT_TRUE(dialogs.calls.empty());

    q->Insert();
    click(Form1->Delete);
    EXPECT_EQ(onServer("select count(*) from employee"), "2");
    EXPECT_EQ(gridRows(), 2);
    EXPECT_EQ(q->State(), dbaccess::TDataSetState::dsBrowse);

    server().exec(db(), "DELETE FROM employee");
    click(Form1->Open);
    Form1->setCaption("Offline");
    click(Form1->Delete);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Error: DbQuery1: Cannot perform this operation on an empty dataset."});
    EXPECT_EQ(Form1->Caption(), "Offline");
}

// ApplyUpdates always ends in the cached-update error, after saving a pending grid change; the
// caption is not written.
TEST_F(DataCommandsTest, ApplyUpdatesSavesAPendingRowThenRefuses) {
    startWindow(3);
    const std::string refused = "Error: [DbAccess][Comp][Clnt]-511. Dataset [DbQuery1] must be in cached update mode.";
    Form1->DbQuery1->Edit();
    Form1->DbQuery1->FieldByName("Age").setAsString("77");
    Form1->setCaption("Offline");
    click(Form1->ApplyUpdates);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{refused});
    EXPECT_EQ(onServer("select Age from employee where id=1"), "77");
    EXPECT_EQ(Form1->DbQuery1->State(), dbaccess::TDataSetState::dsBrowse);
    EXPECT_EQ(Form1->Caption(), "Offline");
    click(Form1->ApplyUpdates);
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{refused, refused}));
}

// While offline, a changed grid row is saved by ApplyUpdates, which brings the connection back; the
// caption, not written, still reads "Offline".
TEST_F(DataCommandsTest, ApplyUpdatesWhileOfflineSavesAndReconnects) {
    startWindow(3);
    click(Form1->Offline_Online);
    ASSERT_EQ(Form1->Caption(), "Offline");
    Form1->DbQuery1->Edit();
    Form1->DbQuery1->FieldByName("Age").setAsString("66");
    click(Form1->ApplyUpdates);
    EXPECT_EQ(onServer("select Age from employee where id=1"), "66");
    EXPECT_TRUE(Form1->DbConnection1->Connected());
    EXPECT_EQ(Form1->Caption(), "Offline");
    EXPECT_EQ(dialogs.calls.size(), 1u);
}
