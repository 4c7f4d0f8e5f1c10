// The connection's security against real servers: UseSSL gives an encrypted session whose server
// certificate is checked against the given CA and the host name, and every TLS failure (wrong CA,
// wrong name, a server without TLS) is a plain connect error that neither falls back to plain text
// nor turns into offline mode. No error text carries the password, LOAD DATA LOCAL is refused,
// multi-statements are one syntax error, and a grid change never writes its values into SQL text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <QCoreApplication>

#include "application.h"
#include "db_fixture.h"
#include "fault_proxy.h"
#include "private_server.h"

using namespace dbaccess;
using Params = std::map<std::string, std::string>;

namespace {

// Distinctive enough that finding it anywhere in a text can only mean it leaked.
constexpr const char* kSecret = "Zq9-tls-secret-41x";

struct ConnectFailure {
    std::string className, message;
    unsigned code = 0;
    bool serverGone = false;
};

// A server of the test's own started without TLS.
std::unique_ptr<PrivateServer> serverWithoutTls() {
    setenv("EC_MARIADB_TLS", "0", 1);
    std::unique_ptr<PrivateServer> s;
    try {
        s = std::make_unique<PrivateServer>(0);
    } catch (...) {
        unsetenv("EC_MARIADB_TLS");
        throw;
    }
    unsetenv("EC_MARIADB_TLS");
    return s;
}

}  // namespace

