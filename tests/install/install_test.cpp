// The program as it is installed: the Debian package that CPack makes (its files extracted with
// dpkg-deb) and a `cmake --install` tree, both from make_trees.sh. Each tree holds exactly the files of
// the GNU layout; the desktop entry, the AppStream metainfo and the man page pass their own tools; the
// package's control fields name Qt and the client library rightly; the proxy sample passes HAProxy's
// check and names the installed health check; and the installed program answers
// --help and --version without a display, refuses to start without one in one line, and starts
// through its desktop entry against the throwaway server with the installed sample definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mariadb_fixture.h"
#include "program_runner.h"
#include "run_command.h"

namespace fs = std::filesystem;

namespace {

const std::string kTrees = EC_INSTALL_TREES;
const std::string kPackage = kTrees + "/package.deb";
const std::string kPackagePrefix = kTrees + "/package-root/usr";
const std::string kProgram = kPackagePrefix + "/bin/employee-client";
const std::string kNoDisplayLine =
    "employee-client: no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set"
    " (run it in a desktop session)";

// Relative to the install prefix.
const char* const kDesktopEntry = "share/applications/employee-client.desktop";
const char* const kMetainfo = "share/metainfo/org.example.employee_client.metainfo.xml";
const char* const kManPage = "share/man/man1/employee-client.1.gz";
const char* const kConnectionSample = "share/doc/employee-client/DbConnectionDefs.ini.sample";
const char* const kDriverSample = "share/doc/employee-client/DbDrivers.ini.sample";
const char* const kProxySample = "share/doc/employee-client/haproxy.cfg.sample";
const char* const kGaleraCheck = "libexec/employee-client/galera-check";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of `key` in a desktop entry or INI text ("" when absent).
std::string valueOf(const std::string& text, const std::string& key) {
    for (const std::string& line : linesOf(text))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// The tools the tests run are installed by scripts/setup.sh; a missing one is a failed set-up.
void requireTool(const std::string& tool) {
    ASSERT_EQ(runCommand({"sh", "-c", "command -v " + tool}).exitCode, 0)
        << tool << " is missing: scripts/setup.sh installs it";
}

std::string describe(const CommandResult& r) {
    return "exit code " + std::to_string(r.exitCode) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

struct Tree {
    const char* name;
    std::string prefix;
};

void PrintTo(const Tree& tree, std::ostream* os) { *os << tree.name; }

class InstalledTreeTest : public ::testing::TestWithParam<Tree> {
protected:
    std::string path(const std::string& relative) const { return GetParam().prefix + "/" + relative; }
};

TEST_P(InstalledTreeTest, HoldsExactlyTheFilesOfTheGnuLayout) {
    const std::set<std::string> expected = {
        "bin/employee-client",
        kDesktopEntry,
        "share/icons/hicolor/scalable/apps/employee-client.svg",
        "share/icons/hicolor/48x48/apps/employee-client.png",
        "share/icons/hicolor/128x128/apps/employee-client.png",
        kMetainfo,
        kManPage,
        kConnectionSample,
        kDriverSample,
        "share/doc/employee-client/copyright",
        "share/doc/employee-client/changelog.gz",
        kProxySample,
        kGaleraCheck,
    };
    const fs::path root = GetParam().prefix;
    ASSERT_TRUE(fs::is_directory(root)) << root << " was not made; see the install_make_trees test";
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), root).string());
    EXPECT_EQ(found, expected);

    for (const std::string& file : expected) {
        const bool executable = (fs::status(root / file).permissions() & fs::perms::owner_exec) != fs::perms::none;
        EXPECT_EQ(executable, file.rfind("bin/", 0) == 0 || file == kGaleraCheck) << file;
    }
}

