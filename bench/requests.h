// The request frames that the benchmarks and the instruction counts use.
#ifndef QUORVEL_BENCH_REQUESTS_H
#define QUORVEL_BENCH_REQUESTS_H

#include <QtCore/QByteArray>

// A request for station 1: the function code, address and quantity (or value); with dataBytes,
// a multiple write carrying that many data bytes.
inline QByteArray Request(int fc, int address, int quantity, int dataBytes = -1) {
    QByteArray frame;
    const auto put16 = [&frame](int v) {
        frame.append(static_cast<char>(v >> 8));
        frame.append(static_cast<char>(v & 0xFF));
    };
    const int n = dataBytes < 0 ? 0 : dataBytes;
    put16(0x1234);
    put16(0);
    put16(6 + (dataBytes < 0 ? 0 : 1 + n));
    frame.append(static_cast<char>(1));
    frame.append(static_cast<char>(fc));
    put16(address);
    put16(quantity);
    if (dataBytes >= 0) {
        frame.append(static_cast<char>(n));
        for (int i = 0; i < n; ++i) frame.append(static_cast<char>(i * 37));
    }
    return frame;
}

#endif  // QUORVEL_BENCH_REQUESTS_H
