// The stream fuzzer's fixed setting: the station, the limits each input's settings byte picks
// from, the newcomers' request, and the plug-in loaded once for every input over tables that the
// host and the model each keep a copy of.
#ifndef QUORVEL_FUZZ_HOST_STREAM_SETUP_H
#define QUORVEL_FUZZ_HOST_STREAM_SETUP_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/plugin_exchange.h"
#include "modbus/types.h"

namespace host_stream {

const int kStation = 1;
const char kStationByte = 1;
const char kClientAddress[] = "client";  // what admission counts them under
const char kNewcomerAddress[] = "newcomers";
const size_t kMaxOutputs[] = {1024, 4096, 16384, 65536};
const size_t kMaxConnections = 4;    // --max-connections: the client and the newcomers
const int kNewcomersPerAddress = 2;  // --max-per-address with settings bit 6
// A newcomer's request, one register read, and the size of its reply.
const char kNewcomerRequest[] = {0, 1, 0, 0, 0, 6, kStationByte, 3, 0, 0, 0, 1};
const size_t kNewcomerReply = 11;
const int kSendBuffers[] = {0, 4096, 16384, 65536};  // 0: the system's default
const size_t kLargestFrame = 6 + 0xFFFF;
// A loop that has not settled after this many rounds of the client sending, the loop taking a
// turn and the client reading is spinning: every round of a working loop moves bytes.
const int kMaxSettleRounds = 20000;

struct Tables {
    std::vector<uint8_t> bits = std::vector<uint8_t>(kTableEntries);
    std::vector<uint16_t> registers = std::vector<uint16_t>(kTableEntries);
};

struct Fixture {
    Tables initial, host, model;
    PluginExchange exchange;
};

// Loaded and set up at the first call, kept for the process.
Fixture &Shared();

// Sets a socket's send buffer (asked 0: the system's) and returns its size.
int SendBuffer(int fd, int asked);

}  // namespace host_stream

#endif  // QUORVEL_FUZZ_HOST_STREAM_SETUP_H