class TlsTest : public DbAccessTest {
protected:
    // Fresh components over goodParams() with `change` applied (an empty value removes a parameter),
    // every recovery counted and answered as the program answers it.
    void configure(const Params& change) {
        auto params = goodParams();
        for (const auto& [k, v] : change) {
            if (v.empty()) params.erase(k);
            else params[k] = v;
        }
        writeDefs(params);
        makeComponents();
        connection->OnRecover = [this](TObject*, TObject*, Exception& e, TDbPhysConnectionRecoverAction& a) {
            ++recoveries;
            recoveryMessage = e.Message();
            a = TDbPhysConnectionRecoverAction::faOfflineAbort;
        };
    }
    ConnectFailure connectFailure() {
        try {
            connection->Open();
        } catch (const EMySQLNativeException& e) {
            return {e.ClassName(), e.Message(), e.MySQLErrorCode(), e.Kind() == TDbCommandExceptionKind::ekServerGone};
        } catch (const Exception& e) {
            return {e.ClassName(), e.Message()};
        }
        return {};
    }
    // The connect ended with the client library's TLS error that names `reason`: not connected, not
    // offline, no recovery.
    void expectTlsRefusal(const ConnectFailure& f, const char* reason) {
        EXPECT_EQ(f.className, "EMySQLNativeException");
        EXPECT_EQ(f.message.rfind("[DbAccess][Phys][MySQL] TLS/SSL error: ", 0), 0u) << f.message;
        EXPECT_NE(f.message.find(reason), std::string::npos) << f.message;
        EXPECT_EQ(f.code, 2026u);
        EXPECT_FALSE(connection->Connected());
        EXPECT_FALSE(connection->Offlined());
        EXPECT_EQ(recoveries, 0);
    }
    // The server's word on the program's own session.
    std::string sessionCipher() {
        query->Open("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        return query->FieldByName("Value").AsString();
    }
    // A directory of CAs under their hash names, as SSL_capath wants it.
    std::string caDirectory(const std::string& name, const std::string& caFile) {
        const std::string dir = tempDir().file(name);
        std::filesystem::create_directory(dir);
        std::filesystem::copy_file(caFile, dir + "/ca.pem");
        const std::string cmd = "openssl rehash '" + dir + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl rehash failed for " + dir);
        return dir;
    }
    // An account of the test's own whose password is kSecret.
    std::string ownAccount() { return ServerTest::ownAccount(kSecret); }
    int recoveries = 0;
    std::string recoveryMessage;
};

// With UseSSL the session is encrypted, whether the CA comes as a file or a directory; without it the
// session is plain as before.
TEST_F(TlsTest, UseSslGivesAnEncryptedSessionAndPlainStaysPlain) {
    server().createEmployeeTable(db(), 3);
    struct Case {
        const char* name;
        Params params;
        bool encrypted;
    } cases[] = {
        {"SSL_ca", {{"UseSSL", "True"}, {"SSL_ca", server().sslCa()}}, true},
        {"SSL_capath", {{"UseSSL", "True"}, {"SSL_capath", caDirectory("cas", server().sslCa())}}, true},
        {"no UseSSL", {}, false},
        {"UseSSL False", {{"UseSSL", "False"}, {"SSL_ca", server().sslCa()}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.params);
        connection->Open();
        ASSERT_TRUE(connection->Connected());
        EXPECT_EQ(!sessionCipher().empty(), c.encrypted);
        // The session carries on as any other.
        query->Open("select*from employee;");
        EXPECT_EQ(query->RecordCount(), 3);
    }
}

// Every way the server cannot be trusted ends the connect with the client library's TLS error:
// not connected, not offline, no recovery, and never a session in plain text. The same target
// without UseSSL connects, so the failure is the TLS check's and nothing else's.
TEST_F(TlsTest, EveryTlsFailureIsAConnectErrorAndNeverPlainText) {
    proxy = std::make_unique<FaultProxy>(server().port(), "127.0.0.2");
    const auto noTls = serverWithoutTls();
    const Params viaOtherName = {{"Server", "127.0.0.2"}, {"Port", std::to_string(proxy->port())}};
    const Params noTlsServer = {{"Port", std::to_string(noTls->port())}, {"Database", noTls->database()},
                                {"User_Name", noTls->user()}, {"Password", noTls->password()}};
    struct Case {
        const char* name;
        Params target, tls;
        const char* reason;
    } cases[] = {
        {"wrong CA", {}, {{"SSL_ca", server().otherSslCa()}}, "certificate"},
        {"wrong CA directory", {}, {{"SSL_capath", caDirectory("other", server().otherSslCa())}}, "certificate"},
        {"host name not in the certificate", viaOtherName, {{"SSL_ca", server().sslCa()}}, wrongHostText()},
        {"server without TLS", noTlsServer, {{"SSL_ca", server().sslCa()}}, "server does not support"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params params = c.target;
        params.insert(c.tls.begin(), c.tls.end());
        params["UseSSL"] = "True";
        configure(params);
        recoveries = 0;
        const ConnectFailure f = connectFailure();
        expectTlsRefusal(f, c.reason);
        EXPECT_FALSE(f.serverGone);

        params["UseSSL"] = "False";
        configure(params);
        connection->Open();
        EXPECT_TRUE(connection->Connected());
        EXPECT_EQ(sessionCipher(), "");
    }
}

// With UseSSL and no CA named, the certificate is still checked. The system's CAs vouch for it (the
// folder SSL_CERT_DIR names, as OpenSSL's own), none of which signed the test server's; from
// Connector/C 3.4 on, the server may instead prove it with the account's password. For an account
// without a password nothing proves it, so the system's CAs are named to the library, which would
// otherwise take any certificate. A site that wants every certificate checked against a CA of its
// choice names it with SSL_ca or SSL_capath.
TEST_F(TlsTest, WithoutACaTheCertificateIsProvenByTheSystemsCasOrThePassword) {
    server().createEmployeeTable(db(), 3);
    const std::string account = ownAccount();
    const std::string trustingTestCa = caDirectory("system", server().sslCa());
    struct Case {
        const char* name;
        const char* password;
        bool systemTrustsTestCa;
        bool connects;
    } cases[] = {
        {"an account with a password", kSecret, false, clientLibraryIsAtLeast34()},
        {"an account without one", "", false, false},
        {"an account without one, the system trusting the server's CA", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().exec("", "ALTER USER " + ownAccountSql() + " IDENTIFIED BY " + server().quoteString(c.password));
        if (c.systemTrustsTestCa) setenv("SSL_CERT_DIR", trustingTestCa.c_str(), 1);
        configure({{"UseSSL", "True"}, {"User_Name", account}, {"Password", c.password}});
        recoveries = 0;
        const ConnectFailure f = connectFailure();
        unsetenv("SSL_CERT_DIR");
        if (c.connects) {
            EXPECT_EQ(f.message, "");
            ASSERT_TRUE(connection->Connected());
            EXPECT_NE(sessionCipher(), "");
            continue;
        }
        expectTlsRefusal(f, "certificate");
    }
}

// Whatever fails, neither the error, nor the recovery's view of it, nor the error box, nor the
// "Application Error" box shows the password.
TEST_F(TlsTest, NoErrorTextCarriesThePassword) {
    // The "Application Error" box names the program file, which Qt knows from its application object.
    int argc = 1;
    char name[] = "tls_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    const std::string account = ownAccount();
    proxy = std::make_unique<FaultProxy>(server().port(), "127.0.0.2");
    const Params own = {{"User_Name", account}, {"Password", kSecret}};
    struct Case {
        const char* name;
        Params params;
        std::function<void()> act;
        const char* shows;  // a piece of the text, so that each case is the failure it names
    } cases[] = {
        {"wrong password", {{"User_Name", account}, {"Password", std::string(kSecret) + "-not"}},
         [&] { connection->Open(); }, "Access denied for user"},
        {"unreachable server", {{"Port", std::to_string(unusedLoopbackPort())}}, [&] { connection->Open(); },
         "Operation aborted"},
        {"wrong CA", {{"UseSSL", "True"}, {"SSL_ca", server().otherSslCa()}}, [&] { connection->Open(); },
         "TLS/SSL error"},
        {"host name not in the certificate",
         {{"UseSSL", "True"}, {"SSL_ca", server().sslCa()}, {"Server", "127.0.0.2"},
          {"Port", std::to_string(proxy->port())}},
         [&] { connection->Open(); }, wrongHostText()},
        {"bad parameter value", {{"LoginTimeout", "soon"}}, [&] { connection->Open(); }, "-343. Value [soon]"},
        {"missing table", {}, [&] { connection->Open(); query->Open(); }, "doesn't exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params params = own;
        for (const auto& [k, v] : c.params) params[k] = v;
        configure(params);
        recoveryMessage.clear();
        std::vector<std::string> texts;
        try {
            c.act();
            ADD_FAILURE() << "nothing failed";
        } catch (const std::exception& e) {
            texts = {e.what(), recoveryMessage, ui::errorDisplayText(QString::fromUtf8(e.what())).toStdString(),
                     ui::applicationErrorText(e).toStdString()};
        }
        std::string all;
        for (const std::string& t : texts) all += t + "\n";
        EXPECT_NE(all.find(c.shows), std::string::npos) << all;
        EXPECT_EQ(all.find(kSecret), std::string::npos) << all;
    }
}

// The server would take LOAD DATA LOCAL; the program's connection does not offer its files, so the
// statement fails without reading one, and the session goes on.
TEST_F(TlsTest, LoadDataLocalIsRefused) {
    ASSERT_EQ(server().scalar("", "SELECT @@GLOBAL.local_infile"), "1");
    server().exec(db(), "CREATE TABLE loaded (line TEXT)");
    server().createEmployeeTable(db(), 2);
    const std::string file = tempDir().file("private.txt");
    writeFile(file, "content of a private file\n");
    configure({});
    connection->Open();
    for (const std::string& path : {file, std::string("/etc/hostname")}) {
        SCOPED_TRACE(path);
        query->SQL().setText("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE loaded");
        try {
            query->ExecSQL();
            ADD_FAILURE() << "LOAD DATA LOCAL was run";
        } catch (const EMySQLNativeException& e) {
            // The server's refusal of a client that did not offer local files.
            EXPECT_EQ(e.MySQLErrorCode(), 4166u) << e.Message();
            EXPECT_NE(e.Kind(), TDbCommandExceptionKind::ekServerGone) << e.Message();
        }
        EXPECT_EQ(server().scalar(db(), "SELECT COUNT(*) FROM loaded"), "0");
        EXPECT_TRUE(connection->Connected());
        query->Open("select*from employee;");
        EXPECT_EQ(query->RecordCount(), 2);
    }
}

// Two statements in one text are one syntax error, through Open and ExecSQL alike; the first does
// not run either.
TEST_F(TlsTest, MultiStatementsAreOneSyntaxError) {
    server().createEmployeeTable(db(), 1);
    configure({});
    connection->Open();
    const std::function<void()> runs[] = {
        [&] { query->Open("select 1; select 2"); },
        [&] {
            query->SQL().setText("insert into employee (Name) values ('one'); insert into employee (Name) values ('two')");
            query->ExecSQL();
        },
    };
    for (const auto& run : runs) {
        const auto [cls, msg] = raised(run);
        EXPECT_EQ(cls, "EMySQLNativeException");
        EXPECT_NE(msg.find("You have an error in your SQL syntax"), std::string::npos) << msg;
        EXPECT_EQ(server().scalar(db(), "SELECT COUNT(*) FROM employee"), "1");
        EXPECT_TRUE(connection->Connected());
    }
}

// Values typed into the grid travel as bound parameters: each is stored as it was typed, the table
// is still there, and the server's general log holds no statement text with any of them. On a
// server of the test's own, whose log nobody else writes.
TEST_F(TlsTest, GridValuesNeverReachSqlText) {
    PrivateServer own(1);
    const Params target = {{"Port", std::to_string(own.port())}, {"Database", own.database()},
                           {"User_Name", own.user()}, {"Password", own.password()}};
    configure(target);
    connection->Open();
    query->SQL().setText("SET GLOBAL log_output = 'TABLE'");
    query->ExecSQL();
    query->SQL().setText("SET GLOBAL general_log = 1");
    query->ExecSQL();

    const std::string values[] = {
        "x'); DROP TABLE employee; --",
        "\\'; DROP TABLE employee; -- ",
        "\" OR 1=1; DROP TABLE employee; #",
        "`); DROP TABLE employee; /*",
    };
    query->Open("select*from employee;");
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        query->First();
        query->Edit();
        query->FieldByName("Name").setAsString(value);
        query->Post();
        query->Append();
        query->FieldByName("Family").setAsString(value);
        query->Post();
        query->Open("select*from employee;");
        query->First();
        EXPECT_EQ(query->FieldByName("Name").AsString(), value);
    }
    query->Open("select Family from employee where id > 1 order by id");
    for (const std::string& value : values) {
        EXPECT_EQ(query->FieldByName("Family").AsString(), value);
        query->Next();
    }

    query->SQL().setText("SET GLOBAL general_log = 0");
    query->ExecSQL();
    // The marker is put together on the server, so that this statement's own text does not hold it.
    query->Open("SELECT SUM(command_type = 'Query') AS queries, "
                "SUM(command_type = 'Prepare' AND argument LIKE 'UPDATE%?%') AS prepared "
                "FROM mysql.general_log WHERE LOCATE(CONCAT('DROP ', 'TABLE'), argument) > 0 "
                "OR command_type = 'Prepare'");
    EXPECT_EQ(query->FieldByName("queries").AsString(), "0");
    EXPECT_NE(query->FieldByName("prepared").AsString(), "0");
}
