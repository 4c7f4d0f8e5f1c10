// A network that silently drops every packet (a pulled cable, a VPN gone), made for real by an
// nftables rule on a loopback port: while a PacketDrop lives, every TCP packet to or from that port
// is dropped on arrival, in both directions, on open and new connections alike. The rule lives in a
// table of this process's own, removed by the destructor. Needs root (CI runs as root).
#pragma once

#include <string>

class PacketDrop {
public:
    explicit PacketDrop(int port);
    ~PacketDrop();
    PacketDrop(const PacketDrop&) = delete;
    PacketDrop& operator=(const PacketDrop&) = delete;

    // The rule is in place.
    bool ok() const { return ok_; }

    // Empty when nftables can be used here; otherwise why not, for GTEST_SKIP.
    static std::string unavailable();

private:
    std::string table_;
    bool ok_ = false;
};
