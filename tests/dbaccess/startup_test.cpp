// The start-up connect and open against the real server: every failure with its exact text, the
// recovery of an unreachable server, and the settings a definition brings.
#include <gtest/gtest.h>

#include "db_fixture.h"

using namespace dbaccess;

// Adds nothing to the shared fixture. The tests share a pattern: write the definition file, call
// makeComponents() for a fresh manager, link, connection and query, then set handlers or a library
// path on those new objects. Whatever was set on the earlier ones is gone after the call.
class StartupTest : public DbAccessTest {};

TEST_F(StartupTest, MissingDefinitionFileOrSectionIs254) {
    // No definition file has been written at this point, so this round covers the missing file;
    // the second one covers a file without the wanted section. Both must give the same text.
    makeComponents();
    // raised() runs the action and returns the exception's class name and message as a pair, so
    // one comparison checks both.
    EXPECT_EQ(raised([&] { connection->Open(); }),
              std::make_pair(std::string("EDbException"),
                             "[DbAccess][Stan][Def]-254. Definition [MySQL_Connection] is not found in [" + defsPath + "]"));
    EXPECT_FALSE(connection->Connected());

    writeFile(defsPath, connectionDefinitionIni(goodParams(), "Other_Connection"));
    // A manager keeps the definitions it read at its first look-up, so a changed file is tested
    // with fresh components.
    makeComponents();
    EXPECT_EQ(raised([&] { connection->Open(); }).second,
              "[DbAccess][Stan][Def]-254. Definition [MySQL_Connection] is not found in [" + defsPath + "]");
}

TEST_F(StartupTest, DriverErrors) {
    auto params = goodParams();
    params.erase("DriverID");
    writeDefs(params);
    makeComponents();
    EXPECT_EQ(raised([&] { connection->Open(); }).second,
              "[DbAccess][Comp][Clnt]-340. Driver ID is not defined. Set TDbConnection.DriverName or add DriverID "
              "to your connection definition");

    // The same map goes on with a driver name put back in, so the unknown driver is the sole
    // difference from a good definition.
    params["DriverID"] = "Oracle";
    writeDefs(params);
    makeComponents();
    const auto [cls, msg] = raised([&] { connection->Open(); });
    EXPECT_EQ(cls, "EDbException");
    // rfind(text, 0) tries position 0 alone, which makes it a "starts with" test: it gives 0 on a
    // match and npos otherwise. What follows this sentence in the message is left open.
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][Manager]-300. Driver [Oracle] is not registered. ", 0), 0u) << msg;
}

TEST_F(StartupTest, DriverDefinedWithBaseDriverIdTakesItsLibraryFromTheDriverFile) {
    auto params = goodParams();
    params["DriverID"] = "MySQL_Site";
    writeDefs(params);
    // The section is in lower case while the definition says MySQL_Site, so driver names too must
    // match without regard to case. BaseDriverID leads to the MySQL driver and VendorLib gives the
    // path to load.
    writeFile(driversPath, "[mysql_site]\nBaseDriverID=MySQL\nVendorLib=/nonexistent/libsite.so\n");
    makeComponents();
    const auto msg = raised([&] { connection->Open(); }).second;
    // Error 314 with this path proves both steps: an unresolved name would have ended in 300, as
    // for Oracle above, and an ignored VendorLib would show another path.
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL]-314. Cannot load vendor library [/nonexistent/libsite.so]. ", 0), 0u) << msg;
}

// A slip in a TLS setting is refused before the client library is even loaded.
TEST_F(StartupTest, AMistypedTlsSettingIsRefusedBeforeAnythingIsLoaded) {
    auto params = goodParams();
    params["UseTLS"] = "True";
    writeDefs(params);
    makeComponents();
    // This path cannot be loaded, which makes the order visible: if loading came before the check
    // of the parameters, the error would be 314 and not 344.
    link->setVendorLib("/nonexistent/libmariadb.so.3");
    const auto [cls, msg] = raised([&] { connection->Open(); });
    EXPECT_EQ(cls, "EDbException");
    EXPECT_EQ(msg, "[DbAccess][Phys][MySQL]-344. Parameter [UseTLS] of definition [MySQL_Connection] in [" + defsPath +
                       "] is unknown. Write [UseSSL] if that is meant: a TLS setting is never ignored");
    EXPECT_FALSE(connection->Connected());
}

