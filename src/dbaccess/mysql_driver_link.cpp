/*
 * Settles which client library path a driver ID loads. Link components enter themselves in one
 * shared list when built and leave it when destroyed, and lookups search that list. The resolver
 * tries a matching link, then the plain "MySQL" default, then a definition based on MySQL, and
 * raises when none applies.
 */
#include "mysql_driver_link.h"

#include <algorithm>
#include <vector>

#include "ascii_text.h"
#include "env_override.h"
#include "errors.h"

namespace dbaccess {

namespace {
std::vector<TDbPhysMySQLDriverLink*>& links() {
    // Built on first call, so a link constructed during static initialization already finds the
    // list.
    static std::vector<TDbPhysMySQLDriverLink*> all;
    return all;
}
}  // namespace

TDbPhysMySQLDriverLink::TDbPhysMySQLDriverLink(TComponent* owner) : TComponent(owner) { links().push_back(this); }

TDbPhysMySQLDriverLink::~TDbPhysMySQLDriverLink() {
    auto& all = links();
    // Without this, find could return a pointer to a destroyed link.
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::string TDbPhysMySQLDriverLink::DefaultVendorLib() { return fromEnvironment(kVendorLibVariable, kDefaultVendorLib); }

std::string TDbPhysMySQLDriverLink::EffectiveVendorLib() const {
    if (vendorHome_.empty()) return fromEnvironment(kVendorLibVariable, vendorLib_);
    // Adds a slash only where the home lacks one: "/opt/db" and "lib/x.so" give
    // "/opt/db/lib/x.so".
    return fromEnvironment(kVendorLibVariable, vendorHome_ + (vendorHome_.back() == '/' ? "" : "/") + vendorLib_);
}

TDbPhysMySQLDriverLink* TDbPhysMySQLDriverLink::find(std::string_view driverId, const TComponent* owner) {
    const auto& all = links();
    const auto last = [&](auto&& mine) -> TDbPhysMySQLDriverLink* {
        // Newest first, so a later link for the same ID wins.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (mine(**it) && sameText((*it)->ServedDriverID(), driverId)) return *it;
        return nullptr;
    };
    if (!owner) return last([](const TDbPhysMySQLDriverLink&) { return true; });
    // A link of another owner (another form) is that one's own business.
    if (TDbPhysMySQLDriverLink* own = last([&](const TDbPhysMySQLDriverLink& l) { return l.Owner() == owner; }))
        return own;
    return last([](const TDbPhysMySQLDriverLink& l) { return l.Owner() == nullptr; });
}

std::string resolveMySQLVendorLib(std::string_view driverId, const TDbDefinition* driverDef,
                                  const std::string& driverDefFile, const TComponent* owner) {
    if (TDbPhysMySQLDriverLink* link = TDbPhysMySQLDriverLink::find(driverId, owner)) return link->EffectiveVendorLib();
    if (sameText(driverId, "MySQL")) return TDbPhysMySQLDriverLink::DefaultVendorLib();
    if (driverDef && sameText(driverDef->value("BaseDriverID"), "MySQL")) {
        // Returned as written, with no environment override; an empty value falls through to the
        // "MySQL" link or default.
        if (auto lib = driverDef->find("VendorLib"); lib && !lib->empty()) return *lib;
        if (TDbPhysMySQLDriverLink* base = TDbPhysMySQLDriverLink::find("MySQL", owner)) return base->EffectiveVendorLib();
        return TDbPhysMySQLDriverLink::DefaultVendorLib();
    }
    raiseDbError(DbError::DriverNotRegistered, {std::string(driverId), driverNotRegisteredHint(driverDefFile)});
}

}  // namespace dbaccess
