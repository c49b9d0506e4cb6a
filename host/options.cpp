#include "options.h"

#include <cerrno>
#include <cstdlib>

const char kUsage[] =
    "usage: quorvel-host [options]\n"
    "Runs the Quorvel plug-in as a Modbus TCP server: every received frame goes to the plug-in,\n"
    "every reply it builds goes back to the client.\n"
    "\n"
    "  --plugin PATH          plug-in library to load (default: Quorvel.so beside this program)\n"
    "  --station N            station number, the unit identifier served (default 1)\n"
    "  --preset FILE          initial table values, one per line:\n"
    "                           coil ADDRESS 0|1\n"
    "                           register ADDRESS VALUE\n"
    "                         numbers in decimal or 0x hex; '#' starts a comment\n"
    "  --bind ADDR            address to listen on, IPv4 or IPv6 (default 127.0.0.1)\n"
    "  --port N               TCP port (default 1502; 0 picks a free one)\n"
    "  --max-connections N    open connections at most; past it the connection silent longest\n"
    "                         is closed to make room (default 1024)\n"
    "  --idle-timeout SECONDS close a connection that has completed no request for this long,\n"
    "                         silent or stuck mid-frame (default 60)\n"
    "  --max-output BYTES     replies buffered for a client that does not read them; past it\n"
    "                         the connection is closed (default 262144)\n"
    "  --allow ADDR[/PREFIX]  accept connections only from these networks (repeatable)\n"
    "  --busy-poll MICROS     after each event keep polling this long before sleeping: lower\n"
    "                         latency for a busy client, at the cost of a spinning core (default "
    "0)\n"
    "  --trace                print every request and reply in hex, with the peer\n"
    "  --help                 this text\n";

namespace {

bool ParseInteger(const std::string &text, long low, long high, long *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

bool ParseOptions(int argc, char **argv, Options *options, bool *help, std::string *error) {
    *help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            *help = true;
            return true;
        }
        if (name == "--trace") {
            options->trace = true;
            continue;
        }
        if (i + 1 >= argc) {
            *error = name + " needs a value, or is not an option (see --help)";
            return false;
        }
        const std::string value = argv[++i];
        long number = 0;
        bool ok = true;
        if (name == "--plugin") {
            options->plugin = value;
        } else if (name == "--preset") {
            options->preset = value;
        } else if (name == "--bind") {
            options->bind = value;
        } else if (name == "--station") {
            ok = ParseInteger(value, INT32_MIN, INT32_MAX, &number);
            options->station = static_cast<int>(number);
        } else if (name == "--port") {
            ok = ParseInteger(value, 0, 65535, &number);
            options->port = static_cast<int>(number);
        } else if (name == "--max-connections") {
            ok = ParseInteger(value, 1, 1000000, &number);
            options->maxConnections = static_cast<int>(number);
        } else if (name == "--max-output") {
            ok = ParseInteger(value, 1024, 1L << 30, &number);
            options->maxOutputBytes = static_cast<size_t>(number);
        } else if (name == "--busy-poll") {
            ok = ParseInteger(value, 0, 1000000, &number);
            options->busyPollMicroseconds = static_cast<int>(number);
        } else if (name == "--idle-timeout") {
            char *end = nullptr;
            options->idleTimeoutSeconds = std::strtod(value.c_str(), &end);
            ok = !value.empty() && *end == '\0' && options->idleTimeoutSeconds > 0;
        } else if (name == "--allow") {
            ok = options->allow.Add(value);
        } else {
            *error = "unknown option " + name + " (see --help)";
            return false;
        }
        if (!ok) {
            *error = "bad value for " + name + ": " + value;
            return false;
        }
    }
    return true;
}
