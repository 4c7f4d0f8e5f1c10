#include "mysql_driver_link.h"

#include <algorithm>
#include <vector>

#include "ascii_text.h"
#include "env_override.h"
#include "errors.h"

namespace dbaccess {

namespace {
std::vector<TDbPhysMySQLDriverLink*>& links() {
    static std::vector<TDbPhysMySQLDriverLink*> all;
    return all;
}
}  // namespace

TDbPhysMySQLDriverLink::TDbPhysMySQLDriverLink(TComponent* owner) : TComponent(owner) { links().push_back(this); }

TDbPhysMySQLDriverLink::~TDbPhysMySQLDriverLink() {
    auto& all = links();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

std::string TDbPhysMySQLDriverLink::DefaultVendorLib() { return fromEnvironment(kVendorLibVariable, kDefaultVendorLib); }

std::string TDbPhysMySQLDriverLink::EffectiveVendorLib() const {
    if (vendorHome_.empty()) return fromEnvironment(kVendorLibVariable, vendorLib_);
    return fromEnvironment(kVendorLibVariable, vendorHome_ + (vendorHome_.back() == '/' ? "" : "/") + vendorLib_);
}

TDbPhysMySQLDriverLink* TDbPhysMySQLDriverLink::find(std::string_view driverId) {
    const auto& all = links();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (sameText((*it)->ServedDriverID(), driverId)) return *it;
    return nullptr;
}

std::string resolveMySQLVendorLib(std::string_view driverId, const TDbDefinition* driverDef,
                                  const std::string& driverDefFile) {
    if (TDbPhysMySQLDriverLink* link = TDbPhysMySQLDriverLink::find(driverId)) return link->EffectiveVendorLib();
    if (sameText(driverId, "MySQL")) return TDbPhysMySQLDriverLink::DefaultVendorLib();
    if (driverDef && sameText(driverDef->value("BaseDriverID"), "MySQL")) {
        if (auto lib = driverDef->find("VendorLib"); lib && !lib->empty()) return *lib;
        if (TDbPhysMySQLDriverLink* base = TDbPhysMySQLDriverLink::find("MySQL")) return base->EffectiveVendorLib();
        return TDbPhysMySQLDriverLink::DefaultVendorLib();
    }
    raiseDbError(DbError::DriverNotRegistered, {std::string(driverId), driverNotRegisteredHint(driverDefFile)});
}

}  // namespace dbaccess
