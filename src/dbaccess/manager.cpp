/*
 * Finds the manager among an owner's components and looks up connection and driver definitions for
 * it. Each list is loaded at its first look-up and then kept, so a file name or auto-load setting
 * changed later has no effect on a list already there.
 */
#include "manager.h"

#include <cstdlib>

#include "env_override.h"
#include "errors.h"

namespace dbaccess {

TDbManager::TDbManager(TComponent* owner) : TComponent(owner) {}

TDbManager::~TDbManager() = default;

TDbManager* TDbManager::Of(const TComponent* owner) {
    // With several managers under one owner, the first in component order wins.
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
    // The base call comes first: while IsLoading() still holds, setActive would only record the
    // value again.
    TComponent::Loaded();
    if (streamedActive_) setActive(true);
}

const TDbDefinition& TDbManager::ConnectionDef(std::string_view name) {
    const std::string file = ActualConnectionDefFileName();
    // With auto-load off the list is empty and every name raises 254. A load that throws leaves
    // the list unset, so the next call tries again.
    if (!connectionDefs_) connectionDefs_ = connectionDefAutoLoad_ ? TDbDefinitionFile::load(file) : TDbDefinitionFile();
    const TDbDefinition* def = connectionDefs_->find(name);
    if (!def) raiseDbError(DbError::DefNotFound, {std::string(name), file});
    return *def;
}

const TDbDefinition* TDbManager::DriverDef(std::string_view id) {
    if (!driverDefs_) driverDefs_ = driverDefAutoLoad_ ? TDbDefinitionFile::load(ActualDriverDefFileName()) : TDbDefinitionFile();
    return driverDefs_->find(id);
}

}  // namespace dbaccess
