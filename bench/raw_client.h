// The benchmark's own link to the server through the client API, called directly (the benchmark
// links the client library; only the data-access layer goes through dlopen). It serves both as the
// "raw" side of the comparison and as the admin connection that builds the benchmark tables.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "row_store.h"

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

// The holding reference: what the least program that keeps the rows must do beside the client
// library's fetch. Every cell is copied into one arena and its end offset into a second one, both
// growing by doubling (realloc); a NULL is an empty cell. Nothing is given back until it is destroyed.
class RowArena {
public:
    RowArena() = default;
    ~RowArena();
    RowArena(const RowArena&) = delete;
    RowArena& operator=(const RowArena&) = delete;

    void add(const MYSQL_ROW row, const unsigned long* lengths, unsigned columns) {
        size_t rowBytes = 0;
        for (unsigned i = 0; i < columns; ++i) rowBytes += row[i] ? lengths[i] : 0;
        if (used_ + rowBytes > capacity_) grow(used_ + rowBytes);
        if (cells_ + columns > endCapacity_) growEnds(cells_ + columns);
        for (unsigned i = 0; i < columns; ++i) {
            if (row[i]) {
                // The store's own cell copy, so that the two differ only in how the rows are held.
                dbaccess::copyCellBytes(bytes_ + used_, row[i], lengths[i]);
                used_ += lengths[i];
            }
            ends_[cells_++] = uint32_t(used_);
        }
    }
    // Allocated for the rows: both arenas at their capacity.
    size_t held() const { return capacity_ + endCapacity_ * sizeof(uint32_t); }

private:
    void grow(size_t needed);
    void growEnds(size_t needed);
    char* bytes_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
    uint32_t* ends_ = nullptr;
    size_t cells_ = 0;
    size_t endCapacity_ = 0;
};
// Copies rows of `r` into `arena` (at most `limit`; all when negative); returns how many.
long holdRows(MYSQL_RES* r, RowArena& arena, long limit = -1);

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
