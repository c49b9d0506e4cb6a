// The request frames that the benchmarks and the instruction counts use.
#ifndef QUORVEL_BENCH_REQUESTS_H
#define QUORVEL_BENCH_REQUESTS_H

#include <stdexcept>
#include <string>

#include "common/qt4_host_side/qt4_host_side.h"

// A request for station 1: the function code, address and quantity (or value); with dataBytes,
// a multiple write carrying that many data bytes.
inline std::string Request(int fc, int address, int quantity, int dataBytes = -1) {
    std::string frame;
    const auto put16 = [&frame](int v) {
        frame += static_cast<char>(v >> 8);
        frame += static_cast<char>(v & 0xFF);
    };
    const int n = dataBytes < 0 ? 0 : dataBytes;
    put16(0x1234);
    put16(0);
    put16(6 + (dataBytes < 0 ? 0 : 1 + n));
    frame += static_cast<char>(1);
    frame += static_cast<char>(fc);
    put16(address);
    put16(quantity);
    if (dataBytes >= 0) {
        frame += static_cast<char>(n);
        for (int i = 0; i < n; ++i) frame += static_cast<char>(i * 37);
    }
    return frame;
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
