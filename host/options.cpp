#include "options.h"

#include <getopt.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "common/wire/socket_address.h"

const char kUsage[] =
    "usage: quorvel-host [options]\n"
    "Runs the Quorvel plug-in as a Modbus TCP server: every received frame goes to the plug-in,\n"
    "every reply it builds goes back to the client.\n"
    "\n"
    "  --plugin PATH          plug-in library to load (default: " QUORVEL_PLUGIN_FILE_NAME
    " beside this program)\n"
    "  --station N            station number, the unit identifier served, 0 to 255 (default 1)\n"
    "  --preset FILE          initial table values, one per line:\n"
    "                           coil ADDRESS 0|1\n"
    "                           register ADDRESS VALUE\n"
    "                         numbers in decimal or 0x hex; '#' starts a comment\n"
    "  --bind ADDR            address to listen on, IPv4 or IPv6 (default 127.0.0.1)\n"
    "  --port N               TCP port, 0 to 65535 (default 1502; 0 picks a free one)\n"
    "  --threads N            event loops serving the connections, 1 to 64 (default: the cores\n"
    "                         this process may run on, at most 16)\n"
    "  --max-connections N    open connections at most, 1 to 1000000 (default 1024); at it a\n"
    "                         newcomer closes the oldest connection that has had no reply yet,\n"
    "                         or is closed at accept when every one has: a client being served\n"
    "                         is never closed to make room\n"
    "  --max-per-address N    open connections from one client address at most, 0 to 1000000\n"
    "                         (default 0: no limit); past it a newcomer is closed at accept\n"
    "  --idle-timeout SECONDS close a connection that has completed no request and taken none\n"
    "                         of its replies for this long, silent or stuck mid-frame, 0.1 to\n"
    "                         1000000 (default 60); one still owed replies is reset and\n"
    "                         counted as not reading\n"
    "  --max-output BYTES     replies held for a connection beyond what its socket has taken,\n"
    "                         1024 to 1073741824: above it the connection's requests wait unread\n"
    "                         until the replies drain below a quarter of it (default 16384)\n"
    "  --allow ADDR[/PREFIX]  accept connections only from these networks (repeatable)\n"
    "  --busy-poll MICROS     after each event keep polling this long before sleeping, 0 to\n"
    "                         1000000: lower latency for a busy client, at the cost of a\n"
    "                         spinning core (default 0)\n"
    "  --trace                print every request and reply in hex, with the peer; lines the\n"
    "                         output cannot take at once are dropped and counted\n"
    "  --help                 this text\n"
    "Values follow the option as the next argument or after '=' (--port=1502). Numbers are\n"
    "decimal: no sign, exponent or 0x prefix.\n";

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
    kMaxPerAddress,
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
                               {"max-per-address", required_argument, nullptr, kMaxPerAddress},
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

std::string UnexpectedArgument(const std::string &given) {
    return "unexpected argument " + given + " (quorvel-host takes options only; see --help)";
}

// The long options that an abbreviation such as "--max" stands for, when there are several
// (getopt refuses it then as it refuses an unknown one): "--max-connections, --max-output".
std::string LongOptionsStartingWith(const std::string &given) {
    if (given.compare(0, 2, "--") != 0) return "";
    const std::string name = given.substr(2, given.find('=') - 2);
    std::string matches;
    int count = 0;
    for (const option &o : kLongOptions) {
        if (o.name == nullptr || std::string(o.name).compare(0, name.size(), name) != 0) continue;
        matches += (count++ == 0 ? "--" : ", --") + std::string(o.name);
    }
    return count > 1 ? matches : "";
}

// The numeric options and their ranges. Every one is read by ParseDecimal.
struct NumericOption {
    int id;
    double low, high;
    bool fraction;  // takes a decimal fraction ("0.5"), not only whole numbers
};
const NumericOption kNumericOptions[] = {
    {kStation, 0, 255, false},
    {kPort, 0, 65535, false},
    {kThreads, 1, kMaxThreads, false},
    {kMaxConnections, 1, 1000000, false},
    {kMaxPerAddress, 0, 1000000, false},
    {kMaxOutput, 1024, 1 << 30, false},
    {kBusyPoll, 0, 1000000, false},
    // At least a tenth of a second: a shorter one would close a connection between its requests.
    {kIdleTimeout, 0.1, 1000000, true}};

