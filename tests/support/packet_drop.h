// A network that silently drops every packet (a pulled cable, a VPN gone), made for real by an
// nftables rule on a loopback port or address: while a PacketDrop lives, every TCP packet to or from
// that port (or every IPv4 packet to or from that address) is dropped on arrival, in both directions,
// on open and new connections alike. The rule lives in a table of this process's own, removed by the
// destructor. Needs root (CI runs as root).
#pragma once

#include <string>

class PacketDrop {
public:
    explicit PacketDrop(int port);
    // A loopback address that one party has to itself (a Galera node's links): that party is cut off.
    struct Address {
        std::string ip;
    };
    explicit PacketDrop(const Address& address);
    ~PacketDrop();
    PacketDrop(const PacketDrop&) = delete;
    PacketDrop& operator=(const PacketDrop&) = delete;

    // The rule is in place.
    bool ok() const { return ok_; }

    // Empty when nftables can be used here; otherwise why not, for GTEST_SKIP.
    static std::string unavailable();

private:
    void install(const std::string& name, const std::string& to, const std::string& from);

    std::string table_;
    bool ok_ = false;
};
