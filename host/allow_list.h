// Which peer addresses may connect: IPv4 and IPv6 networks given as ADDR[/PREFIX].
#ifndef QUORVEL_HOST_ALLOW_LIST_H
#define QUORVEL_HOST_ALLOW_LIST_H

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class AllowList {
  public:
    // Adds one network; false for text that is not ADDR or ADDR/PREFIX.
    bool Add(const std::string &network);
    bool empty() const { return networks_.empty(); }
    // An empty list allows everyone. IPv4-mapped IPv6 peers match IPv4 networks.
    bool Allows(const sockaddr_storage &peer) const;

  private:
    struct Network {
        int family;  // AF_INET or AF_INET6
        std::array<uint8_t, 16> address;
        int prefix;
    };
    std::vector<Network> networks_;
};

#endif  // QUORVEL_HOST_ALLOW_LIST_H
