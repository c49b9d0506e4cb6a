// Bytes as hex text, as quorvel-host's trace and quorvel-probe's report write them (and the
// tests and quorvel-check, through common/testing/hex_frames.h): lowercase, two digits a byte.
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

#endif  // QUORVEL_COMMON_WIRE_HEX_H
