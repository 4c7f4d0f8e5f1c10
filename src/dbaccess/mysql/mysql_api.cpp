/*
 * Opens a client library, fills a table with its functions' addresses and caches that table by
 * path for the rest of the process. A load opens the file, looks up the entries, settles whether
 * non-blocking calls can be used and checks the version. A failure on the way raises and leaves
 * nothing in the cache, so a later call with the same path tries again.
 */
#include "mysql_api.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "errors.h"

namespace dbaccess {

namespace {

const char* bitness() { return sizeof(void*) == 8 ? "x64" : "x86"; }

unsigned long readClientVersion(const MySqlApi& api) {
    // Zero means success. A library without this call, a failed call or an id of 0 falls through
    // to the compatible number.
    if (api.mariadb_get_infov) {
        unsigned long id = 0;
        if (api.mariadb_get_infov(nullptr, MARIADB_CLIENT_VERSION_ID, &id) == 0 && id != 0) return id;
    }
    return api.mysql_get_client_version();
}

}  // namespace

// The mutex is held for the whole load, so two threads cannot load one path twice. The reference
// stays valid because each table is a heap object of its own and is not erased.
const MySqlApi& loadMySqlApi(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<MySqlApi>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(path); it != loaded.end()) return *it->second;

    // Clears an older error, so that the text read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The system's reason is a sentence of its own, so that the hint never runs into it on one line.
        const char* error = dlerror();
        std::string reason = error && *error ? error : "unknown reason";
        if (reason.back() != '.') reason += '.';
        raiseDbError(DbError::VendorLibLoad, {path, reason, bitness()});
    }
    auto api = std::make_unique<MySqlApi>();
    api->path = path;
    std::string missing;
// Missing names are collected, so that one error lists them together, as in "mysql_init,
// mysql_close".
#define EC_MYSQL_ENTRY(name)                                                      \
    api->name = reinterpret_cast<decltype(api->name)>(dlsym(handle, #name));      \
    if (!api->name) missing += (missing.empty() ? "" : ", ") + std::string(#name);
#define EC_MYSQL_OPTIONAL(name) api->name = reinterpret_cast<decltype(api->name)>(dlsym(handle, #name));
#include "mysql_api_entries.h"
#undef EC_MYSQL_OPTIONAL
#undef EC_MYSQL_ENTRY
    if (!missing.empty()) {
        dlclose(handle);
        raiseDbError(DbError::VendorLibEntry, {missing});
    }
    // A single absent function turns this off, and openServer then leaves the link in blocking
    // mode.
    api->nonBlocking = api->mysql_get_socket && api->mysql_get_timeout_value_ms && api->mysql_real_connect_start &&
                       api->mysql_real_connect_cont && api->mysql_real_query_start && api->mysql_real_query_cont &&
                       api->mysql_store_result_start && api->mysql_store_result_cont && api->mysql_fetch_row_start &&
                       api->mysql_fetch_row_cont && api->mysql_stmt_prepare_start && api->mysql_stmt_prepare_cont &&
                       api->mysql_stmt_execute_start && api->mysql_stmt_execute_cont && api->mysql_stmt_fetch_start &&
                       api->mysql_stmt_fetch_cont;
    api->clientVersion = readClientVersion(*api);
    // The limit itself passes: 32000 is accepted, 31999 refused.
    if (api->clientVersion < kMinMySqlVersion) {
        const unsigned long version = api->clientVersion;
        dlclose(handle);
        raiseDbError(DbError::UnsupportedVersion, {std::to_string(version)});
    }
    // The handle is never closed: the library stays loaded until the program ends.
    return *loaded.emplace(path, std::move(api)).first->second;
}

}  // namespace dbaccess
