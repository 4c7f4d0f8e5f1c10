// The parts of the data-access layer that need no server: definition files, option inheritance,
// error texts, the row store and the text list.
#include <gtest/gtest.h>

#include "definitions.h"
#include "errors.h"
#include "options.h"
#include "parameter_names.h"
#include "row_store.h"
#include "sha256.h"
#include "string_list.h"

using namespace dbaccess;

// Names of sections and parameters are matched without regard to case, and the first value of a
// repeated parameter wins.
TEST(DefinitionFile, ParsesSectionsParametersAndSkipsGarbage) {
    // One text packs the irregular forms together: a UTF-8 byte-order mark ahead of the comment,
    // CRLF line ends, blanks around a name and its value, a line without '=', one with nothing
    // before '=', and a header that never closes. The last three must be passed over without
    // ending the parse, since [Other] after them is still read.
    const auto file = TDbDefinitionFile::parse(
        "\xEF\xBB\xBF; comment\nstray=before any section\n[MySQL_Connection]\r\n DriverID = MySQL \r\n"
        "Password=p=a=ss\nnonsense line\n=value without name\n[ bad header\n"
        "[Other]\nServer=x\n[mysql_connection]\nDatabase=db\nDriverID=Ignored\n");
    ASSERT_EQ(file.Definitions().size(), 2u);
    const TDbDefinition* def = file.find("MYSQL_CONNECTION");
    ASSERT_NE(def, nullptr);
    // The later DriverID=Ignored in the repeated section does not replace this value.
    EXPECT_EQ(def->value("driverid"), "MySQL");
    // Only the first '=' divides name from value, so a password may contain more of them.
    EXPECT_EQ(def->value("PASSWORD"), "p=a=ss");
    EXPECT_EQ(def->value("Database"), "db");  // a repeated section continues the first
    // DriverID, Password and Database: neither the second DriverID nor the garbage lines add an
    // entry.
    EXPECT_EQ(def->Params().size(), 3u);
    EXPECT_FALSE(def->has("stray"));
    EXPECT_EQ(file.find("other")->value("Server"), "x");
    // An unknown name gives a null pointer, so a caller must test the result before using it.
    EXPECT_EQ(file.find("missing"), nullptr);
}

TEST(DefinitionFile, MissingFileHasNoDefinitions) {
    // A file that cannot be opened reads as an empty set of definitions and raises nothing.
    EXPECT_TRUE(TDbDefinitionFile::load("/nonexistent/dir/DbConnectionDefs.ini").Definitions().empty());
}

// Secrets go from memory when a definition lets them go; the rest stays as it was.
TEST(DefinitionFile, WipingSecretsClearsOnlyThePasswords) {
    TDbDefinitionFile file = TDbDefinitionFile::parse("[a]\nUser_Name=u\nPassword=p1\n[b]\nnewpassword=p2\nServer=s\n");
    file.wipeSecrets();
    // The second argument is the fallback for an absent parameter. Getting "" instead of "gone"
    // shows that the parameter is still listed and only its value was emptied.
    EXPECT_EQ(file.find("a")->value("Password", "gone"), "");
    EXPECT_EQ(file.find("a")->value("User_Name"), "u");
    EXPECT_EQ(file.find("b")->value("NewPassword", "gone"), "");
    EXPECT_EQ(file.find("b")->value("Server"), "s");
}

// A parameter that is not known but is about TLS names the parameter meant; anything else does not.
TEST(ParameterNames, ASlipInATlsSettingNamesTheParameterMeant) {
    // Each pair is the name as written and the parameter to suggest, where "" means no suggestion.
    // Case, blanks, '-' for '_', a missing '_' and small misspellings such as SSL_capth are
    // bridged, while short names close to the TLS ones, such as Use and Sql, must stay without a
    // suggestion.
    const std::pair<const char*, const char*> cases[] = {
        {"Use_SSL", "UseSSL"},   {"UseTLS", "UseSSL"},     {"use-tls", "UseSSL"},     {"SSL", "UseSSL"},
        {"TLS", "UseSSL"},       {" Use_Ssl ", "UseSSL"},    {"TLS_ca", "SSL_ca"},      {"SSLCA", "SSL_ca"},
        {"SSL_capth", "SSL_capath"}, {"SSL_Certs", "SSL_cert"}, {"TLS-key", "SSL_key"}, {"SSL_ciphers", "SSL_cipher"},
        {"SSLMode", "UseSSL"},
        // Known (case ignored), or not about TLS at all.
        {"usessl", ""}, {"SSL_KEY", ""}, {"Host", ""}, {"Socket", ""}, {"Pooled", ""}, {"FetchOptions.RowsetSize", ""},
        {"Use", ""}, {"Sql", ""},
    };
    for (const auto& [name, meant] : cases) EXPECT_EQ(meantSecurityParameter(name), meant) << name;
}

