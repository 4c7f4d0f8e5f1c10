// WindowTest: the program's window built in process as its entry builds it (Application.CreateForm),
// on real widgets, over the test's database: the tests' dialog recorder in place of the boxes and
// definition files of the test's own, named by the environment as a site would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <map>
#include <string>

#include "application.h"
#include "dialog_recorder.h"
#include "mariadb_fixture.h"
#include "unit1.h"

// The window's components by the names its tests use.
using dbaccess::TDbQuery;

// The window in process, as a test drives it: the tests' dialog recorder in place of the boxes for
// as long as the driver lives, the window made as the entry makes it, its buttons clicked, its grid
// and boxes read. Part of the fixtures over one server (WindowTest) and over a cluster.
class WindowDriver {
protected:
    WindowDriver() : previousDialogs_(ui::setDialogs(&dialogs)) {}
    ~WindowDriver() {
        closeWindow();
        ui::setDialogs(previousDialogs_);
    }
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    // The start of the program up to the event loop; returns what the program would exit with.
    int createWindow() {
        closeWindow();
        return ui::runGuardedStart([] {
            ui::Application->CreateForm(Form1);
            return 0;
        });
    }
    void closeWindow() {
        delete Form1;
        Form1 = nullptr;
    }
    // A real click on the button, as the user gives it.
    static void click(ui::TButton* button) {
        QTest::mouseClick(button->button(), Qt::LeftButton);
        QApplication::processEvents();
    }
    // The rows the window's grid holds.
    int gridRows() const { return Form1->DBGrid1->view()->model()->rowCount(); }
    // The boxes shown so far, one a line, for failure messages.
    std::string joined() const {
        std::string out;
        for (const auto& t : dialogs.texts()) out += t + "\n";
        return out;
    }

    DialogRecorder dialogs;

private:
    ui::TDialogs* previousDialogs_;
};

class WindowTest : public ServerTest, protected WindowDriver {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        defs = tempDir().file("DbConnectionDefs.ini");
        setenv("DBACCESS_CONNECTION_DEFS", defs.c_str(), 1);
        setenv("DBACCESS_DRIVER_DEFS", tempDir().file("DbDrivers.ini").c_str(), 1);
    }
    void TearDown() override {
        closeWindow();
        ServerTest::TearDown();
    }

    void writeDefinition(const std::map<std::string, std::string>& params) {
        writeFile(defs, connectionDefinitionIni(params));
    }

    std::string defs;
};
