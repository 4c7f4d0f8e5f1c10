/*
 * Answers look-ups of connection and driver definitions from two lists, each filled at its first
 * look-up and then kept. File names, environment variables and auto-load flags changed after that
 * first look-up no longer affect the list. A missing connection definition raises, while a missing
 * driver definition is left to the caller. The active state does not touch the lists: during
 * loading it is only recorded, and Loaded() applies it.
 */
#include "manager.h"

#include <cstdio>
#include <cstdlib>

#include "env_override.h"
#include "errors.h"
#include "log.h"

namespace dbaccess {

TDbManager::TDbManager(TComponent* owner) : TComponent(owner) {}

// Without a look-up there is no connection list, hence the test before wiping.
TDbManager::~TDbManager() {
    if (connectionDefs_) connectionDefs_->wipeSecrets();
}

// If the owner has several managers, the first in the order of Components() is taken.
TDbManager* TDbManager::Of(const TComponent* owner) {
    if (owner)
        for (TComponent* c : owner->Components())
            if (auto* m = dynamic_cast<TDbManager*>(c)) return m;
    return nullptr;
}

std::string TDbManager::ActualConnectionDefFileName() const {
    return fromEnvironment(kConnectionDefsVariable, connectionDefFileName_);
}

std::string TDbManager::ActualDriverDefFileName() const {
    return fromEnvironment(kDriverDefsVariable, driverDefFileName_);
}

void TDbManager::setActive(bool active) {
    if (IsLoading()) {
        streamedActive_ = active;
        return;
    }
    // Activating sets up the definition lists; the files are read at their first look-up.
    active_ = active;
}

void TDbManager::Loaded() {
    TComponent::Loaded();
    if (streamedActive_) setActive(true);
}

const TDbDefinition& TDbManager::ConnectionDef(std::string_view name) {
    const std::string file = ActualConnectionDefFileName();
    if (!connectionDefs_) {
        // With auto-load off an empty list stands in, so the file is not opened and the look-up
        // below ends in DefNotFound.
        connectionDefs_ = connectionDefAutoLoad_ ? TDbDefinitionFile::load(file) : TDbDefinitionFile();
        // The file holds passwords: one that every user of the machine may read is worth a warning.
        if (const unsigned mode = connectionDefs_->FileMode(); mode & 007)
            dbLog(logcat::definitions, TDbLogLevel::Warning, [&] {
                char octal[16];
                std::snprintf(octal, sizeof octal, "%04o", mode);
                return "connection definition file [" + file + "] may be read by every user of this machine (mode " +
                       octal + ") and holds passwords; run: chmod o-rwx '" + file + "'";
            });
    }
    const TDbDefinition* def = connectionDefs_->find(name);
    if (!def) {
        // The one error for all three; which of them it was is for the log.
        dbLog(logcat::definitions, TDbLogLevel::Warning, [&] {
            const std::string where = "connection definition file [" + file + "] ";
            if (!connectionDefAutoLoad_) return where + "is not read (ConnectionDefFileAutoLoad is off)";
            switch (connectionDefs_->FileContent()) {
                case TDbDefinitionFile::Content::Missing: return where + "does not exist";
                case TDbDefinitionFile::Content::Binary:
                    return where + "is a binary file, not INI text (UTF-16? save it as UTF-8)";
                default: return where + "has no section [" + std::string(name) + "]";
            }
        });
        // Comes after the log call because it leaves the function; past it, def is not null.
        raiseDbError(DbError::DefNotFound, {std::string(name), file});
    }
    return *def;
}

const TDbDefinition* TDbManager::DriverDef(std::string_view id) {
    if (!driverDefs_) driverDefs_ = driverDefAutoLoad_ ? TDbDefinitionFile::load(ActualDriverDefFileName()) : TDbDefinitionFile();
    return driverDefs_->find(id);
}

}  // namespace dbaccess
