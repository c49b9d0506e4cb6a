// Frames written as hex text, as the tables of the tests and of quorvel-check write them: the
// reverse of common/wire/hex.h. A space between digits is skipped, so that a frame can be written
// spaced by its fields.
#ifndef QUORVEL_COMMON_TESTING_FROM_HEX_H
#define QUORVEL_COMMON_TESTING_FROM_HEX_H

#include <stdexcept>
#include <string>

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

#endif  // QUORVEL_COMMON_TESTING_FROM_HEX_H