TEST(Options, ReadingWalksTheChainAndAssignmentsByName) {
    // The parents are linked by address, so they are declared first: locals are destroyed in
    // reverse order, and query goes before the levels it reads from.
    TDbOptionSet manager, connection, query;
    connection.setParent(&manager);
    query.setParent(&connection);
    // No level has set anything yet, so these reads run through the whole chain and end at the
    // defaults.
    EXPECT_EQ(query.FetchOptions.RowsetSize(), 50);
    EXPECT_EQ(query.FetchOptions.Mode(), TDbFetchMode::fmOnDemand);
    EXPECT_EQ(query.UpdateOptions.UpdateMode(), TDbUpdateMode::upWhereKeyOnly);
    EXPECT_TRUE(query.ResourceOptions.AutoConnect());
    EXPECT_FALSE(query.ResourceOptions.AutoReconnect());

    // An empty rule list still counts as set: owning a value is separate from its content, and a
    // child that merely inherits it does not report it as its own.
    manager.FormatOptions.setMapRules({});
    EXPECT_TRUE(manager.FormatOptions.OwnMapRules());
    EXPECT_FALSE(query.FormatOptions.OwnMapRules());
    connection.ResourceOptions.setPersistent(false);
    // The manager is set after the connection, so a rule of "last assignment wins" would give true
    // here.
    manager.ResourceOptions.setPersistent(true);
    EXPECT_FALSE(query.ResourceOptions.Persistent());  // the nearer level wins

    // The result tells whether the name is an option at all. Server is not one, so it gives false
    // without an exception.
    EXPECT_TRUE(connection.assignParameter("fetchoptions.rowsetsize", "20", "Def"));
    EXPECT_TRUE(connection.assignParameter("FetchOptions.Items", "[fiBlobs, fiMeta]", "Def"));
    EXPECT_TRUE(connection.assignParameter("UPDATEOPTIONS.updatemode", "upWhereAll", "Def"));
    EXPECT_TRUE(connection.assignParameter("ResourceOptions.SilentMode", "True", "Def"));
    EXPECT_FALSE(connection.assignParameter("Server", "x", "Def"));
    EXPECT_EQ(query.FetchOptions.RowsetSize(), 20);
    // The bracketed list of names becomes a bit mask, one flag for each name.
    EXPECT_EQ(query.FetchOptions.Items(), unsigned(fiBlobs | fiMeta));
    EXPECT_EQ(query.UpdateOptions.UpdateMode(), TDbUpdateMode::upWhereAll);
    EXPECT_TRUE(query.ResourceOptions.SilentMode());
    // Assigning by name writes to the connection's level alone; the manager keeps its default.
    EXPECT_EQ(manager.FetchOptions.RowsetSize(), 50);

    // A known option with a bad value throws instead of returning false, and the 20 set earlier
    // survives the failed attempt.
    EXPECT_THROW(connection.assignParameter("FetchOptions.RowsetSize", "0", "Def"), EDbException);
    EXPECT_THROW(connection.assignParameter("FetchOptions.Mode", "fmSometimes", "Def"), EDbException);
    EXPECT_EQ(query.FetchOptions.RowsetSize(), 20);
}