// Decimal digits, with one '.' and more digits after it when fraction is set: no sign, space,
// exponent, hex or octal prefix, "inf" or "nan", so what is accepted is what it looks like.
// False for anything else and for a value outside [low, high], which also catches overflow.
bool ParseDecimal(const char *text, const NumericOption &range, double *out) {
    double value = 0, scale = 1;
    bool digits = false, point = false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '.' && range.fraction && !point && digits) {
            point = true;
            digits = false;  // a digit must follow the point
        } else if (*p >= '0' && *p <= '9') {
            digits = true;
            if (point)
                value += (*p - '0') * (scale /= 10);
            else
                value = value * 10 + (*p - '0');
            if (value > range.high) return false;
        } else {
            return false;
        }
    }
    if (!digits || value < range.low) return false;
    *out = value;
    return true;
}

const NumericOption *NumericOptionFor(int id) {
    for (const NumericOption &o : kNumericOptions)
        if (o.id == id) return &o;
    return nullptr;
}

std::string RangeOf(const NumericOption &o) {
    std::ostringstream text;
    text << (o.fraction ? "a decimal number" : "a whole number") << " from " << o.low << " to "
         << std::fixed << std::setprecision(0) << o.high;
    return text.str();
}

bool ApplyNumber(int id, double value, Options *options) {
    const long whole = static_cast<long>(value);
    switch (id) {
        case kStation:
            options->station = static_cast<int>(whole);
            return true;
        case kPort:
            options->port = static_cast<int>(whole);
            return true;
        case kThreads:
            options->threads = static_cast<int>(whole);
            return true;
        case kMaxConnections:
            options->maxConnections = static_cast<int>(whole);
            return true;
        case kMaxPerAddress:
            options->maxPerAddress = static_cast<int>(whole);
            return true;
        case kMaxOutput:
            options->maxOutputBytes = static_cast<size_t>(whole);
            return true;
        case kBusyPoll:
            options->busyPollMicroseconds = static_cast<int>(whole);
            return true;
        case kIdleTimeout:
            options->idleTimeoutSeconds = value;
            return true;
    }
    return false;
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
        case kBind: {
            // Refused here, with the other values, rather than when the server comes to listen.
            sockaddr_storage address;
            socklen_t length;
            options->bind = value;
            return ParseSocketAddress(value, 0, &address, &length);
        }
        case kAllow:
            return options->allow.Add(value);
    }
    const NumericOption *range = NumericOptionFor(id);
    double number = 0;
    return range != nullptr && ParseDecimal(value, *range, &number) &&
           ApplyNumber(id, number, options);
}

}  // namespace

int DefaultThreads() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    const int usable = GetProcessAffinityMask(GetCurrentProcess(), &process, &system)
                           ? __builtin_popcountll(static_cast<unsigned long long>(process))
                           : 1;
#else
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
#endif
    return std::max(1, std::min(usable, kMaxDefaultThreads));
}

bool ParseOptions(int argc, char **argv, Options *options, bool *help, std::string *error) {
    *help = false;
    opterr = 0;  // the messages below name the option and point to --help
    optind = 0;  // 0, not 1: getopt starts afresh, not inside the last command line it read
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
        } else if (id == '?' && optopt >= kPlugin) {
            *error = "--" + std::string(NameOf(optopt)) + " takes no value (see --help)";
            return false;
        } else if (id == 1) {
            *error = UnexpectedArgument(given);
            return false;
        } else if (id == '?') {
            // An unknown short option may be one of several run together ("-xh").
            const std::string named = optopt > 0 ? std::string("-") + char(optopt) : given;
            const std::string matches = optopt > 0 ? std::string() : LongOptionsStartingWith(given);
            *error = matches.empty()
                         ? "unknown option " + named + " (see --help)"
                         : "ambiguous option " + named + " (" + matches + "; see --help)";
            return false;
        } else if (!Apply(id, optarg, options)) {
            *error = "bad value for --" + std::string(NameOf(id)) + ": " + optarg;
            if (const NumericOption *range = NumericOptionFor(id))
                *error += " (expected " + RangeOf(*range) + ")";
            else if (id == kBind)
                *error += " (expected an IPv4 or IPv6 address)";
            else if (id == kAllow)
                *error += " (expected an IPv4 or IPv6 address, or one and /PREFIX up to 32 or 128)";
            return false;
        }
    }
    // "--" ends the options, and quorvel-host takes no other arguments.
    if (optind < argc) {
        *error = UnexpectedArgument(argv[optind]);
        return false;
    }
    if (options->threads == 0) options->threads = DefaultThreads();
    return true;
}
