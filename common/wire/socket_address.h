// An IPv4 or IPv6 address in text and a port, as the socket address that bind and connect take.
#ifndef QUORVEL_COMMON_WIRE_SOCKET_ADDRESS_H
#define QUORVEL_COMMON_WIRE_SOCKET_ADDRESS_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>  // inet_pton, from Windows Vista on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>

// False when the text is neither an IPv4 nor an IPv6 address.
inline bool ParseSocketAddress(const std::string &text, int port, sockaddr_storage *out,
                               socklen_t *length) {
    *out = sockaddr_storage{};
    auto &v4 = reinterpret_cast<sockaddr_in &>(*out);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(*out);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        *length = sizeof v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        *length = sizeof v6;
        return true;
    }
    return false;
}

// The port of an IPv4 or IPv6 socket address, as getsockname gives it.
inline int PortOf(const sockaddr_storage &address) {
    return ntohs(address.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in &>(address).sin_port
                     : reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
}

#endif  // QUORVEL_COMMON_WIRE_SOCKET_ADDRESS_H
