// The MySQL client library, loaded at run time with dlopen from exactly one path and reached
// only through this table of entry points. Types come from the client headers; nothing links
// against the library. A loaded library stays loaded until the program ends.
#pragma once

#include <mysql.h>

#include <string>

namespace dbaccess {

struct MySqlApi {
#define EC_MYSQL_ENTRY(name) decltype(&::name) name = nullptr;
#include "mysql_api_entries.h"
#undef EC_MYSQL_ENTRY

    std::string path;
    // Every non-blocking call and what they need (the socket, the library's timeout) is there.
    bool nonBlocking = false;
    // The client's MySQL-compatible version number (100000*major + 100*minor + patch).
    unsigned long clientVersion = 0;
};

// Loads the library at `path` (once per path per process) and checks its version.
// Raises 314 (cannot load), 315 (missing entry points) or 1101 (too old).
const MySqlApi& loadMySqlApi(const std::string& path);

// The oldest client and server accepted: 3.20.
constexpr unsigned long kMinMySqlVersion = 32000;

}  // namespace dbaccess
