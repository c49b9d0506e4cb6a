// The probe's command line: HOST[:PORT] --station N [--address A] [--writes KIND:ADDR:COUNT ...]
// [--timeout MS] [--json] [--trace].
#ifndef QUORVEL_PROBE_OPTIONS_H
#define QUORVEL_PROBE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace probe {

// A range of one table that the integrator has set aside for the probe to write.
struct WriteArea {
    bool coils = false;  // else registers
    uint16_t address = 0;
    uint16_t count = 0;
};

struct Options {
    std::string host;
    std::string port = "502";  // the Modbus TCP port
    int station = -1;
    uint16_t address = 0;
    int timeoutMs = 1000;
    std::vector<WriteArea> writes;
    bool json = false;
    bool trace = false;  // each request and reply in hex, on standard error
    bool help = false;
};

extern const char kUsage[];

// Reads argv into *options; false with the reason in *error.
bool ParseOptions(int argc, char **argv, Options *options, std::string *error);

}  // namespace probe

#endif  // QUORVEL_PROBE_OPTIONS_H
