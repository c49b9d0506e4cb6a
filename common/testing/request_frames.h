// Modbus TCP frames built from numbers on the client's side, as the tests, the soak and the load
// generators send them: the MBAP header around a PDU, and the one read most of them send.
#ifndef QUORVEL_COMMON_TESTING_REQUEST_FRAMES_H
#define QUORVEL_COMMON_TESTING_REQUEST_FRAMES_H

#include <string>

// A 16-bit field, high byte first.
inline std::string Be16(int value) {
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// The MBAP header (this transaction, protocol 0, the length that follows), the unit, the
// function code and the rest of the PDU.
inline std::string Frame(int transaction, int unit, int fc, const std::string &data) {
    return Be16(transaction) + Be16(0) + Be16(static_cast<int>(data.size()) + 2) +
           static_cast<char>(unit) + static_cast<char>(fc) + data;
}

// One holding register read, at address 0 of station 1, with this transaction; and the reply
// to it from a zeroed table.
inline std::string ReadOneRequest(int transaction) {
    return Frame(transaction, 1, 3, Be16(0) + Be16(1));
}
inline std::string ReadOneReply(int transaction) {
    return Frame(transaction, 1, 3, std::string(1, '\x02') + Be16(0));
}

#endif  // QUORVEL_COMMON_TESTING_REQUEST_FRAMES_H
