// Definition files that are not what they should be, read through the manager and the connection as
// the program reads them: unreadable files, files too large to be definition files, and values out of
// range. Each gives a clear error that names the file (and the value), never a crash, a hang or a
// silent default.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "db_fixture.h"
#include "definitions.h"

using namespace dbaccess;

namespace {

// Writes `size` bytes to `path`: `head`, then comment lines, then `tail` as the last bytes.
void writePaddedFile(const std::string& path, const std::string& head, size_t size, const std::string& tail) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    size_t left = size - head.size() - tail.size();
    const std::string line = "; " + std::string(1021, 'x') + "\n";  // 1 KiB
    for (; left >= line.size(); left -= line.size()) out << line;
    out << std::string(left, '\n') << tail;
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
    ASSERT_EQ(std::filesystem::file_size(path), size);
}

// Takes from this thread the capabilities that let root read any file, until it goes; so that a
// file without read permission is unreadable to the test also when it runs as root.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutReadOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

bool canOpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

}  // namespace

class DefinitionInputTest : public DbAccessTest {
protected:
    // The error the program's start-up connect gives with the connection definition file at `path`.
    std::pair<std::string, std::string> connectWithFile(const std::string& path) {
        makeComponents();
        manager->setConnectionDefFileName(path);
        auto result = raised([&] { connection->Open(); });
        EXPECT_FALSE(connection->Connected());
        return result;
    }
    std::string notFound(const std::string& path) {
        return "[DbAccess][Stan][Def]-254. Definition [MySQL_Connection] is not found in [" + path + "]";
    }
    std::string cannotRead(const std::string& path, const std::string& reason) {
        return "[DbAccess][Stan][Def]-255. Definition file [" + path + "] cannot be read. " + reason;
    }
};