// A broken client library: each case gives its own error before anything reaches a server.
TEST_F(StartupTest, BrokenClientLibraries) {
    // A file that exists but cannot be loaded must end in the same error 314 as a path that does
    // not exist.
    const std::string notALibrary = tempDir().file("libnot.so");
    writeFile(notALibrary, "this is no shared object\n");
    struct Case {
        std::string path;
        std::string prefix;
    } cases[] = {
        {"/nonexistent/libmariadb.so.3", "[DbAccess][Phys][MySQL]-314. Cannot load vendor library [/nonexistent/libmariadb.so.3]. "},
        {notALibrary, "[DbAccess][Phys][MySQL]-314. Cannot load vendor library [" + notALibrary + "]. "},
        {EC_FAKE_MISSING_ENTRY_LIB, "[DbAccess][Phys][MySQL]-315. Cannot get vendor library entry point[s]. [mysql_options, "},
        {EC_FAKE_OLD_VERSION_LIB, "[DbAccess][Phys][MySQL]-1101. Unsupported MySQL version [30000]. Supported are client and server from v 3.20"},
    };
    // The definition is good and stays the same for all cases; the library path is what varies.
    writeDefs(goodParams());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        makeComponents();
        link->setVendorLib(c.path);
        const auto [cls, msg] = raised([&] { connection->Open(); });
        EXPECT_EQ(cls, "EDbException");
        EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << msg;
        // The hint belongs to the two load failures. The missing entry point and the old version
        // are checked by their prefix alone.
        if (c.prefix.find("-314.") != std::string::npos) {
            // The system's reason is a sentence of its own before the hint: on one line of standard
            // error the two stay apart.
            const std::string hint = ".\nHint: check that it is at that path, has x64 bitness, and that the libraries "
                                     "it needs are installed.";
            // Strictly greater means that at least one character of the system's reason stands
            // between prefix and hint. It has to be an ASSERT: with a message shorter than the
            // hint, the unsigned subtraction below would wrap round and substr() would throw.
            ASSERT_GT(msg.size(), c.prefix.size() + hint.size()) << msg;
            EXPECT_EQ(msg.substr(msg.size() - hint.size()), hint) << msg;
            // The hint starts with a full stop and then the line break, hence the + 1. If the
            // message had 200 characters and the hint 120, the hint would start at 80 and the
            // first line break would have to be at 81. An earlier one would mean that the system's
            // reason is itself broken over lines.
            EXPECT_EQ(msg.find('\n'), msg.size() - hint.size() + 1) << msg;
        }
        EXPECT_FALSE(connection->Connected());
    }
}

// A library without what only some settings need loads; only a definition that needs it is refused.
TEST_F(StartupTest, EntryPointsOnlySomeSettingsNeedAreAskedForWhenUsed) {
    auto params = goodParams();
    writeDefs(params);
    makeComponents();
    link->setVendorLib(EC_FAKE_NO_OPTIONAL_LIB);
    // Loaded: its stubs then fail the connect in their own way.
    EXPECT_EQ(raised([&] { connection->Open(); }).second, "[DbAccess][Phys][MySQL] The client library has no memory for a connection");
    // UseSSL is the one change, so it alone turns mysql_ssl_set into a required entry point.
    params["UseSSL"] = "True";
    writeDefs(params);
    makeComponents();
    // makeComponents() has replaced the link, so the path must be set again.
    link->setVendorLib(EC_FAKE_NO_OPTIONAL_LIB);
    EXPECT_EQ(raised([&] { connection->Open(); }).second,
              "[DbAccess][Phys][MySQL]-315. Cannot get vendor library entry point[s]. [mysql_ssl_set]");
}