TEST_P(InstalledTreeTest, IconsHaveTheSizesOfTheirThemeFolders) {
    for (const int size : {48, 128}) {
        const std::string png =
            readFile(path("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                          "/apps/employee-client.png"));
        ASSERT_GE(png.size(), 24u);
        ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        const auto be32 = [&](size_t at) {
            return int((unsigned char)png[at]) << 24 | int((unsigned char)png[at + 1]) << 16 |
                   int((unsigned char)png[at + 2]) << 8 | int((unsigned char)png[at + 3]);
        };
        EXPECT_EQ(be32(16), size);  // IHDR width
        EXPECT_EQ(be32(20), size);  // IHDR height
    }
    EXPECT_NE(readFile(path("share/icons/hicolor/scalable/apps/employee-client.svg")).find("<svg"), std::string::npos);
}

TEST_P(InstalledTreeTest, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
    requireTool("desktop-file-validate");
    const CommandResult check = runCommand({"desktop-file-validate", path(kDesktopEntry)});
    EXPECT_EQ(check.exitCode, 0) << describe(check);
    EXPECT_EQ(check.out + check.err, "");

    const std::string entry = readFile(path(kDesktopEntry));
    EXPECT_EQ(valueOf(entry, "Exec"), "employee-client");
    EXPECT_TRUE(fs::exists(path("bin/" + valueOf(entry, "Exec"))));
    const std::string icon = valueOf(entry, "Icon");
    EXPECT_TRUE(fs::exists(path("share/icons/hicolor/scalable/apps/" + icon + ".svg"))) << icon;
    EXPECT_TRUE(fs::exists(path("share/icons/hicolor/48x48/apps/" + icon + ".png"))) << icon;
}

TEST_P(InstalledTreeTest, MetainfoIsValidAndPointsAtTheDesktopEntryAndProgram) {
    requireTool("appstreamcli");
    const CommandResult check = runCommand({"appstreamcli", "validate", "--no-net", path(kMetainfo)});
    EXPECT_EQ(check.exitCode, 0) << describe(check);

    const std::string xml = readFile(path(kMetainfo));
    // The text between the first `open` and the `close` after it.
    const auto element = [&](const std::string& open, const std::string& close) {
        const size_t start = xml.find(open);
        if (start == std::string::npos) return std::string();
        const size_t end = xml.find(close, start + open.size());
        return end == std::string::npos ? std::string() : xml.substr(start + open.size(), end - start - open.size());
    };
    EXPECT_EQ("share/applications/" + element(R"(<launchable type="desktop-id">)", "</launchable>"), kDesktopEntry);
    EXPECT_EQ(element("<binary>", "</binary>"), "employee-client");
    EXPECT_EQ(element(R"(<release version=")", "\""), EC_VERSION);
    EXPECT_EQ("share/metainfo/" + element("<id>", "</id>") + ".metainfo.xml", kMetainfo);
}

TEST_P(InstalledTreeTest, ManPageRendersWithoutWarnings) {
    requireTool("groff");
    // -ww: every warning; -P-cbou: plain text, no overstriking, so the words can be searched.
    const CommandResult page = runCommand(
        {"bash", "-c", "set -o pipefail; gzip -dc \"$1\" | groff -man -Tascii -ww -P-cbou", "man", path(kManPage)});
    ASSERT_EQ(page.exitCode, 0) << describe(page);
    EXPECT_EQ(page.err, "");
    // Filled lines are justified: words are searched with single spaces between them.
    std::string text;
    for (const char c : page.out)
        if (!std::isspace(static_cast<unsigned char>(c))) text += c;
        else if (text.empty() || text.back() != ' ') text += ' ';
    for (const char* words : {"employee-client - browse and edit the employee table", "SYNOPSIS", "--help",
                             "--version", "-platform name[:options]", "-style name", "-reverse",
                             "DBACCESS_CONNECTION_DEFS", "DBACCESS_DRIVER_DEFS",
                             "DBACCESS_MYSQL_VENDORLIB", "EXIT STATUS",
                             "DBACCESS_CONNECTION_DEFS=~/my-defs.ini employee-client"})
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << page.out;
}

// The proxy sample is a configuration HAProxy takes as it stands, and its health check is the one
// this install put in place: in the package the path the package will have, in a cmake --install
// tree the tree's own.
TEST_P(InstalledTreeTest, ProxySampleIsValidAndNamesTheInstalledCheck) {
    requireTool("haproxy");
    const CommandResult check = runCommand({"haproxy", "-c", "-f", path(kProxySample)});
    EXPECT_EQ(check.exitCode, 0) << describe(check);
    const std::string sample = readFile(path(kProxySample));
    const std::string key = "external-check command ";
    const size_t at = sample.find(key);
    ASSERT_NE(at, std::string::npos) << sample;
    const size_t start = at + key.size();
    const std::string command = sample.substr(start, sample.find_first_of(" \n", start) - start);
    const std::string prefix = GetParam().name == std::string("DebianPackage") ? "/usr" : GetParam().prefix;
    EXPECT_EQ(command, prefix + "/" + kGaleraCheck);
}

INSTANTIATE_TEST_SUITE_P(Trees, InstalledTreeTest,
                         ::testing::Values(Tree{"DebianPackage", kPackagePrefix}, Tree{"CmakeInstall", kTrees + "/prefix"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DebianPackageTest, ControlFieldsDependOnQtWidgetsAndRecommendTheClientLibrary) {
    requireTool("dpkg-deb");
    const CommandResult arch = runCommand({"dpkg", "--print-architecture"});
    const CommandResult fields =
        runCommand({"dpkg-deb", "-f", kPackage, "Package", "Version", "Architecture", "Depends", "Recommends"});
    ASSERT_EQ(fields.exitCode, 0) << describe(fields);
    const std::string control = fields.out;
    const auto field = [&](const std::string& name) {
        for (const std::string& line : linesOf(control))
            if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
        return std::string();
    };
    EXPECT_EQ(field("Package"), "employee-client");
    EXPECT_EQ(field("Version"), EC_VERSION);
    EXPECT_EQ(field("Architecture") + "\n", arch.out);
    const std::string depends = field("Depends");
    std::vector<std::string> entries;
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 2) {
        end = depends.find(", ", start);
        entries.push_back(depends.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
        return e == "libqt6widgets6" || (e.rfind("libqt6widgets6 (>= ", 0) == 0 && e.back() == ')');
    })) << depends;
    // Loaded at run time from a path a site may change: never a hard dependency.
    EXPECT_EQ(depends.find("mariadb"), std::string::npos) << depends;
    EXPECT_EQ(depends.find("mysql"), std::string::npos) << depends;
    EXPECT_EQ(field("Recommends"), "libmariadb3");
}

// Debian's own checker of packages finds no error: a copyright file and a changelog are there, and
// nothing in the program looks like a copy of a library it only loads.
TEST(DebianPackageTest, LintianFindsNoError) {
    requireTool("lintian");
    const CommandResult check = runCommand({"lintian", "--tag-display-limit", "0", kPackage});
    std::vector<std::string> errors;
    for (const std::string& line : linesOf(check.out))
        if (line.rfind("E: ", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, std::vector<std::string>{}) << describe(check);
    // Its exit code is 2 when it could not check at all; 1 only for what it found.
    EXPECT_NE(check.exitCode, 2) << describe(check);
}

TEST(DebianPackageTest, ExtractedTreeIsValidForAppStream) {
    requireTool("appstreamcli");
    const CommandResult check = runCommand({"appstreamcli", "validate-tree", "--no-net", kTrees + "/package-root"});
    EXPECT_EQ(check.exitCode, 0) << describe(check);
}

// --- the installed program, run to its end without a window ---

struct OptionCase {
    std::vector<std::string> args;
    CommandEnv env;
};

TEST(InstalledProgramTest, HelpAndVersionPrintToStdoutAndEndWithZeroWithoutADisplay) {
    // No display, and one that is named but not there: either way nothing reaches a display server.
    const CommandEnv noDisplay;
    const CommandEnv deadDisplay = {{"DISPLAY", ":65000"}, {"QT_QPA_PLATFORM", "xcb"}};
    for (const CommandEnv& env : {noDisplay, deadDisplay}) {
        for (const char* option : {"--version", "-v"}) {
            const CommandResult r = runCommand({kProgram, option}, env);
            EXPECT_EQ(r.exitCode, 0) << option << "\n" << describe(r);
            EXPECT_EQ(r.out, "employee-client " EC_VERSION "\n") << option;
            EXPECT_EQ(r.err, "") << option;
        }
        for (const char* option : {"--help", "-h"}) {
            const CommandResult r = runCommand({kProgram, option}, env);
            EXPECT_EQ(r.exitCode, 0) << option << "\n" << describe(r);
            EXPECT_EQ(r.err, "") << option;
            const std::vector<std::string> lines = linesOf(r.out);
            ASSERT_FALSE(lines.empty()) << option;
            EXPECT_EQ(lines.front(), "Usage: " + kProgram + " [options]");
            // Our two options, then Qt's in a section of their own, then the files.
            const auto qtSection = std::find_if(lines.begin(), lines.end(),
                                                [](const std::string& l) { return l.rfind("Qt's options", 0) == 0; });
            ASSERT_NE(qtSection, lines.end()) << r.out;
            std::vector<std::string> options;
            std::copy_if(lines.begin(), qtSection, std::back_inserter(options),
                         [](const std::string& l) { return l.rfind("  -", 0) == 0; });
            ASSERT_EQ(options.size(), 2u) << r.out;  // no --help-all
            EXPECT_EQ(options[0].rfind("  -h, --help ", 0), 0u) << options[0];
            EXPECT_EQ(options[1].rfind("  -v, --version ", 0), 0u) << options[1];
            for (const char* qt : {"  -platform name[:options] ", "  -style name ", "  -reverse ", "  -display host:screen "})
                EXPECT_TRUE(std::any_of(qtSection, lines.end(), [&](const std::string& l) { return l.rfind(qt, 0) == 0; }))
                    << qt << "\n" << r.out;
            for (const char* text : {"DBACCESS_CONNECTION_DEFS  /etc/dbaccess/DbConnectionDefs.ini",
                                     "DBACCESS_DRIVER_DEFS      /etc/dbaccess/DbDrivers.ini",
                                     "DBACCESS_MYSQL_VENDORLIB  /usr/lib/x86_64-linux-gnu/libmariadb.so.3"})
                EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        }
    }
}

TEST(InstalledProgramTest, WithoutADisplaySaysSoInOneLineAndExitsWithOne) {
    const std::vector<CommandEnv> cases = {
        {},                                               // Qt's default platform
        {{"QT_QPA_PLATFORM", ""}},
        {{"QT_QPA_PLATFORM", "xcb"}},
        {{"QT_QPA_PLATFORM", "wayland"}},
        {{"QT_QPA_PLATFORM", "wayland-egl;xcb"}},
        {{"QT_QPA_PLATFORM", "xcb:nomitshm"}},
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},       // set but empty counts as not set
    };
    for (const CommandEnv& env : cases) {
        const std::string platform = env.count("QT_QPA_PLATFORM") ? "'" + *env.at("QT_QPA_PLATFORM") + "'" : "unset";
        const CommandResult r = runCommand({kProgram}, env);
        EXPECT_EQ(r.exitCode, 1) << "QT_QPA_PLATFORM " << platform << "\n" << describe(r);
        EXPECT_EQ(r.out, "") << platform;
        EXPECT_EQ(r.err, kNoDisplayLine + "\n") << platform;
    }
}

TEST(InstalledProgramTest, APlatformThatIsNeitherX11NorWaylandIsLeftToQt) {
    const CommandResult r = runCommand({kProgram}, {{"QT_QPA_PLATFORM", "no-such-platform"}});
    EXPECT_EQ(r.err.find("no display"), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("no-such-platform"), std::string::npos) << describe(r);  // Qt's own message
    EXPECT_NE(r.exitCode, 0);
}

TEST(InstalledProgramTest, AnOptionOrArgumentItDoesNotTakeEndsWithOneLineAndOne) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--bogus"}, "employee-client: Unknown option 'bogus'. The options are --help and --version."},
        {{"-x"}, "employee-client: Unknown option 'x'. The options are --help and --version."},
        {{"-style", "fusion", "-xyz", "--bogus"}, "employee-client: Unknown option 'xyz'. The options are --help and --version."},
        {{"--help=all"}, "employee-client: Unexpected value after '--help'. The options are --help and --version."},
        {{"-reverse", "-style"}, "employee-client: Qt's option '-style' needs a value."},
        {{"my-defs.ini"}, "employee-client: Unexpected argument 'my-defs.ini'. The options are --help and --version."},
        {{"--", "-style", "fusion"}, "employee-client: Unexpected argument '-style'. The options are --help and --version."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = runCommand(argv, {{"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_EQ(r.exitCode, 1) << c.args.front() << "\n" << describe(r);
        EXPECT_EQ(r.out, "") << c.args.front();
        EXPECT_EQ(r.err, c.line + "\n") << c.args.front();
    }
}

TEST(InstalledProgramTest, QtsOwnOptionsPassOurParserAndTheDisplayCheck) {
    const CommandEnv noDisplay;
    const std::vector<std::string> qtOptions[] = {
        {"-style", "fusion"}, {"--style", "fusion"}, {"-style=fusion"}, {"-reverse"}, {"-platform", "offscreen"},
        {"-qwindowgeometry", "900x400+0+0", "-stylesheet", "none.qss"}};
    for (const std::vector<std::string>& options : qtOptions) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--version");
        const CommandResult r = runCommand(argv, noDisplay);
        EXPECT_EQ(r.exitCode, 0) << options.front() << "\n" << describe(r);
        EXPECT_EQ(r.out, "employee-client " EC_VERSION "\n") << options.front();
    }
    // -platform names the platform over QT_QPA_PLATFORM, and -display the X display over DISPLAY:
    // either is enough for the display check, and Qt then gets its say.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-platform", "no-such-platform"}, {"-display", ":65000"}}) {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), options.begin(), options.end());
        const CommandResult r = runCommand(argv, {{"QT_QPA_PLATFORM", "xcb"}});
        EXPECT_EQ(r.err.find("no display"), std::string::npos) << options.front() << "\n" << describe(r);
        EXPECT_NE(r.err.find(options[1]), std::string::npos) << options.front() << "\n" << describe(r);  // Qt's own message
        EXPECT_NE(r.exitCode, 0) << options.front();
    }
}

// --- the installed program with its window, against the throwaway server ---

class InstalledProgramOnServerTest : public ServerTest {
protected:
    void SetUp() override {
        if (const std::string missing = ProgramRunner::missingTools(); !missing.empty()) GTEST_SKIP() << missing;
        ServerTest::SetUp();
    }
};

// The desktop's way in: the entry's Exec looked up in PATH. The definitions are the installed
// samples with the server's facts filled in, so the samples are shown to be files the program reads.
TEST_F(InstalledProgramOnServerTest, StartsThroughItsDesktopEntryOnlineAndClosesWithExitCodeZero) {
    server().createEmployeeTable(db(), 30);
    const std::map<std::string, std::string> facts = {
        {"Server", "127.0.0.1"}, {"Port", std::to_string(server().port())}, {"Database", db()},
        {"User_Name", server().user()}, {"Password", server().password()}};
    std::string defs;
    std::set<std::string> filled;
    for (const std::string& line : linesOf(readFile(kPackagePrefix + "/" + kConnectionSample))) {
        const std::string key = line.substr(0, line.find('='));
        if (line.find('=') != std::string::npos && facts.count(key)) {
            defs += key + "=" + facts.at(key) + "\n";
            filled.insert(key);
        } else {
            defs += line + "\n";
        }
    }
    ASSERT_EQ(filled.size(), facts.size()) << "the sample lacks one of Server, Port, Database, User_Name, Password";
    const std::string defsFile = tempDir().file("my-defs.ini");
    writeFile(defsFile, defs);

    const std::string exec = valueOf(readFile(kPackagePrefix + "/" + kDesktopEntry), "Exec");
    ProgramRunner runner;
    // env looks the entry's Exec up in the PATH that the program gets (execvpe would use ours), and
    // execs it in its own place, so the runner's pid is the program's.
    runner.start("/usr/bin/env",
                 {{"PATH", kPackagePrefix + "/bin:" + std::getenv("PATH")},
                  {"DBACCESS_CONNECTION_DEFS", defsFile},
                  {"DBACCESS_DRIVER_DEFS", kPackagePrefix + "/" + kDriverSample}},
                 {exec});
    const auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
}

// Qt's options reach Qt: a style it does not have is refused by Qt itself, and the window opens.
TEST_F(InstalledProgramOnServerTest, TakesQtsOwnOptionsAndOpensItsWindow) {
    server().createEmployeeTable(db(), 3);
    const std::string defsFile = tempDir().file("defs.ini");
    writeFile(defsFile, "[MySQL_Connection]\nDriverID=MySQL\nServer=127.0.0.1\nPort=" + std::to_string(server().port()) +
                            "\nDatabase=" + db() + "\nUser_Name=" + server().user() +
                            "\nPassword=" + server().password() + "\n");
    ProgramRunner runner;
    runner.start(kProgram, {{"DBACCESS_CONNECTION_DEFS", defsFile}}, {"-reverse", "-style", "no-such-style"});
    const auto window = runner.waitForWindow("Online");
    ASSERT_TRUE(window) << runner.output();
    runner.close(*window);
    EXPECT_EQ(runner.waitForExit(), 0) << runner.output();
    EXPECT_NE(runner.output().find("no-such-style"), std::string::npos) << runner.output();
    EXPECT_EQ(runner.output().find("Unknown option"), std::string::npos) << runner.output();
}

}  // namespace
