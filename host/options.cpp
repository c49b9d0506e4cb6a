#include "options.h"

#include <getopt.h>
#include <sched.h>

#include <algorithm>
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
    "  --threads N            event loops serving the connections, 1 to 64 (default: the cores\n"
    "                         this process may run on, at most 16)\n"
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
    "  --help                 this text\n"
    "Values follow the option as the next argument or after '=' (--port=1502).\n";

namespace {

const int kMaxThreads = 64;
// Every loop costs a thread, an epoll and a read buffer even when idle, and every request still
// passes the one plug-in lock: past 16 loops a Modbus server rarely has the busy clients to use
// them.
const int kMaxDefaultThreads = 16;

enum OptionId {
    kPlugin = 256,
    kStation,
    kPreset,
    kBind,
    kPort,
    kThreads,
    kMaxConnections,
    kIdleTimeout,
    kMaxOutput,
    kAllow,
    kBusyPoll,
    kTrace,
    kHelp
};

const option kLongOptions[] = {{"plugin", required_argument, nullptr, kPlugin},
                               {"station", required_argument, nullptr, kStation},
                               {"preset", required_argument, nullptr, kPreset},
                               {"bind", required_argument, nullptr, kBind},
                               {"port", required_argument, nullptr, kPort},
                               {"threads", required_argument, nullptr, kThreads},
                               {"max-connections", required_argument, nullptr, kMaxConnections},
                               {"idle-timeout", required_argument, nullptr, kIdleTimeout},
                               {"max-output", required_argument, nullptr, kMaxOutput},
                               {"allow", required_argument, nullptr, kAllow},
                               {"busy-poll", required_argument, nullptr, kBusyPoll},
                               {"trace", no_argument, nullptr, kTrace},
                               {"help", no_argument, nullptr, kHelp},
                               {nullptr, 0, nullptr, 0}};

const char *NameOf(int id) {
    for (const option &o : kLongOptions)
        if (o.name != nullptr && o.val == id) return o.name;
    return "?";
}

bool ParseInteger(const char *text, long low, long high, long *out) {
    if (*text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

template <typename T>
bool ParseInto(const char *text, long low, long high, T *out) {
    long number = 0;
    if (!ParseInteger(text, low, high, &number)) return false;
    *out = static_cast<T>(number);
    return true;
}

bool ParseSeconds(const char *text, double *out) {
    char *end = nullptr;
    *out = std::strtod(text, &end);
    return *text != '\0' && *end == '\0' && *out > 0;
}

// The options that take a value: false when the value is not acceptable.
bool Apply(int id, const char *value, Options *options) {
    switch (id) {
        case kPlugin:
            options->plugin = value;
            return true;
        case kPreset:
            options->preset = value;
            return true;
        case kBind:
            options->bind = value;
            return true;
        case kStation:
            return ParseInto(value, INT32_MIN, INT32_MAX, &options->station);
        case kPort:
            return ParseInto(value, 0, 65535, &options->port);
        case kThreads:
            return ParseInto(value, 1, kMaxThreads, &options->threads);
        case kMaxConnections:
            return ParseInto(value, 1, 1000000, &options->maxConnections);
        case kMaxOutput:
            return ParseInto(value, 1024, 1L << 30, &options->maxOutputBytes);
        case kBusyPoll:
            return ParseInto(value, 0, 1000000, &options->busyPollMicroseconds);
        case kIdleTimeout:
            return ParseSeconds(value, &options->idleTimeoutSeconds);
        case kAllow:
            return options->allow.Add(value);
    }
    return false;
}

}  // namespace

int DefaultThreads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::max(1, std::min(usable, kMaxDefaultThreads));
}

bool ParseOptions(int argc, char **argv, Options *options, bool *help, std::string *error) {
    *help = false;
    opterr = 0;  // the messages below name the option and point to --help
    optind = 1;
    // A leading ':' reports a missing value apart from an unknown option; '-' stops getopt from
    // reordering argv and hands stray arguments back as values of option 1.
    for (;;) {
        const int id = getopt_long(argc, argv, "-:h", kLongOptions, nullptr);
        if (id == -1) break;
        const std::string given = argv[optind - 1];
        if (id == 'h' || id == kHelp) {
            *help = true;
            return true;
        }
        if (id == kTrace) {
            options->trace = true;
        } else if (id == ':') {
            *error = "--" + std::string(NameOf(optopt)) + " needs a value (see --help)";
            return false;
        } else if (id == '?' || id == 1) {
            *error = "unknown option " + given + " (see --help)";
            return false;
        } else if (!Apply(id, optarg, options)) {
            *error = "bad value for --" + std::string(NameOf(id)) + ": " + optarg;
            return false;
        }
    }
    if (options->threads == 0) options->threads = DefaultThreads();
    return true;
}
