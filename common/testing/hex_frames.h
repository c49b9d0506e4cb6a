// Frames as hex text and back, as the tables of the tests and of quorvel-check write them and
// their checks compare them. On the way in, a space between digits is skipped, so that a frame
// can be written spaced by its fields.
#ifndef QUORVEL_COMMON_TESTING_HEX_FRAMES_H
#define QUORVEL_COMMON_TESTING_HEX_FRAMES_H

#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/wire/hex.h"

inline std::string ToHex(const char *bytes, size_t size) {
    std::string hex;
    hex.reserve(2 * size);
    AppendHex(&hex, bytes, size);
    return hex;
}

inline std::string ToHex(const std::string &bytes) { return ToHex(bytes.data(), bytes.size()); }

// Throws std::invalid_argument on a character that is neither a digit nor a space, and on an odd
// number of digits: a mistyped frame in a table is an error, not a shorter frame.
inline std::string FromHex(const std::string &hex) {
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw std::invalid_argument("not hex: " + hex);
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + hex);
    return bytes;
}

#endif  // QUORVEL_COMMON_TESTING_HEX_FRAMES_H
