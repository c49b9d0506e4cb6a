// The request frames that the benchmarks and the instruction counts use.
#ifndef QUORVEL_BENCH_REQUESTS_H
#define QUORVEL_BENCH_REQUESTS_H

#include <stdexcept>
#include <string>

#include "common/qt4_host_side/qt4_host_side.h"
#include "common/testing/request_frames.h"

// A request for station 1: the function code, address and quantity (or value); with dataBytes,
// a multiple write carrying that many data bytes.
inline std::string Request(int fc, int address, int quantity, int dataBytes = -1) {
    std::string pdu = Be16(address) + Be16(quantity);
    if (dataBytes >= 0) {
        pdu += static_cast<char>(dataBytes);
        for (int i = 0; i < dataBytes; ++i) pdu += static_cast<char>(i * 37);
    }
    return Frame(0x1234, 1, fc, pdu);
}

// The frame as the host's Qt holds it.
struct HostFrame {
    explicit HostFrame(const std::string &bytes) {
        if (!qt4::Assign(array, bytes.data(), static_cast<int>(bytes.size())))
            throw std::runtime_error("out of memory for a frame");
    }
    qt4::ByteArray array;
};

#endif  // QUORVEL_BENCH_REQUESTS_H
