// PacketDrop: the nft command line does the work; each call is one short command.
#include "packet_drop.h"

#include <unistd.h>

#include <cstdlib>

namespace {
bool nft(const std::string& args) { return std::system(("nft " + args + " >/dev/null 2>&1").c_str()) == 0; }

// A test killed while it cut a port leaves its table behind, which would cut the next process to
// get that port: the tables of processes that are gone go first.
void removeLeftovers() { (void)std::system("bash " EC_LIFT_STALE_DROPS_SCRIPT " >/dev/null 2>&1"); }
}  // namespace

PacketDrop::PacketDrop(int port) {
    const std::string p = std::to_string(port);
    install(p, "tcp dport " + p, "tcp sport " + p);
}

PacketDrop::PacketDrop(const Address& address) {
    std::string name = address.ip;
    for (char& c : name)
        if (c == '.') c = '_';
    install(name, "ip daddr " + address.ip, "ip saddr " + address.ip);
}

void PacketDrop::install(const std::string& name, const std::string& to, const std::string& from) {
    removeLeftovers();
    table_ = "ec_drop_" + std::to_string(getpid()) + "_" + name;
    ok_ = nft("add table inet " + table_) &&
          nft("add chain inet " + table_ + " in '{ type filter hook input priority -10 ; }'") &&
          nft("add rule inet " + table_ + " in " + to + " drop") &&
          nft("add rule inet " + table_ + " in " + from + " drop");
}

PacketDrop::~PacketDrop() { nft("delete table inet " + table_); }

std::string PacketDrop::unavailable() {
    if (geteuid() != 0) return "dropping packets needs root (CI runs as root)";
    if (std::system("nft list tables >/dev/null 2>&1") != 0) return "nft is missing or not allowed here";
    return "";
}
