// The program's start-up and shutdown, in process: the window as its definition builds it, the
// first rows, every start-up failure with the box it shows, and closing with an unsaved row.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdlib>

#include "errors.h"
#include "window_fixture.h"

using Kind = DialogRecorder::Kind;

class AppTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ui::Application->Initialize();
    }
    QAbstractItemModel* gridModel() { return Form1->DBGrid1->view()->model(); }
};

TEST_F(AppTest, StartsOnlineWithTheColumnsAndFirstRowsAndFocusOnConnect) {
    server().createEmployeeTable(db(), 200);
    writeDefinition(connectionParams());
    ASSERT_EQ(createWindow(), 0);
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(Form1->Caption(), "Online");
    EXPECT_FALSE(Form1->window()->isVisible());  // first shown by Run, already "Online"

    QAbstractItemModel* model = gridModel();
    ASSERT_EQ(model->columnCount(), 6);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "id");
    EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString(), "Department_key");
    EXPECT_EQ(model->rowCount(), 50);
    EXPECT_EQ(model->index(0, 1).data().toString(), "Name1");
    EXPECT_EQ(Form1->DbQuery1->RecNo(), 1);

    Form1->Show();
    Form1->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->window()));
    EXPECT_EQ(QApplication::focusWidget(), Form1->bConnect->widget());
    EXPECT_EQ(Form1->window()->size(), QSize(850, 314));
    EXPECT_EQ(Form1->DBGrid1->widget()->geometry(), QRect(183, 8, 465, 233));
    EXPECT_EQ(Form1->DBGrid1->view()->accessibleName(), "DBGrid1");
    EXPECT_EQ(Form1->Offline_Online->widget()->objectName(), "Offline_Online");

    // Scrolling to the end of what is fetched brings the next rowset.
    QTableView* view = Form1->DBGrid1->view();
    for (int i = 0; i < 20 && model->rowCount() < 100; ++i) {
        view->scrollToBottom();
        QTest::qWait(20);
    }
    EXPECT_EQ(model->rowCount(), 100);
}

// Each start-up failure: the "Application Error" box with the error's class and text, exit code 1.
TEST_F(AppTest, StartUpFailuresEndTheProgramWithTheirBox) {
    server().createEmployeeTable(db(), 3);
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string className, message;
    } cases[] = {
        {"missing definitions", [&] { writeFile(defs, "[Other]\nDriverID=MySQL\n"); }, "EDbException",
         "[DbAccess][Stan][Def]-254. Definition [MySQL_Connection] is not found in [" + defs + "]."},
        {"no DriverID", [&] {
             auto p = connectionParams();
             p.erase("DriverID");
             writeDefinition(p);
         }, "EDbException",
         "[DbAccess][Comp][Clnt]-340. Driver ID is not defined. Set TDbConnection.DriverName or add DriverID to your "
         "connection definition."},
        {"missing library", [&] {
             writeDefinition(connectionParams());
             setenv("DBACCESS_MYSQL_VENDORLIB", "/nonexistent/libmariadb.so.3", 1);
         }, "EDbException", "[DbAccess][Phys][MySQL]-314. Cannot load vendor library [/nonexistent/libmariadb.so.3]. "},
        {"wrong password", [&] {
             auto p = connectionParams();
             p["Password"] = "wrong";
             writeDefinition(p);
         }, "EMySQLNativeException", "[DbAccess][Phys][MySQL] Access denied for user "},
        {"missing table", [&] {
             writeDefinition(connectionParams());
             server().exec(db(), "DROP TABLE employee");
         }, "EMySQLNativeException", "[DbAccess][Phys][MySQL] Table '" + db() + ".employee' doesn't exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.calls.clear();
        c.setup();
        EXPECT_EQ(createWindow(), 1);
        unsetenv("DBACCESS_MYSQL_VENDORLIB");
        EXPECT_EQ(Form1, nullptr);
        ASSERT_EQ(dialogs.calls.size(), 1u);
        const auto& box = dialogs.calls[0];
        EXPECT_EQ(box.kind, Kind::ApplicationError);
        const QStringList lines = box.text.split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(QString::fromStdString("Exception " + c.className + " in module ")))
            << lines[0].toStdString();
        EXPECT_TRUE(box.text.section('\n', 1).startsWith(QString::fromStdString(c.message)))
            << box.text.toStdString();
    }
}

