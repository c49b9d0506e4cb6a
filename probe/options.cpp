#include "options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "wire.h"

namespace probe {

const char kUsage[] =
    "usage: quorvel-probe HOST[:PORT] --station N [--address A] [--writes KIND:ADDR:COUNT ...]\n"
    "                     [--timeout MS] [--json] [--trace]\n"
    "  HOST[:PORT]   the running host (IPv6 as [ADDR]:PORT); port 502 when none is given\n"
    "  --station N   the station number the host gives Quorvel, 0 to 255\n"
    "  --address A   where the reads are made, 0 to 65535 (0x hex too); default 0\n"
    "  --writes KIND:ADDR:COUNT  a range set aside for the probe to write, read back and\n"
    "                restore: coils (1 to 1968) or registers (1 to 123); repeatable.\n"
    "                Without it the probe only reads.\n"
    "  --timeout MS  the wait for each reply, 50 to 60000; default 1000\n"
    "  --json        the report as one JSON object\n"
    "  --trace       every request sent and every reply received, in hex, on standard\n"
    "                error: #CONNECTION > REQUEST, #CONNECTION < REPLY\n";

namespace {

// The largest standard multiple writes: what any server, Quorvel or not, takes in one request.
const unsigned long kMaxWriteCoils = kStandardMaxWriteCoils;
const unsigned long kMaxWriteRegisters = kStandardMaxWriteRegisters;
const size_t kMaxSignificantDigits = 8;

// Decimal digits, or 0x (0X) and hex digits where hex is allowed; nothing else (no sign, no
// spaces), within [low, high]. Leading zeros are skipped before the digits are counted, so a
// zero-padded number reads as its value.
bool ParseNumber(const std::string &text, unsigned long low, unsigned long high,
                 unsigned long *value, bool hexAllowed = true) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && !hexAllowed) return false;
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9'))
            return false;
    const size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // Past every limit here, and past what a 32-bit unsigned long holds.
    if (significant.size() > kMaxSignificantDigits) return false;
    *value = std::strtoul(significant.c_str(), nullptr, hex ? 16 : 10);
    return *value >= low && *value <= high;
}

bool ParseTarget(const std::string &text, Options *options) {
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        options->host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else if (text.find(':') != text.rfind(':')) {
        options->host = text;  // a bare IPv6 address, no port
    } else {
        const size_t colon = text.find(':');
        options->host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    unsigned long number = 0;
    if (!port.empty()) {
        if (!ParseNumber(port, 1, 65535, &number, false)) return false;  // a port in decimal
        options->port = std::to_string(number);
    }
    return !options->host.empty();
}

bool ParseWriteArea(const std::string &text, WriteArea *area) {
    const size_t first = text.find(':');
    const size_t second = text.find(':', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    const std::string kind = text.substr(0, first);
    if (kind != "coils" && kind != "registers") return false;
    area->coils = kind == "coils";
    unsigned long address = 0, count = 0;
    if (!ParseNumber(text.substr(first + 1, second - first - 1), 0, kLastAddress, &address) ||
        !ParseNumber(text.substr(second + 1), 1, area->coils ? kMaxWriteCoils : kMaxWriteRegisters,
                     &count) ||
        address + count > kLastAddress + 1ul)
        return false;
    area->address = static_cast<uint16_t>(address);
    area->count = static_cast<uint16_t>(count);
    return true;
}

}  // namespace

bool ParseOptions(int argc, char **argv, Options *options, std::string *error) {
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options->help = true;
            return true;
        }
        if (arg == "--json") {
            options->json = true;
            continue;
        }
        if (arg == "--trace") {
            options->trace = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            // Further areas may follow one --writes: --writes coils:0:8 registers:0:4
            WriteArea area;
            if (arg.find(':') != std::string::npos && ParseWriteArea(arg, &area))
                options->writes.push_back(area);
            else
                targets.push_back(arg);
            continue;
        }
        // --name VALUE or --name=VALUE
        std::string value;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.erase(equals);
        }
        if (arg != "--station" && arg != "--address" && arg != "--timeout" && arg != "--writes") {
            *error = "unknown option " + arg;
            return false;
        }
        if (equals == std::string::npos) {
            if (i + 1 == argc) {
                *error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        unsigned long number = 0;
        if (arg == "--station") {
            if (!ParseNumber(value, 0, 255, &number)) {
                *error = "--station takes 0 to 255, not '" + value + "'";
                return false;
            }
            options->station = static_cast<int>(number);
        } else if (arg == "--address") {
            if (!ParseNumber(value, 0, kLastAddress, &number)) {
                *error = "--address takes 0 to 65535, not '" + value + "'";
                return false;
            }
            options->address = static_cast<uint16_t>(number);
        } else if (arg == "--timeout") {
            if (!ParseNumber(value, 50, 60000, &number)) {
                *error = "--timeout takes 50 to 60000 milliseconds, not '" + value + "'";
                return false;
            }
            options->timeoutMs = static_cast<int>(number);
        } else if (arg == "--writes") {
            WriteArea area;
            if (!ParseWriteArea(value, &area)) {
                *error =
                    "--writes takes coils:ADDR:COUNT (1 to 1968) or registers:ADDR:COUNT "
                    "(1 to 123) within 0 to 65535, not '" +
                    value + "'";
                return false;
            }
            options->writes.push_back(area);
        }
    }
    if (targets.size() != 1 || !ParseTarget(targets[0], options)) {
        *error = targets.empty() ? "no HOST[:PORT] given" : "give one HOST[:PORT]";
        return false;
    }
    if (options->station < 0) {
        *error = "--station is required: the station number the host gives Quorvel";
        return false;
    }
    return true;
}

}  // namespace probe
