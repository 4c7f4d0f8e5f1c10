/*
 * Works out which client library file to load for a driver ID. The sources are tried in a fixed
 * order and the first that applies decides; nothing is cached, so a changed link property counts
 * at the next call.
 */
#include "mysql_driver_link.h"


#include "ascii_text.h"
#include "env_override.h"
#include "errors.h"

namespace dbaccess {

TDbPhysMySQLDriverLink::TDbPhysMySQLDriverLink(TComponent* owner) : TComponent(owner) {}

std::string TDbPhysMySQLDriverLink::DefaultVendorLib() { return fromEnvironment(kVendorLibVariable, kDefaultVendorLib); }

std::string TDbPhysMySQLDriverLink::EffectiveVendorLib() const {
    if (vendorHome_.empty()) return fromEnvironment(kVendorLibVariable, vendorLib_);
    // The separator is added only when missing: "/opt/db" and "/opt/db/" with "libx.so" both give
    // "/opt/db/libx.so". The empty home returned above, since back() needs a character.
    return fromEnvironment(kVendorLibVariable, vendorHome_ + (vendorHome_.back() == '/' ? "" : "/") + vendorLib_);
}

TDbPhysMySQLDriverLink* TDbPhysMySQLDriverLink::find(std::string_view driverId, const TComponent* owner) {
    if (!owner) return nullptr;
    const auto& all = owner->Components();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (auto* link = dynamic_cast<TDbPhysMySQLDriverLink*>(*it); link && sameText(link->ServedDriverID(), driverId))
            return link;
    return nullptr;
}

std::string resolveMySQLVendorLib(std::string_view driverId, const TDbDefinition* driverDef,
                                  const std::string& driverDefFile, const TComponent* owner) {
    // A matching link wins even over a driver definition for the same ID.
    if (TDbPhysMySQLDriverLink* link = TDbPhysMySQLDriverLink::find(driverId, owner)) return link->EffectiveVendorLib();
    if (sameText(driverId, "MySQL")) return TDbPhysMySQLDriverLink::DefaultVendorLib();
    if (driverDef && sameText(driverDef->value("BaseDriverID"), "MySQL")) {
        // Returned as written: neither the environment variable nor a VendorHome alters it.
        if (auto lib = driverDef->find("VendorLib"); lib && !lib->empty()) return *lib;
        if (TDbPhysMySQLDriverLink* base = TDbPhysMySQLDriverLink::find("MySQL", owner)) return base->EffectiveVendorLib();
        return TDbPhysMySQLDriverLink::DefaultVendorLib();
    }
    // Reached also when driverDef is null.
    raiseDbError(DbError::DriverNotRegistered, {std::string(driverId), driverNotRegisteredHint(driverDefFile)});
}

}  // namespace dbaccess
