// The --allow networks as quorvel-host reads and matches them: ADDR or ADDR/PREFIX in IPv4 or
// IPv6, the prefix in decimal within the family's width; a peer is allowed when any network
// holds it.
#include "host/allow_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct NetworkCase {
    const char *name;
    const char *text;
    bool accepted;
};

void PrintTo(const NetworkCase &row, std::ostream *out) { *out << row.name; }

class AllowListNetworks : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(AllowListNetworks, AreReadStrictly) {
    AllowList list;
    EXPECT_EQ(list.Add(GetParam().text), GetParam().accepted);
    EXPECT_EQ(list.empty(), !GetParam().accepted);  // a refused network is not kept
}

INSTANTIATE_TEST_SUITE_P(
    , AllowListNetworks,
    ::testing::Values(
        NetworkCase{"IPv4Address", "192.168.1.20", true},
        NetworkCase{"IPv4Network", "10.0.0.0/8", true},
        NetworkCase{"IPv4Everyone", "0.0.0.0/0", true},
        NetworkCase{"IPv4WidestPrefix", "10.1.2.3/32", true},
        NetworkCase{"IPv6Address", "::1", true},
        NetworkCase{"IPv6Network", "fd00::/8", true},
        NetworkCase{"IPv6WidestPrefix", "2001:db8::1/128", true},
        NetworkCase{"IPv4MappedIPv6", "::ffff:10.0.0.1", true},
        // A leading zero in a prefix is decimal: 08 is eight.
        NetworkCase{"PrefixWithALeadingZero", "10.0.0.0/08", true},
        // An octet with a leading zero is refused rather than read as octal (010 as 8).
        NetworkCase{"OctetWithALeadingZero", "010.0.0.1", false},
        NetworkCase{"HexOctet", "0x7f.0.0.1", false},
        NetworkCase{"ShortIPv4Form", "127.1", false},
        NetworkCase{"OctetPast255", "10.0.0.256", false},
        NetworkCase{"IPv4PrefixPast32", "10.0.0.0/33", false},
        NetworkCase{"IPv6PrefixPast128", "fd00::/129", false},
        NetworkCase{"PrefixOfFourDigits", "fd00::/0008", false},
        NetworkCase{"EmptyPrefix", "10.0.0.0/", false},
        NetworkCase{"SignedPrefix", "10.0.0.0/+8", false},
        NetworkCase{"NegativePrefix", "10.0.0.0/-1", false},
        NetworkCase{"SpaceInPrefix", "10.0.0.0/ 8", false},
        NetworkCase{"HexPrefix", "10.0.0.0/0x8", false},
        NetworkCase{"TwoPrefixes", "10.0.0.0/8/8", false},
        NetworkCase{"PrefixWithoutAddress", "/8", false},
        NetworkCase{"LeadingSpace", " 10.0.0.1", false},
        NetworkCase{"HostName", "localhost", false},
        NetworkCase{"BracketedIPv6", "[::1]", false},
        NetworkCase{"Nothing", "", false}),
    [](const ::testing::TestParamInfo<NetworkCase> &tested) {
        return std::string(tested.param.name);
    });

sockaddr_storage Peer(const char *address) {
    sockaddr_storage peer;
    std::memset(&peer, 0, sizeof peer);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&peer);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&peer);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    else
        ADD_FAILURE() << "not an address: " << address;
    return peer;
}

struct PeerCase {
    const char *name;
    std::vector<std::string> networks;  // --allow, in order; none: everyone
    const char *peer;
    bool allowed;
};

void PrintTo(const PeerCase &row, std::ostream *out) { *out << row.name; }

class AllowListPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(AllowListPeers, AreAllowedByAnyNetworkThatHoldsThem) {
    const PeerCase &row = GetParam();
    AllowList list;
    for (const std::string &network : row.networks) ASSERT_TRUE(list.Add(network)) << network;
    EXPECT_EQ(list.Allows(Peer(row.peer)), row.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    , AllowListPeers,
    ::testing::Values(
        PeerCase{"NoListAllowsEveryone", {}, "203.0.113.9", true},
        PeerCase{"InsideAnIPv4Network", {"10.0.0.0/8"}, "10.255.1.2", true},
        PeerCase{"OutsideAnIPv4Network", {"10.0.0.0/8"}, "11.0.0.1", false},
        PeerCase{"PrefixWithinAByteInside", {"192.168.0.0/23"}, "192.168.1.9", true},
        PeerCase{"PrefixWithinAByteOutside", {"192.168.0.0/23"}, "192.168.2.1", false},
        PeerCase{"HostBitsOfTheNetworkIgnored", {"192.168.0.77/24"}, "192.168.0.1", true},
        // A bare address is exactly /32: neither neighbour is held, the one below (which a /31
        // would hold) included.
        PeerCase{"AddressAloneIsOneHost", {"127.0.0.1"}, "127.0.0.2", false},
        PeerCase{"AddressAloneHoldsNotTheAddressBelow", {"127.0.0.1"}, "127.0.0.0", false},
        PeerCase{"AddressAloneMatchesItself", {"127.0.0.1"}, "127.0.0.1", true},
        PeerCase{"ZeroPrefixHoldsEveryIPv4Peer", {"0.0.0.0/0"}, "198.51.100.1", true},
        PeerCase{"IPv4NetworkHoldsNoIPv6Peer", {"0.0.0.0/0"}, "::1", false},
        PeerCase{"IPv6NetworkHoldsNoIPv4Peer", {"::/0"}, "10.0.0.1", false},
        PeerCase{"IPv4MappedPeerMatchesIPv4", {"10.0.0.0/8"}, "::ffff:10.1.2.3", true},
        PeerCase{"IPv4MappedPeerOutside", {"10.0.0.0/8"}, "::ffff:11.1.2.3", false},
        PeerCase{"InsideAnIPv6Network", {"fd00::/8"}, "fd12:3456::1", true},
        PeerCase{"OutsideAnIPv6Network", {"fd00::/8"}, "fe80::1", false},
        PeerCase{"IPv6PrefixWithinAByteInside", {"2001:db8::/33"}, "2001:db8:7fff::1", true},
        PeerCase{"IPv6PrefixWithinAByteOutside", {"2001:db8::/33"}, "2001:db8:8000::1", false},
        PeerCase{"IPv6Loopback", {"::1"}, "::1", true},
        PeerCase{"AnyOfSeveralNetworks", {"10.0.0.0/8", "fd00::/8", "127.0.0.0/8"}, "127.0.0.5",
                 true},
        PeerCase{"NoneOfSeveralNetworks", {"10.0.0.0/8", "fd00::/8"}, "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<PeerCase> &tested) {
        return std::string(tested.param.name);
    });

// A peer that is neither IPv4 nor IPv6 is never allowed by a list.
TEST(AllowList, PeersOfOtherFamiliesAreRefused) {
    AllowList list;
    ASSERT_TRUE(list.Add("0.0.0.0/0"));
    ASSERT_TRUE(list.Add("::/0"));
    sockaddr_storage peer;
    std::memset(&peer, 0, sizeof peer);
    peer.ss_family = AF_UNIX;
    EXPECT_FALSE(list.Allows(peer));
}

}  // namespace