TEST_F(StartupTest, UnreachableServerRecoversToOfflineThenAborts) {
    auto params = goodParams();
    params["Port"] = std::to_string(unusedLoopbackPort());
    writeDefs(params);
    makeComponents();
    int calls = 0;
    TObject* sender = nullptr;
    unsigned code = 0;
    TDbPhysConnectionRecoverAction arrived{};
    // The handler runs inside Open(), before anything is raised to the caller. The action is
    // passed by reference: it comes in with a proposal, and what the handler leaves in it decides
    // how Open() ends.
    connection->OnRecover = [&](TObject* s, TObject* initiator, Exception& e, TDbPhysConnectionRecoverAction& a) {
        ++calls;
        sender = s;
        // Must be copied before the last line of the handler overwrites it.
        arrived = a;
        EXPECT_NE(initiator, nullptr);
        EXPECT_FALSE(connection->Connected());
        auto* native = dynamic_cast<EMySQLNativeException*>(&e);
        // An ASSERT inside a lambda leaves the lambda, not the test. On failure the action would
        // stay as it came and the checks after Open() would still run.
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(native->Kind(), TDbCommandExceptionKind::ekServerGone);
        code = native->MySQLErrorCode();
        a = TDbPhysConnectionRecoverAction::faOfflineAbort;
    };
    // The answer faOfflineAbort replaces the client library's error with EAbort; the next test
    // shows the same failure without a handler.
    EXPECT_EQ(raised([&] { connection->Open(); }), std::make_pair(std::string("EAbort"), std::string("Operation aborted")));
    // A single call means no second attempt was reported, and it also proves that sender and
    // arrived were filled by the handler and do not just hold their starting values.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, connection.get());
    EXPECT_EQ(arrived, TDbPhysConnectionRecoverAction::faDefault);
    // Both are the client library's codes for a server it cannot connect to, so either will do.
    EXPECT_TRUE(code == 2002 || code == 2003) << code;
    EXPECT_TRUE(connection->Offlined());
    EXPECT_FALSE(connection->Connected());
}