TEST_F(DefinitionInputTest, FilesThatHoldNoDefinitionOrCannotBeReadGiveAClearError) {
    // Bytes of every value, NUL, CR and "[", "=" among them, from a fixed seed.
    std::string garbage(64 << 10, '\0');
    std::mt19937 random(20240501);
    for (char& c : garbage) c = char(random() & 0xFF);
    const std::string garbagePath = tempDir().file("garbage.ini");
    writeFile(garbagePath, garbage);
    const std::string emptyPath = tempDir().file("empty.ini");
    writeFile(emptyPath, "");
    const std::string dirPath = tempDir().file("a_directory.ini");
    std::filesystem::create_directory(dirPath);
    // A FIFO without a writer: refused at once, never waited on.
    const std::string fifoPath = tempDir().file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0) << std::strerror(errno);
    const std::string missingPath = tempDir().file("missing.ini");

    struct Case {
        std::string what, path, message;
    } cases[] = {
        {"garbage bytes", garbagePath, notFound(garbagePath)},
        {"an empty file", emptyPath, notFound(emptyPath)},
        {"a missing file", missingPath, notFound(missingPath)},
        {"a directory", dirPath, cannotRead(dirPath, "Is a directory")},
        {"a FIFO", fifoPath, cannotRead(fifoPath, "It is not a regular file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(connectWithFile(c.path), std::make_pair(std::string("EDbException"), c.message));
    }
}

TEST_F(DefinitionInputTest, FileWithoutReadPermissionGivesTheSystemsReason) {
    writeDefs(goodParams());
    ASSERT_EQ(::chmod(defsPath.c_str(), 0), 0);
    WithoutReadOverride unprivileged;
    if (canOpenForReading(defsPath))
        GTEST_SKIP() << "this process reads files without read permission (root with capabilities it cannot drop)";
    EXPECT_EQ(connectWithFile(defsPath), std::make_pair(std::string("EDbException"), cannotRead(defsPath, "Permission denied")));
}

// A file up to the limit is read to its end; one byte more, or 100 MB, is refused before it is read.
TEST_F(DefinitionInputTest, FilesBeyondTheSizeLimitAreRefusedAndOneAtTheLimitIsReadWhole) {
    server().createEmployeeTable(db(), 3);
    const std::string definition = connectionDefinitionIni(goodParams());
    const std::string tooLarge = "It is larger than 16 MiB";

    const std::string atLimit = tempDir().file("at_limit.ini");
    writePaddedFile(atLimit, "", TDbDefinitionFile::kMaxFileSize, definition);
    makeComponents();
    manager->setConnectionDefFileName(atLimit);
    connection->Open();
    query->Open();
    EXPECT_EQ(query->RecordCount(), 3);
    destroyComponents();
    std::filesystem::remove(atLimit);

    const std::string overLimit = tempDir().file("over_limit.ini");
    writePaddedFile(overLimit, definition, TDbDefinitionFile::kMaxFileSize + 1, "");
    EXPECT_EQ(connectWithFile(overLimit).second, cannotRead(overLimit, tooLarge));
    std::filesystem::remove(overLimit);

    const std::string hundredMegabytes = tempDir().file("100MB.ini");
    writePaddedFile(hundredMegabytes, definition, 100u << 20, "");
    EXPECT_EQ(connectWithFile(hundredMegabytes).second, cannotRead(hundredMegabytes, tooLarge));
}

// Values out of range are refused before anything is sent, naming the value, the parameter, the
// definition and the file; none is replaced by a default in silence.
TEST_F(DefinitionInputTest, ValuesOutOfRangeNameTheValueAndTheFile) {
    const std::string place = " of definition [MySQL_Connection] in [" + defsPath + "]";
    auto param = [&](const std::string& value, const std::string& name) {
        return "[DbAccess][Phys][MySQL]-343. Value [" + value + "] is invalid for parameter [" + name + "]" + place;
    };
    auto option = [&](const std::string& value, const std::string& name) {
        return "[DbAccess][Stan][Def]-342. Value [" + value + "] is invalid for option [" + name + "]" + place;
    };
    struct Case {
        std::string param, value, message;
    } cases[] = {
        {"Port", "99999", param("99999", "Port")},
        {"Port", "0", param("0", "Port")},  // would be the client library's default port
        {"Port", "-3306", param("-3306", "Port")},
        {"LoginTimeout", "-1", param("-1", "LoginTimeout")},
        {"ReadTimeout", "ten", param("ten", "ReadTimeout")},
        {"ResultMode", "Sometimes", param("Sometimes", "ResultMode")},
        {"FetchOptions.RowsetSize", "0", option("0", "FetchOptions.RowsetSize")},
        {"FetchOptions.RowsetSize", "-5", option("-5", "FetchOptions.RowsetSize")},
        {"FetchOptions.RowsetSize", "1000000000000", option("1000000000000", "FetchOptions.RowsetSize")},
        {"FetchOptions.RowsetSize", "99999999999999999999999", option("99999999999999999999999", "FetchOptions.RowsetSize")},
        {"FetchOptions.RecsSkip", "+-1", option("+-1", "FetchOptions.RecsSkip")},  // no sign after a sign
        {"FormatOptions.MaxStringSize", "0", option("0", "FormatOptions.MaxStringSize")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param + "=" + c.value);
        auto params = goodParams();
        params[c.param] = c.value;
        writeDefs(params);
        EXPECT_EQ(connectWithFile(defsPath), std::make_pair(std::string("EDbException"), c.message));
        EXPECT_FALSE(connection->FetchOptions().isAssigned(TDbFetchOptions::fvRowsetSize));
    }
}

// A value that the connection's own Params put over the file's is not blamed on the file.
TEST_F(DefinitionInputTest, ValueFromTheConnectionsParamsNamesNoFile) {
    writeDefs(goodParams());
    makeComponents();
    connection->Params().setText("ConnectionDef=MySQL_Connection\nPort=99999\nFetchOptions.RowsetSize=0");
    EXPECT_EQ(raised([&] { connection->Open(); }).second,
              "[DbAccess][Stan][Def]-342. Value [0] is invalid for option [FetchOptions.RowsetSize] of definition "
              "[MySQL_Connection]");
    connection->Params().setText("ConnectionDef=MySQL_Connection\nPort=99999");
    EXPECT_EQ(raised([&] { connection->Open(); }).second,
              "[DbAccess][Phys][MySQL]-343. Value [99999] is invalid for parameter [Port] of definition [MySQL_Connection]");
    EXPECT_FALSE(connection->Connected());
}
