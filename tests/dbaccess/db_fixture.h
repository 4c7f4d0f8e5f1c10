// A fixture with the data-access components of the program, pointed at a connection definition
// file of the test's own that reaches the test's database on the throwaway server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "errors.h"
#include "fault_proxy.h"
#include "manager.h"
#include "mariadb_fixture.h"
#include "mysql_api.h"
#include "mysql_driver.h"
#include "mysql_driver_link.h"
#include "query.h"

class DbAccessTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        defsPath = tempDir().file("DbConnectionDefs.ini");
        driversPath = tempDir().file("DbDrivers.ini");
    }
    void TearDown() override {
        destroyComponents();
        proxy.reset();
        ServerTest::TearDown();
    }
    // In the program's order of destruction, the manager last.
    void destroyComponents() {
        query.reset();
        link.reset();
        connection.reset();
        manager.reset();
        root.reset();
    }

    // The parameters that reach the test's database.
    std::map<std::string, std::string> goodParams() { return connectionParams(); }
    void writeDefs(const std::map<std::string, std::string>& params) {
        writeFile(defsPath, connectionDefinitionIni(params));
    }

    // The components as the program configures them, owned by one root as by the form, so that
    // the connection works with this manager and link; nothing is connected yet.
    void makeComponents() {
        destroyComponents();
        root = std::make_unique<dbaccess::TComponent>();
        manager = std::make_unique<dbaccess::TDbManager>(root.get());
        manager->setConnectionDefFileName(defsPath);
        manager->setDriverDefFileName(driversPath);
        manager->FormatOptions().setMapRules({});
        manager->Open();
        connection = std::make_unique<dbaccess::TDbConnection>(root.get());
        connection->setName("DbConnection1");
        connection->Params().setText("ConnectionDef=MySQL_Connection");
        connection->setLoginPrompt(false);
        connection->ResourceOptions().setPersistent(false);
        link = std::make_unique<dbaccess::TDbPhysMySQLDriverLink>(root.get());
        query = std::make_unique<dbaccess::TDbQuery>(root.get());
        query->setName("DbQuery1");
        query->setConnection(connection.get());
        query->SQL().setText("select*from employee;");
    }

    // The components over the good definition with `extra` laid over it, connected; the query
    // is not open yet.
    void connectWith(const std::map<std::string, std::string>& extra = {}) {
        writeDefs(connectionParams(0, extra));
        makeComponents();
        connection->Open();
    }

    // Connects and opens with the good definition on a table of `rows` rows.
    void openEmployee(int rows, const std::map<std::string, std::string>& extra = {}) {
        server().createEmployeeTable(db(), rows);
        connectWith(extra);
        query->Open();
    }

    // The components over a new proxy to the test's database, on a fresh table of `rows` rows;
    // nothing is connected yet.
    void viaProxy(int rows, const std::map<std::string, std::string>& extra = {}) {
        destroyComponents();
        proxy = std::make_unique<FaultProxy>(server().port());
        server().exec(db(), "DROP TABLE IF EXISTS employee");
        server().createEmployeeTable(db(), rows);
        writeDefs(connectionParams(proxy->port(), extra));
        makeComponents();
    }

    std::string defsPath, driversPath;
    std::unique_ptr<FaultProxy> proxy;
    // Owns nothing once the components below are gone; they leave it as they go.
    std::unique_ptr<dbaccess::TComponent> root;
    std::unique_ptr<dbaccess::TDbManager> manager;
    std::unique_ptr<dbaccess::TDbConnection> connection;
    std::unique_ptr<dbaccess::TDbPhysMySQLDriverLink> link;
    std::unique_ptr<dbaccess::TDbQuery> query;
};

// Notes every event a data set sends its links.
struct RecordingLink : dbaccess::TDataLink {
    std::vector<dbaccess::TDataEvent> events;
    void DataEvent(dbaccess::TDataEvent e, long long) override { events.push_back(e); }
    int count(dbaccess::TDataEvent e) const { return int(std::count(events.begin(), events.end(), e)); }
};

// The message of the exception `fn` raises, with its class name ("" when nothing is raised).
template <class Fn>
std::pair<std::string, std::string> raised(Fn&& fn) {
    try {
        fn();
    } catch (const dbaccess::Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {"", ""};
}

// Connector/C 3.4 (Debian 13's client library) words a certificate that names another host
// differently from 3.3 (Debian 12's), and takes a certificate that no CA here signed when the server
// proves it with the account's password.
inline bool clientLibraryIsAtLeast34() {
    const std::string library = dbaccess::TDbPhysMySQLDriverLink::DefaultVendorLib();
    // Connector/C's own version (30410 for 3.4.10); clientVersion is the server release it came with.
    return dbaccess::loadMySqlApi(library).mysql_get_client_version() >= 30400;
}
inline const char* wrongHostText() {
    return clientLibraryIsAtLeast34() ? "Hostname verification failed" : "Validation of SSL server certificate failed";
}
