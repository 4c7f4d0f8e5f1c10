// PacketDrop: the nft command line does the work; each call is one short command.
#include "packet_drop.h"

#include <unistd.h>

#include <cstdlib>

namespace {
// Drives nftables through shell commands whose exit status 0 counts as success; the constructor
// builds a table and the destructor deletes it whole.
bool nft(const std::string& args) { return std::system(("nft " + args + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

PacketDrop::PacketDrop(int port) : table_("ec_drop_" + std::to_string(getpid()) + "_" + std::to_string(port)) {
    const std::string p = std::to_string(port);
    // Each step needs the one before, and && stops at the first failure. Matching both dport and
    // sport covers requests and replies.
    ok_ = nft("add table inet " + table_) &&
          nft("add chain inet " + table_ + " in '{ type filter hook input priority -10 ; }'") &&
          nft("add rule inet " + table_ + " in tcp dport " + p + " drop") &&
          nft("add rule inet " + table_ + " in tcp sport " + p + " drop");
}

PacketDrop::~PacketDrop() { nft("delete table inet " + table_); }

std::string PacketDrop::unavailable() {
    if (geteuid() != 0) return "dropping packets needs root (CI runs as root)";
    if (std::system("nft list tables >/dev/null 2>&1") != 0) return "nft is missing or not allowed here";
    return "";
}
