#include "allow_list.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

namespace {

bool PrefixMatches(const uint8_t *a, const uint8_t *b, int prefix) {
    const int whole = prefix / 8, rest = prefix % 8;
    if (std::memcmp(a, b, whole) != 0) return false;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool AllowList::Add(const std::string &text) {
    Network network{};
    std::string address = text;
    int prefix = -1;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        address = text.substr(0, slash);
        const std::string digits = text.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        prefix = std::stoi(digits);
    }
    if (inet_pton(AF_INET, address.c_str(), network.address.data()) == 1) {
        network.family = AF_INET;
        if (prefix > 32) return false;
        network.prefix = prefix < 0 ? 32 : prefix;
    } else if (inet_pton(AF_INET6, address.c_str(), network.address.data()) == 1) {
        network.family = AF_INET6;
        if (prefix > 128) return false;
        network.prefix = prefix < 0 ? 128 : prefix;
    } else {
        return false;
    }
    networks_.push_back(network);
    return true;
}

bool AllowList::Allows(const sockaddr_storage &peer) const {
    if (networks_.empty()) return true;
    int family = peer.ss_family;
    const uint8_t *address = nullptr;
    if (family == AF_INET) {
        address = reinterpret_cast<const uint8_t *>(
            &reinterpret_cast<const sockaddr_in &>(peer).sin_addr);
    } else if (family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
        address = v6.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            family = AF_INET;
            address += 12;
        }
    } else {
        return false;
    }
    for (const Network &network : networks_)
        if (network.family == family &&
            PrefixMatches(network.address.data(), address, network.prefix))
            return true;
    return false;
}