TEST(ErrorTexts, AreBuiltFromCodeLayersAndTemplate) {
    struct Case {
        DbError code;
        // Fills the template's places in order: "Update", "updated", "2", "why" become "Update
        // command updated [2] instead of [1] record. Possible reasons: why", where the 1 belongs
        // to the template.
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {DbError::DefNotFound, {"MySQL_Connection", "/etc/x.ini"},
         "[DbAccess][Stan][Def]-254. Definition [MySQL_Connection] is not found in [/etc/x.ini]"},
        {DbError::VendorLibEntry, {"mysql_init, mysql_close"},
         "[DbAccess][Phys][MySQL]-315. Cannot get vendor library entry point[s]. [mysql_init, mysql_close]"},
        {DbError::VendorLibLoad, {"/x.so", "no such file.", "x64"},
         "[DbAccess][Phys][MySQL]-314. Cannot load vendor library [/x.so]. no such file.\nHint: check that it is at "
         "that path, has x64 bitness, and that the libraries it needs are installed."},
        {DbError::UnsupportedVersion, {"30000"},
         "[DbAccess][Phys][MySQL]-1101. Unsupported MySQL version [30000]. Supported are client and server from v 3.20"},
        {DbError::NotCachedUpdates, {"DbQuery1"}, "[DbAccess][Comp][Clnt]-511. Dataset [DbQuery1] must be in cached update mode"},
        {DbError::RowCount, {"Update", "updated", "2", "why"},
         "[DbAccess][DApt]-400. Update command updated [2] instead of [1] record. Possible reasons: why"},
    };
    for (const Case& c : cases) EXPECT_EQ(dbErrorText(c.code, c.args), c.text);

    const EMySQLNativeException gone(2013, "Lost connection to server during query");
    EXPECT_EQ(gone.Message(), "[DbAccess][Phys][MySQL] Lost connection to server during query");
    // The code reported is the layer's own 1100, not the 2013 passed in.
    EXPECT_EQ(gone.ErrorCode(), 1100);
    for (unsigned code : {2002u, 2003u, 2006u, 2013u})
        EXPECT_EQ(EMySQLNativeException::kindOf(code), TDbCommandExceptionKind::ekServerGone) << code;
    // 2005 and 2014 are client-side errors too, so the kind cannot be decided by the 2000 range.
    for (unsigned code : {1045u, 1146u, 2005u, 2014u})
        EXPECT_NE(EMySQLNativeException::kindOf(code), TDbCommandExceptionKind::ekServerGone) << code;
    // A connection exception by its SQL state: a Galera node outside the primary component (1047), a
    // server shutting down (1053), one out of connections (1040); other classes keep their own kind,
    // and so does a packet over max_allowed_packet (1153), refused by a server that is still there.
    const struct {
        unsigned code;
        const char* state;
        bool gone;
    } states[] = {{1047, "08S01", true}, {1053, "08S01", true}, {1040, "08004", true}, {2013, "HY000", true},
                  {1062, "23000", false}, {1045, "28000", false}, {1047, "", false}, {1047, "08", false},
                  {1213, "40001", false}, {1153, "08S01", false}};
    // The same 1047 counts as gone with "08S01" but not with an empty or cut-off state, so a full
    // state is needed. 2013 counts through its number, as HY000 is only the general state.
    for (const auto& c : states) {
        const EMySQLNativeException e(c.code, "text", c.state);
        EXPECT_EQ(e.Kind() == TDbCommandExceptionKind::ekServerGone, c.gone) << c.code << " " << c.state;
    }
    EXPECT_EQ(EAbort().Message(), "Operation aborted");
}

// The address an error notes is that of the code that raised it, whichever helper or class was used,
// so that the last-resort box tells errors of different places apart.
namespace {
// Gives null when nothing was raised, which the test's null check then catches.
const void* raisedAt(void (*raise)()) {
    try {
        raise();
    } catch (const Exception& e) {
        return e.RaiseAddress();
    }
    return nullptr;
}
// Each pair differs in its arguments as well as its name, so the two bodies are not identical code
// that a linker could fold into one address.
void raiseNumberedHere() { raiseDbError(DbError::NotConnected, {"a"}); }
void raiseNumberedThere() { raiseDbError(DbError::NotConnected, {"b"}); }
void raiseNativeHere() { throw EMySQLNativeException(2006, "gone"); }
void raiseNativeThere() { throw EMySQLNativeException(2013, "lost"); }
void raiseDataSetHere() { raiseDataSetError("DbQuery1", DataSetError::Closed); }
void raiseDataSetThere() { raiseDataSetError("DbQuery1", DataSetError::Empty); }
}  // namespace

