// TDbPhysMySQLDriverLink: the component that says which client library the MySQL driver loads, and
// the rules by which a connection's driver ID finds its library: a link that serves the ID, the ID
// "MySQL" itself, or a driver definition with BaseDriverID=MySQL.
#pragma once

#include <string>
#include <string_view>

#include "component.h"
#include "definitions.h"

namespace dbaccess {

class TDbPhysMySQLDriverLink : public TComponent {
public:
    // The stored default, and the environment variable that, when set and not empty, replaces it.
    static constexpr const char* kDefaultVendorLib = "/usr/lib/x86_64-linux-gnu/libmariadb.so.3";
    static constexpr const char* kVendorLibVariable = "DBACCESS_MYSQL_VENDORLIB";

    explicit TDbPhysMySQLDriverLink(TComponent* owner = nullptr);

    const std::string& VendorLib() const { return vendorLib_; }
    void setVendorLib(std::string path) { vendorLib_ = std::move(path); }
    const std::string& VendorHome() const { return vendorHome_; }
    void setVendorHome(std::string home) { vendorHome_ = std::move(home); }
    // Empty: the link serves the driver ID "MySQL".
    const std::string& DriverID() const { return driverId_; }
    void setDriverID(std::string id) { driverId_ = std::move(id); }
    std::string ServedDriverID() const { return driverId_.empty() ? "MySQL" : driverId_; }

    // The library path the driver loads: the environment's override, or VendorHome + VendorLib.
    std::string EffectiveVendorLib() const;
    // The same for a driver ID "MySQL" that no link serves: the override, or the stored default.
    static std::string DefaultVendorLib();

    // The link among the components of `owner` (the connection's siblings) that serves `driverId`
    // (case ignored), the one created last; nullptr if none. There is no process-wide list: a
    // link of another owner (another form) is that one's own business.
    static TDbPhysMySQLDriverLink* find(std::string_view driverId, const TComponent* owner);

private:
    std::string vendorLib_ = kDefaultVendorLib;
    std::string vendorHome_;
    std::string driverId_;
};

// The client library for `driverId`: a link that serves it, the stored default for "MySQL", or
// the driver definition `driverDef` (from `driverDefFile`) based on "MySQL"; 300 otherwise. The
// links looked at are those `owner` owns (the connection's siblings on a form).
std::string resolveMySQLVendorLib(std::string_view driverId, const TDbDefinition* driverDef,
                                  const std::string& driverDefFile, const TComponent* owner);

}  // namespace dbaccess