TEST_F(StartupTest, UnreachableServerWithoutHandlerRaisesTheClientError) {
    auto params = goodParams();
    params["Port"] = std::to_string(unusedLoopbackPort());
    writeDefs(params);
    makeComponents();
    const auto [cls, msg] = raised([&] { connection->Open(); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL] Can't connect", 0), 0u) << msg;
    // Offline mode is a choice the handler makes; without one a failed connect leaves the flag
    // alone.
    EXPECT_FALSE(connection->Offlined());
}

TEST_F(StartupTest, WrongPasswordIsTheServersTextWithoutRecovery) {
    auto params = goodParams();
    params["Password"] = "wrong=password";
    writeDefs(params);
    makeComponents();
    bool recovered = false;
    // Recovery is for a server that is gone. Here the server answered and refused, so the handler
    // must not be called at all.
    connection->OnRecover = [&](TObject*, TObject*, Exception&, TDbPhysConnectionRecoverAction&) { recovered = true; };
    const auto [cls, msg] = raised([&] { connection->Open(); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL] Access denied for user '" + server().user() + "'", 0), 0u) << msg;
    EXPECT_FALSE(recovered);
    EXPECT_FALSE(connection->Offlined());
}

TEST_F(StartupTest, PasswordMayHoldEqualsSigns) {
    const std::string user = ownAccount("a=b=c");
    server().createEmployeeTable(db(), 3);
    auto params = goodParams();
    params["User_Name"] = user;
    // The file then holds a line with three equals signs, and the first must be the one that parts
    // name from value. Cutting at the last would give the name "Password=a=b" and the value "c",
    // and the login would fail.
    params["Password"] = "a=b=c";
    writeDefs(params);
    makeComponents();
    connection->Open();
    EXPECT_TRUE(connection->Connected());
}

TEST_F(StartupTest, MissingTableIsTheServersText) {
    // No employee table is created in this test, so the connect succeeds and the query is what
    // fails.
    writeDefs(goodParams());
    makeComponents();
    connection->Open();
    const auto [cls, msg] = raised([&] { query->Open(); });
    EXPECT_EQ(cls, "EMySQLNativeException");
    EXPECT_EQ(msg, "[DbAccess][Phys][MySQL] Table '" + db() + ".employee' doesn't exist");
    EXPECT_FALSE(query->Active());
    // A failed statement is not a lost connection: the session stays open.
    EXPECT_TRUE(connection->Connected());
}

// Bad input in a definition gets a clear error before anything is sent, and changes nothing.
TEST_F(StartupTest, BadParameterValuesAreRefused) {
    const std::string place = " of definition [MySQL_Connection] in [" + defsPath + "]";
    // 33o6 contains a letter and 70000 is above 65535, the highest port number, so form and range
    // are both checked and give the same message.
    struct Case {
        std::string param, value, message;
    } cases[] = {
        {"Port", "33o6", "[DbAccess][Phys][MySQL]-343. Value [33o6] is invalid for parameter [Port]" + place},
        {"Port", "70000", "[DbAccess][Phys][MySQL]-343. Value [70000] is invalid for parameter [Port]" + place},
        {"Compress", "maybe", "[DbAccess][Phys][MySQL]-343. Value [maybe] is invalid for parameter [Compress]" + place},
        {"FetchOptions.RowsetSize", "many", "[DbAccess][Stan][Def]-342. Value [many] is invalid for option [FetchOptions.RowsetSize]" + place},
        {"FetchOptions.NoSuchOption", "1", "[DbAccess][Stan][Def]-341. Option [FetchOptions.NoSuchOption]" + place + " is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param + "=" + c.value);
        auto params = goodParams();
        // Each round starts from good parameters and changes or adds a single one, so the error
        // can come from nothing else.
        params[c.param] = c.value;
        writeDefs(params);
        makeComponents();
        EXPECT_EQ(raised([&] { connection->Open(); }).second, c.message);
        EXPECT_FALSE(connection->Connected());
        // Checked in every round, and most telling for the value "many": a refused option must not
        // count as assigned.
        EXPECT_FALSE(connection->FetchOptions().isAssigned(TDbFetchOptions::fvRowsetSize));
    }
}

// Section and parameter names are found without regard to case; garbage lines are skipped.
TEST_F(StartupTest, DefinitionFileIsReadForgivingly) {
    // Far more rows than the rowset size of 20 set below, so that the record count can show
    // whether the option took effect.
    server().createEmployeeTable(db(), 120);
    std::string ini = "garbage line without equals\n; a comment\n# another\n[mysql_CONNECTION]\n";
    ini += "driverid=mysql\nSERVER=127.0.0.1\nport = " + std::to_string(server().port()) + "\n";
    ini += "database=" + db() + "\nuser_name=" + server().user() + "\npassword=" + server().password() + "\n";
    // The Server line after the unclosed header must not replace the address given further up; the
    // last check of the test looks at that.
    ini += "=no name\njunk\nfetchoptions.rowsetsize=20\nUpdateOptions.CheckRequired=False\n[broken\nServer=elsewhere\n";
    writeFile(defsPath, ini);
    makeComponents();
    // Naming the file does not read it: loading waits until Open() looks up the definition.
    EXPECT_FALSE(manager->ConnectionDefsLoaded());
    connection->Open();
    EXPECT_TRUE(manager->ConnectionDefsLoaded());
    query->Open();
    // The definition's option reaches the query through the connection.
    EXPECT_EQ(query->FetchOptions().RowsetSize(), 20);
    EXPECT_FALSE(query->UpdateOptions().CheckRequired());
    // The count covers the rows fetched so far, one rowset of 20, and not the 120 in the table.
    EXPECT_EQ(query->RecordCount(), 20);
    EXPECT_EQ(connection->ActualDefinition().value("Server"), "127.0.0.1");
}

TEST_F(StartupTest, DefinitionFileIsReadOncePerRun) {
    server().createEmployeeTable(db(), 5);
    writeDefs(goodParams());
    makeComponents();
    connection->Open();
    connection->Close();
    // Reading the emptied file again would end in error 254, so the second Open() can succeed only
    // with the definitions already in memory.
    writeFile(defsPath, "");
    connection->Open();  // the definition read at the first look-up still serves
    EXPECT_TRUE(connection->Connected());
}

// The loading protocol: settings recorded while loading, acted on in stored order; an error stops it.
TEST_F(StartupTest, LoadingActivatesInStoredOrderAndStopsAtTheFirstError) {
    server().createEmployeeTable(db(), 75);
    writeDefs(goodParams());
    TComponent root;
    auto build = [&](const std::string& table) {
        // The reader ends with this function, but the components belong to the root, where
        // FindComponent() finds them afterwards.
        TDefinitionReader reader(root);
        auto& m = reader.create<TDbManager>("DbManager1", [&](TDbManager& c) {
            c.setConnectionDefFileName(defsPath);
            c.setActive(true);
        });
        auto& conn = reader.create<TDbConnection>("DbConnection1", [](TDbConnection& c) {
            c.Params().setText("ConnectionDef=MySQL_Connection");
            c.setLoginPrompt(false);
            c.setConnected(true);
        });
        reader.create<TDbPhysMySQLDriverLink>("DbPhysMySQLDriverLink1", nullptr);
        auto& q = reader.create<TDbQuery>("DbQuery1", [&](TDbQuery& c) {
            c.SQL().setText("select*from " + table + ";");
            c.setActive(true);
        });
        auto& ds = reader.create<TDataSource>("DataSource1", nullptr);
        // References are set by name apart from the settings, once both components exist. The
        // query can therefore be stored ahead of its connection, as in the second half of this
        // test.
        reader.reference<TDbConnection>("DbConnection1", [&](TDbConnection* c) { q.setConnection(c); });
        reader.reference<TDbQuery>("DbQuery1", [&](TDbQuery* d) { ds.setDataSet(d); });
        // Nothing acted while the settings were read.
        EXPECT_FALSE(m.Active());
        EXPECT_FALSE(conn.Connected());
        EXPECT_FALSE(q.Active());
        // Here the recorded settings take effect: manager, connection, then query, each finding
        // what it needs already open.
        reader.finish();
    };
    build("employee");
    auto* q = dynamic_cast<TDbQuery*>(root.FindComponent("DbQuery1"));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->Active());
    // One rowset of 50 out of the 75 rows, with the cursor on the first.
    EXPECT_EQ(q->RecordCount(), 50);
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_FALSE(q->IsLoading());

    TComponent second;
    TDefinitionReader reader(second);
    // This manager is not told to become active. The definition is found all the same, since the
    // error expected below comes from the server.
    reader.create<TDbManager>("DbManager1", [&](TDbManager& c) { c.setConnectionDefFileName(defsPath); });
    auto& q2 = reader.create<TDbQuery>("DbQuery1", [](TDbQuery& c) {
        c.SQL().setText("select*from missing_table");
        c.setActive(true);
    });
    auto& ds2 = reader.create<TDataSource>("DataSource1", nullptr);
    reader.create<TDbConnection>("DbConnection1", [](TDbConnection& c) {
        c.Params().setText("ConnectionDef=MySQL_Connection");
        c.setConnected(true);
    });
    reader.reference<TDbConnection>("DbConnection1", [&](TDbConnection* c) { q2.setConnection(c); });
    // The query, told before the connection here, connects by itself and fails on the missing table.
    EXPECT_EQ(raised([&] { reader.finish(); }).first, "EMySQLNativeException");
    EXPECT_TRUE(ds2.IsLoading());  // not told: the sequence stopped at the query
}

// A site moves the files through the environment; the value is used exactly as it stands.
TEST_F(StartupTest, EnvironmentReplacesTheStoredPaths) {
    const std::string elsewhere = tempDir().file("site.ini");
    writeFile(elsewhere, connectionDefinitionIni(goodParams()));
    makeComponents();
    // A path that leads nowhere: if the environment were ignored, Open() would fail with 254.
    manager->setConnectionDefFileName("/nonexistent/DbConnectionDefs.ini");
    setenv(TDbManager::kConnectionDefsVariable, elsewhere.c_str(), 1);
    setenv(TDbPhysMySQLDriverLink::kVendorLibVariable, EC_FAKE_MISSING_ENTRY_LIB, 1);
    const auto msg = raised([&] { connection->Open(); }).second;
    // The environment belongs to the whole process, so both variables are removed before the
    // result is checked and later tests do not see them.
    unsetenv(TDbManager::kConnectionDefsVariable);
    unsetenv(TDbPhysMySQLDriverLink::kVendorLibVariable);
    // Error 315 proves both replacements at once: the definition was found, so the file came from
    // the environment, and the library is the fake one without the entry point.
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL]-315. ", 0), 0u) << msg;

    setenv(TDbManager::kConnectionDefsVariable, "", 1);  // empty: the stored value holds
    EXPECT_EQ(manager->ActualConnectionDefFileName(), "/nonexistent/DbConnectionDefs.ini");
    unsetenv(TDbManager::kConnectionDefsVariable);
}

// Two roots (two forms, say), each with its own manager and driver link: each connection works with
// the manager and the link beside it, not with whichever was created first or last.
TEST_F(StartupTest, EachRootUsesItsOwnManagerAndDriverLink) {
    const std::string defsA = tempDir().file("a.ini"), defsB = tempDir().file("b.ini");
    writeFile(defsA, connectionDefinitionIni(goodParams()));
    writeFile(defsB, connectionDefinitionIni(goodParams()));
    struct Root {
        TComponent owner;
        TDbManager* manager;
        TDbConnection* connection;
        // Manager and connection get the same owner, and that shared owner is what ties them
        // together. The raw pointers are there just to reach them.
        explicit Root(const std::string& defs) {
            manager = new TDbManager(&owner);
            manager->setConnectionDefFileName(defs);
            manager->Open();
            connection = new TDbConnection(&owner);
            connection->Params().setText("ConnectionDef=MySQL_Connection");
        }
    };
    Root a(defsA), b(defsB);
    // B alone gets a link, and after its connection was made, so the link has to be looked up when
    // the connection opens.
    auto* brokenLink = new TDbPhysMySQLDriverLink(&b.owner);
    brokenLink->setVendorLib("/nonexistent/libmariadb.so.3");
    // Addresses are compared because the two managers are set up alike and could not be told apart
    // by their behaviour.
    EXPECT_EQ(&a.connection->Manager(), a.manager);
    EXPECT_EQ(&b.connection->Manager(), b.manager);

    a.connection->Open();  // the default client library: B's link is not A's
    EXPECT_TRUE(a.connection->Connected());
    // A has loaded its library by now, and B must still try its own path instead of using that
    // one.
    const auto [cls, msg] = raised([&] { b.connection->Open(); });
    EXPECT_EQ(msg.rfind("[DbAccess][Phys][MySQL]-314. Cannot load vendor library [/nonexistent/libmariadb.so.3]", 0), 0u)
        << msg;
}

// A connection with nothing beside it shares nothing: not a manager or a link made elsewhere.
TEST_F(StartupTest, AConnectionWithoutOwnerSharesNothing) {
    // Manager and link exist before the connection and outlive it, so a search across the whole
    // program would find them.
    TDbManager elsewhere;
    elsewhere.setConnectionDefFileName(defsPath);
    TDbPhysMySQLDriverLink brokenLink;
    brokenLink.setVendorLib("/nonexistent/libmariadb.so.3");
    TDbConnection connection;
    // Manager() returns a reference even without an owner, so the connection must have some other
    // manager to give, one that still has the default file name.
    EXPECT_NE(&connection.Manager(), &elsewhere);
    EXPECT_EQ(connection.Manager().ConnectionDefFileName(), TDbManager::kDefaultConnectionDefFile);
    EXPECT_EQ(resolveMySQLVendorLib("MySQL", nullptr, "", connection.Owner()), TDbPhysMySQLDriverLink::DefaultVendorLib());
}
