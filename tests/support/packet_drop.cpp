// PacketDrop: the nft command line does the work; each call is one short command.
#include "packet_drop.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
bool nft(const std::string& args) { return std::system(("nft " + args + " >/dev/null 2>&1").c_str()) == 0; }

// A test killed while it cut a port (a timeout, a stopped run) leaves its table behind, and the next
// process to get that port would be cut off too: tables of processes that are gone are removed.
void removeLeftovers() {
    FILE* list = ::popen("nft list tables 2>/dev/null", "r");
    if (!list) return;
    const std::string prefix = "table inet ec_drop_";
    std::vector<std::string> gone;
    char line[512];
    while (std::fgets(line, sizeof line, list)) {
        std::string text(line);
        if (text.rfind(prefix, 0) != 0) continue;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        const long pid = std::atol(text.c_str() + prefix.size());  // ec_drop_<pid>_<what>
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) gone.push_back(text.substr(6));
    }
    ::pclose(list);
    for (const std::string& table : gone) nft("delete table " + table);
}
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
