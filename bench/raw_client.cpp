/*
 * Talks to the server through the client library and walks results in two ways: readRows only sums
 * the bytes, while holdRows keeps them in a RowArena. Both leave the result to the caller, who
 * frees it and checks mysql_errno, because a failed fetch ends the loop just as the last row does.
 * RawConnection owns its handle and turns client errors into exceptions.
 */
#include "raw_client.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace bench {

namespace {
// A variable set to the empty string counts as unset. An empty fallback is still a fallback, which
// lets the password be empty while the host may not.
std::string variable(const char* name, const char* fallback = nullptr) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
    if (fallback) return fallback;
    throw std::runtime_error(std::string(name) + " is not set: run the benchmark through scripts/bench.sh, "
                             "or source the server.env that scripts/mariadb.sh start writes");
}
}  // namespace

// Built at the first call; if that throws, the next call tries again.
const ServerFacts& server() {
    static const ServerFacts facts = ServerFacts::fromEnvironment();
    return facts;
}

// Reading goes on from the result's current position, so a call with limit 50 followed by one with
// -1 covers every row once.
RowsRead readRows(MYSQL_RES* r, long limit) {
    const unsigned columns = mysql_num_fields(r);
    RowsRead read;
    while (limit < 0 || read.rows < limit) {
        MYSQL_ROW row = mysql_fetch_row(r);
        if (!row) break;
        // The lengths belong to the row just fetched, so they are asked for again after each
        // fetch.
        const unsigned long* lengths = mysql_fetch_lengths(r);
        for (unsigned i = 0; i < columns; ++i) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(row[i]);
            if (!p) continue;
            for (unsigned long k = 0; k < lengths[i]; ++k) read.sum += p[k];
            read.bytes += lengths[i];
        }
        ++read.rows;
    }
    return read;
}

RowArena::~RowArena() {
    std::free(bytes_);
    std::free(ends_);
}

// Takes the largest of the need, twice the old capacity and 4096: from 4096, a need of 5000 gives
// 8192 and a need of 10000 gives 10000. Capacity is bounded because the end offsets are 32-bit.
void RowArena::grow(size_t needed) {
    const size_t capacity = std::max({needed, capacity_ * 2, size_t(4096)});
    if (capacity > 0xFFFFFFFFull) throw std::length_error("the holding reference keeps under 4 GiB of cells");
    char* p = static_cast<char*>(std::realloc(bytes_, capacity));
    // On failure realloc leaves the old block valid, and bytes_ still points to it for the
    // destructor to free.
    if (!p) throw std::bad_alloc();
    bytes_ = p;
    capacity_ = capacity;
}

// Counts entries, not bytes: the first block holds at least 1024 offsets, 4096 bytes.
void RowArena::growEnds(size_t needed) {
    const size_t capacity = std::max({needed, endCapacity_ * 2, size_t(1024)});
    auto* p = static_cast<uint32_t*>(std::realloc(ends_, capacity * sizeof(uint32_t)));
    if (!p) throw std::bad_alloc();
    ends_ = p;
    endCapacity_ = capacity;
}

long holdRows(MYSQL_RES* r, RowArena& arena, long limit) {
    const unsigned columns = mysql_num_fields(r);
    long n = 0;
    while (limit < 0 || n < limit) {
        MYSQL_ROW row = mysql_fetch_row(r);
        if (!row) break;
        // The arena appends, so several calls can fill the same one.
        arena.add(row, mysql_fetch_lengths(r), columns);
        ++n;
    }
    return n;
}

ServerFacts ServerFacts::fromEnvironment() {
    ServerFacts f;
    f.host = variable("EC_MYSQL_HOST");
    f.port = unsigned(std::stoul(variable("EC_MYSQL_PORT")));
    f.user = variable("EC_MYSQL_USER");
    f.password = variable("EC_MYSQL_PASSWORD", "");
    f.database = variable("EC_BENCH_DATABASE", "ec_bench");
    return f;
}

RawConnection::RawConnection(const ServerFacts& server, const std::string& database, bool compress) {
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw std::runtime_error("mysql_init: out of memory");
    // Options take effect only when set between mysql_init and the connect.
    if (compress) mysql_options(mysql_, MYSQL_OPT_COMPRESS, nullptr);
    if (!mysql_real_connect(mysql_, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                            database.empty() ? nullptr : database.c_str(), server.port, nullptr, CLIENT_FOUND_ROWS)) {
        // The message lives in the handle, so it is copied before the close. The handle is closed
        // here because a throwing constructor never reaches the destructor.
        const std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        mysql_ = nullptr;
        throw std::runtime_error("connect to " + server.host + ":" + std::to_string(server.port) + ": " + error);
    }
}

RawConnection::~RawConnection() {
    if (mysql_) mysql_close(mysql_);
}

// Reads the handle's latest error, so call it before any other client call on this connection.
void RawConnection::fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + mysql_error(mysql_));
}

void RawConnection::exec(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail(sql);
    // A statement that returns rows must have its result taken, or the next query fails as out of
    // sync.
    if (mysql_field_count(mysql_) > 0)
        if (MYSQL_RES* r = mysql_store_result(mysql_)) mysql_free_result(r);
}

std::string RawConnection::scalar(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) fail(sql);
    MYSQL_RES* r = mysql_store_result(mysql_);
    if (!r) fail(sql);
    std::string value;
    // The cell points into the result, so it is copied before the result is freed.
    if (MYSQL_ROW row = mysql_fetch_row(r); row && row[0]) value = row[0];
    mysql_free_result(r);
    return value;
}

}  // namespace bench