TEST_F(AppTest, UnreachableServerShowsTheRecoveryMessageThenTheAbort) {
    auto p = connectionParams();
    p["Port"] = std::to_string(unusedLoopbackPort());
    writeDefinition(p);
    EXPECT_EQ(createWindow(), 1);
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0].kind, Kind::Message);
    EXPECT_EQ(dialogs.calls[0].text, "Connection Lost, now is OfflineMode");
    EXPECT_EQ(dialogs.calls[0].title, ui::Application->Title());
    EXPECT_EQ(dialogs.calls[1].kind, Kind::ApplicationError);
    EXPECT_TRUE(dialogs.calls[1].text.startsWith("Exception EAbort in module "));
    EXPECT_TRUE(dialogs.calls[1].text.endsWith("\nOperation aborted."));
}

// Closing the window with an unsaved row (changed, or text typed into its cell and not yet written)
// asks first: Yes saves it, No abandons it, Cancel keeps the window; a save that fails, refused or
// meeting a lost connection, is shown and keeps the window with the row in edit, and a second close
// answered No ends it. No change, an unchanged edit or an untouched new row closes without a question.
TEST_F(AppTest, ClosingWithAnUnsavedRowAsksWhetherToSaveIt) {
    using ui::TAnswer;
    using State = dbaccess::TDataSetState;
    const std::string ask = "Ask: Save changes to the current row?";
    const auto edit = [](const char* field, const char* value) {
        return [field, value] {
            Form1->DbQuery1->Edit();
            Form1->DbQuery1->FieldByName(field).setAsString(value);
        };
    };
    // Types into row 1's cell of `column`, leaving the text in the open editor.
    const auto typeInto = [](int column, const char* text) {
        return [column, text] {
            QTableView* view = Form1->DBGrid1->view();
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Home);
            for (int i = 0; i < column; ++i) QTest::keyClick(view, Qt::Key_Right);
            for (const char* t = text; *t; ++t) QTest::keyClick(QApplication::focusWidget(), *t);
            ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
        };
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<TAnswer> answers;    // to the first close's question, then to the second's
        std::vector<std::string> boxes;  // of the first close
        bool stays;                      // after the first close; a second close answered No ends it
        std::string saved;               // Name, Age of row 1 and the row count on the server at the end
    } cases[] = {
        {"no change", [] {}, {}, {}, false, "Name1 21 5"},
        {"edit mode, nothing changed", [] { Form1->DbQuery1->Edit(); }, {}, {}, false, "Name1 21 5"},
        {"untouched new row", [] { Form1->DbQuery1->Append(); }, {}, {}, false, "Name1 21 5"},
        {"changed, Yes", edit("Name", "Saved"), {TAnswer::Yes}, {ask}, false, "Saved 21 5"},
        {"changed, No", edit("Name", "Dropped"), {TAnswer::No}, {ask}, false, "Name1 21 5"},
        {"changed, Cancel", edit("Name", "Kept"), {TAnswer::Cancel, TAnswer::No}, {ask}, true, "Name1 21 5"},
        {"changed new row, Yes", [] {
             Form1->DbQuery1->Append();
             Form1->DbQuery1->FieldByName("Name").setAsString("New");
         }, {TAnswer::Yes}, {ask}, false, "Name1 21 6"},
        {"Yes, the server refuses", edit("id", "2"), {TAnswer::Yes, TAnswer::No},
         {ask, "Error: [DbAccess][Phys][MySQL] Duplicate entry '2' for key 'PRIMARY'"}, true, "Name1 21 5"},
        {"Yes, the connection is lost", [&] {
             edit("Name", "Lost")();
             server().killConnectionsTo(db());
         }, {TAnswer::Yes, TAnswer::No}, {ask, "Message: Connection Lost, now is OfflineMode"}, true, "Name1 21 5"},
        {"typed, not written, Yes", typeInto(1, "Typed"), {TAnswer::Yes}, {ask}, false, "Typed 21 5"},
        {"typed, refused when written", typeInto(3, "abc"), {TAnswer::Yes, TAnswer::No},
         {ask, "Error: 'abc' is not a valid integer value for Age."}, true, "Name1 21 5"},
    };
    writeDefinition(connectionParams());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), 5);
        ASSERT_EQ(createWindow(), 0);
        Form1->Show();
        Form1->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->window()));
        c.change();
        dialogs.calls.clear();
        dialogs.choices.assign(c.answers.begin(), c.answers.end());
        std::vector<std::string> firstBoxes;
        bool stayed = false;
        State stateAfter = State::dsInactive;
        QTimer::singleShot(0, [&] {
            Form1->Close();
            firstBoxes = dialogs.texts();
            stayed = Form1->window()->isVisible();
            if (!stayed) return;
            stateAfter = Form1->DbQuery1->State();
            Form1->Close();
            if (Form1->window()->isVisible()) QCoreApplication::quit();  // the checks below fail
        });
        EXPECT_EQ(ui::Application->Run(), 0);
        EXPECT_EQ(Form1, nullptr);  // destroyed with its components when the loop ended
        EXPECT_EQ(firstBoxes, c.boxes);
        EXPECT_EQ(stayed, c.stays);
        if (c.stays) {
            EXPECT_EQ(stateAfter, State::dsEdit);
            EXPECT_EQ(dialogs.calls.back().kind, Kind::Ask);
        }
        EXPECT_TRUE(dialogs.choices.empty());
        for (const auto& box : dialogs.calls) EXPECT_EQ(box.title, ui::Application->Title());
        EXPECT_EQ(server().scalar(db(), "select concat(Name, ' ', Age, ' ', (select count(*) from employee)) "
                                        "from employee where id=1"),
                  c.saved);
    }
}