TEST(ErrorTexts, NoteTheAddressOfTheCodeThatRaised) {
    const std::pair<void (*)(), void (*)()> pairs[] = {{raiseNumberedHere, raiseNumberedThere},
                                                       {raiseNativeHere, raiseNativeThere},
                                                       {raiseDataSetHere, raiseDataSetThere}};
    for (const auto& [here, there] : pairs) {
        const void* a = raisedAt(here);
        const void* b = raisedAt(there);
        EXPECT_NE(a, nullptr);
        // Were the address taken inside the shared helper or constructor, both would be equal
        // here.
        EXPECT_NE(a, b);
        EXPECT_EQ(raisedAt(here), a);
    }
}

TEST(RowStore, HoldsCellsNullsAndEditsWithoutCopying) {
    TRowStore store;
    store.reset(3);
    TRowStore::ChunkBuilder b(store);
    const std::string big(70000, 'x');  // forces 32-bit offsets in its chunk
    for (int r = 0; r < 3; ++r) {
        const std::string v = std::to_string(r);
        // A null pointer is a NULL cell and "" an empty one; both have length 0, so only the
        // pointer tells them apart.
        const char* cells[] = {v.c_str(), nullptr, ""};
        const unsigned long lengths[] = {v.size(), 0, 0};
        // The bytes must be taken during this call, because v dies at the end of the pass and the
        // cell is read later.
        b.addRow(cells, lengths, 3);
    }
    b.commit();
    const char* cells[] = {big.c_str(), "a", nullptr};
    const unsigned long lengths[] = {big.size(), 1, 0};
    b.addRow(cells, lengths, 3);
    b.commit();
    ASSERT_EQ(store.RecordCount(), 4u);
    EXPECT_EQ(store.cell(2, 0), "2");
    EXPECT_TRUE(store.isNull(2, 1));
    EXPECT_FALSE(store.isNull(2, 2));
    EXPECT_EQ(store.cell(2, 2), "");
    EXPECT_EQ(store.cell(3, 0).size(), big.size());
    // This cell lies beyond 70000 bytes, where a 16-bit offset, which ends at 65535, would wrap.
    EXPECT_EQ(store.cell(3, 1), "a");

    // By first cell, the records go from 0, 1, 2, big to 0, new, 2, big, then new, 2, big after
    // the erase, and NULL, new, 2, big after the insert.
    store.replaceRecord(1, store.addRow({std::string("new"), std::nullopt, std::string("z")}));
    store.eraseRecord(0);
    store.insertRecord(0, store.addRow({std::nullopt, std::string("first"), std::nullopt}));
    EXPECT_EQ(store.cell(0, 1), "first");
    EXPECT_EQ(store.cell(1, 0), "new");
    EXPECT_EQ(store.cell(2, 0), "2");
    EXPECT_EQ(store.values(1), (TRowValues{std::string("new"), std::nullopt, std::string("z")}));
}

TEST(StringList, SplitsLinesAndReportsEveryChange) {
    TStrings s;
    int changes = 0;
    s.OnChange = [&] { ++changes; };
    // Both line ends split, and the final one closes the last line without adding an empty third.
    s.setText("select*\r\nfrom employee\n");
    EXPECT_EQ(s.Count(), 2u);
    EXPECT_EQ(s.Text(), "select*\nfrom employee");
    s.setText("select*\nfrom employee");
    // The second text holds the same lines as the first, yet it is still reported.
    EXPECT_EQ(changes, 2);
}

// The digest a large value is found by is the one the server's SHA2(x, 256) gives, across the
// lengths where the padding takes one block or two.
TEST(Sha256, IsTheServersDigest) {
    // Padding needs 9 bytes, one marker and eight of length: 55 + 9 = 64 fits one block, 56 + 9 =
    // 65 takes two, and 64 fills a block and needs another for padding alone.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& [bytes, digest] : cases) EXPECT_EQ(dbaccess::sha256Hex(bytes), digest) << bytes.size();
}
