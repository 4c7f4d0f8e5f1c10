// The benchmark's own link to the server through the client API, called directly (the benchmark
// links the client library; only the data-access layer goes through dlopen). It serves both as the
// "raw" side of the comparison and as the admin connection that builds the benchmark tables.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>

namespace bench {

// Where the throwaway server is, from the EC_MYSQL_* variables that scripts/mariadb.sh writes.
struct ServerFacts {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    // The benchmark's own database, never the tests' ec_test.
    std::string database;

    // Throws std::runtime_error naming the missing variable.
    static ServerFacts fromEnvironment();
};

// The server the benchmark runs against, read from the environment once.
const ServerFacts& server();

// What a raw read of a result gave: rows read, and the sum and count of their cells' bytes.
struct RowsRead {
    long rows = 0;
    uint64_t sum = 0;
    uint64_t bytes = 0;
};
// Reads rows of `r` (at most `limit`; all when negative), touching every byte of every cell, as
// the data set copies every byte.
RowsRead readRows(MYSQL_RES* r, long limit = -1);

class RawConnection {
public:
    // database empty: none selected. Connects with CLIENT_FOUND_ROWS, as the data-access layer does.
    RawConnection(const ServerFacts& server, const std::string& database, bool compress);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    MYSQL* handle() const { return mysql_; }
    // Throws std::runtime_error with the server's error and the statement.
    void exec(const std::string& sql);
    // The first cell of the first row ("" for NULL or no row).
    std::string scalar(const std::string& sql);
    [[noreturn]] void fail(const std::string& what) const;

private:
    MYSQL* mysql_ = nullptr;
};

}  // namespace bench
