// Bytes as hex text, for the host's side of the boundary: quorvel-host's trace, the reports of
// quorvel-probe and quorvel-check, the tests' comparisons. Lowercase, two digits a byte.
#ifndef QUORVEL_COMMON_WIRE_HEX_H
#define QUORVEL_COMMON_WIRE_HEX_H

#include <cstddef>
#include <string>

// Appends the bytes' digits to *out.
inline void AppendHex(std::string *out, const char *bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        *out += kDigits[b >> 4];
        *out += kDigits[b & 15];
    }
}

inline std::string ToHex(const char *bytes, size_t size) {
    std::string hex;
    hex.reserve(2 * size);
    AppendHex(&hex, bytes, size);
    return hex;
}

inline std::string ToHex(const std::string &bytes) { return ToHex(bytes.data(), bytes.size()); }

#endif  // QUORVEL_COMMON_WIRE_HEX_H