// A new row whose insert was made but whose answer was lost, and the window closed: the close
// question's Yes asks about the row before anything is sent. Cancel keeps the window and the row;
// Yes reads the table again, which shows the row once, and keeps the window; nothing is pending then,
// and the window closes without a question. The row is in the table once.
TEST_F(AppTest, ClosingWithANewRowInDoubtAsksAboutItFirst) {
    using ui::TAnswer;
    server().createEmployeeTable(db(), 5);
    // The insert waits in its trigger for the lock the test's transaction holds, past the read timeout.
    server().exec(db(), "CREATE TABLE gate (n INT) ENGINE=InnoDB");
    server().exec(db(), "INSERT INTO gate VALUES (0)");
    server().exec(db(), "CREATE TRIGGER slow BEFORE INSERT ON employee FOR EACH ROW UPDATE gate SET n = n + 1");
    writeDefinition(connectionParams(0, {{"ReadTimeout", "1"}}));
    ASSERT_EQ(createWindow(), 0);
    Form1->Show();
    Form1->DbQuery1->Append();
    Form1->DbQuery1->FieldByName("Name").setAsString("New");
    server().exec(db(), "BEGIN");
    server().exec(db(), "UPDATE gate SET n = n + 1");
    try {
        Form1->DbQuery1->Post();
        ADD_FAILURE() << "the lost answer was not met";
    } catch (const dbaccess::EAbort&) {
    }
    server().exec(db(), "COMMIT");
    for (int i = 0; i < 100 && onServer("select count(*) from employee where Name = 'New'") != "1"; ++i) QTest::qWait(100);
    ASSERT_EQ(onServer("select count(*) from employee where Name = 'New'"), "1");

    const std::string save = "Ask: Save changes to the current row?";
    const std::string inDoubt = "Ask: " + dbaccess::dbQuestionText(dbaccess::DbError::InsertInDoubt, {"DbQuery1"});
    dialogs.calls.clear();
    dialogs.choices = {TAnswer::Yes, TAnswer::Cancel, TAnswer::Yes, TAnswer::Yes};
    std::vector<std::vector<std::string>> boxes;
    std::vector<dbaccess::TDataSetState> states;
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < 3 && Form1 && Form1->window()->isVisible(); ++i) {
            Form1->Close();
            boxes.push_back(dialogs.texts());
            dialogs.calls.clear();
            if (Form1->window()->isVisible()) states.push_back(Form1->DbQuery1->State());
        }
        if (Form1 && Form1->window()->isVisible()) QCoreApplication::quit();  // the checks below fail
    });
    EXPECT_EQ(ui::Application->Run(), 0);
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(boxes, (std::vector<std::vector<std::string>>{{save, inDoubt}, {save, inDoubt}, {}}));
    EXPECT_EQ(states, (std::vector<dbaccess::TDataSetState>{dbaccess::TDataSetState::dsInsert,
                                                            dbaccess::TDataSetState::dsBrowse}));
    EXPECT_EQ(onServer("select count(*) from employee where Name = 'New'"), "1");
}
