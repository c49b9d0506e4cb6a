// quorvel-host's command line as its parser reads it: every number decimal, finite and within its
// option's range; anything else refused with the option, the value and the range named.
#include "host/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one field of the parsed options holds, as text: one column for fields of every type.
using Field = std::string (*)(const Options &);

template <typename T>
std::string Text(const T &value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string Station(const Options &o) { return Text(o.station); }
std::string Port(const Options &o) { return Text(o.port); }
std::string Threads(const Options &o) { return Text(o.threads); }
std::string IdleTimeout(const Options &o) { return Text(o.idleTimeoutSeconds); }
std::string MaxOutput(const Options &o) { return Text(o.maxOutputBytes); }
std::string BusyPoll(const Options &o) { return Text(o.busyPollMicroseconds); }
std::string Plugin(const Options &o) { return o.plugin; }
std::string PresetFile(const Options &o) { return o.preset; }
std::string Trace(const Options &o) { return o.trace ? "on" : "off"; }

// Parses argv (after the program's name) as main does.
struct Parsed {
    bool ok = false;
    bool help = false;
    Options options;
    std::string error;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel-host");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Parsed parsed;
    parsed.ok = ParseOptions(static_cast<int>(args.size()), argv.data(), &parsed.options,
                             &parsed.help, &parsed.error);
    return parsed;
}

struct AcceptedCase {
    const char *name;
    std::vector<std::string> args;
    Field field;        // the field the arguments set
    const char *value;  // and what it must hold
};

void PrintTo(const AcceptedCase &row, std::ostream *out) { *out << row.name; }

class OptionsAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(OptionsAccepted, SetWhatTheyLookLike) {
    const AcceptedCase &row = GetParam();
    const Parsed parsed = Parse(row.args);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(row.field(parsed.options), row.value);
    EXPECT_GE(parsed.options.threads, 1);  // the default is filled in when not given
}

INSTANTIATE_TEST_SUITE_P(
    , OptionsAccepted,
    ::testing::Values(
        // A leading zero is decimal, not octal: 010 is ten, 08 eight, 017 seconds seventeen.
        AcceptedCase{"LeadingZeroIsDecimal", {"--threads", "010"}, Threads, "10"},
        AcceptedCase{"ZeroEightIsEight", {"--station", "08"}, Station, "8"},
        AcceptedCase{"LeadingZerosInAPort", {"--port", "0001502"}, Port, "1502"},
        AcceptedCase{"LeadingZeroTimeout", {"--idle-timeout", "017"}, IdleTimeout, "17"},
        AcceptedCase{"LeadingZeroFraction", {"--idle-timeout", "00.5"}, IdleTimeout, "0.5"},
        AcceptedCase{"ValueAfterAnEqualsSign", {"--port=0"}, Port, "0"},
        AcceptedCase{"LastValueWins", {"--station", "3", "--station=4"}, Station, "4"},
        AcceptedCase{"HighestStation", {"--station", "255"}, Station, "255"},
        AcceptedCase{"HighestPort", {"--port", "65535"}, Port, "65535"},
        AcceptedCase{"MostThreads", {"--threads", "64"}, Threads, "64"},
        AcceptedCase{"ShortestTimeout", {"--idle-timeout", "0.1"}, IdleTimeout, "0.1"},
        AcceptedCase{"LongestTimeout", {"--idle-timeout", "1000000"}, IdleTimeout, "1e+06"},
        AcceptedCase{"SmallestOutputMark", {"--max-output", "1024"}, MaxOutput, "1024"},
        AcceptedCase{"LargestOutputMark", {"--max-output", "1073741824"}, MaxOutput,
                     "1073741824"},
        AcceptedCase{"LongestBusyPoll", {"--busy-poll", "1000000"}, BusyPoll, "1000000"},
        AcceptedCase{"PluginPath", {"--plugin", "/opt/q/Quorvel.so"}, Plugin,
                     "/opt/q/Quorvel.so"},
        // A file name is taken as it is, digits and all.
        AcceptedCase{"PresetPath", {"--preset=010"}, PresetFile, "010"},
        AcceptedCase{"TraceTakesNoValue", {"--trace"}, Trace, "on"},
        AcceptedCase{"NothingGiven", {}, Station, "1"}),
    [](const ::testing::TestParamInfo<AcceptedCase> &tested) {
        return std::string(tested.param.name);
    });

struct RefusedCase {
    const char *name;
    std::vector<std::string> args;
    const char *error;       // the message
    const char *range = "";  // and the range it ends with, for a number
};

void PrintTo(const RefusedCase &row, std::ostream *out) { *out << row.name; }

class OptionsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(OptionsRefused, NameTheOptionAndTheRange) {
    const RefusedCase &row = GetParam();
    const Parsed parsed = Parse(row.args);
    EXPECT_FALSE(parsed.ok);
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(parsed.error, std::string(row.error) + row.range);
}

const char kStation[] = " (expected a whole number from 0 to 255)";
const char kPort[] = " (expected a whole number from 0 to 65535)";
const char kThreads[] = " (expected a whole number from 1 to 64)";
const char kOutput[] = " (expected a whole number from 1024 to 1073741824)";
const char kMicros[] = " (expected a whole number from 0 to 1000000)";
const char kSeconds[] = " (expected a decimal number from 0.1 to 1000000)";

INSTANTIATE_TEST_SUITE_P(
    , OptionsRefused,
    ::testing::Values(
        RefusedCase{"InfiniteTimeout", {"--idle-timeout", "inf"},
                    "bad value for --idle-timeout: inf", kSeconds},
        RefusedCase{"NotANumber", {"--idle-timeout", "nan"}, "bad value for --idle-timeout: nan",
                    kSeconds},
        RefusedCase{"Exponent", {"--idle-timeout", "1e1"}, "bad value for --idle-timeout: 1e1",
                    kSeconds},
        RefusedCase{"ExponentPastTheRange", {"--idle-timeout", "1e10"},
                    "bad value for --idle-timeout: 1e10", kSeconds},
        // So short that it would close every connection before its first request.
        RefusedCase{"ExponentBelowATenth", {"--idle-timeout", "1e-9"},
                    "bad value for --idle-timeout: 1e-9", kSeconds},
        RefusedCase{"TimeoutTooLongInDigits", {"--idle-timeout", "10000000000"},
                    "bad value for --idle-timeout: 10000000000", kSeconds},
        RefusedCase{"TimeoutBelowATenth", {"--idle-timeout", "0.01"},
                    "bad value for --idle-timeout: 0.01", kSeconds},
        RefusedCase{"HexTimeout", {"--idle-timeout", "0x10"}, "bad value for --idle-timeout: 0x10",
                    kSeconds},
        RefusedCase{"LeadingSpace", {"--idle-timeout", " 0"}, "bad value for --idle-timeout:  0",
                    kSeconds},
        RefusedCase{"PlusSign", {"--idle-timeout", "+5"}, "bad value for --idle-timeout: +5",
                    kSeconds},
        RefusedCase{"NegativeTimeout", {"--idle-timeout", "-1"}, "bad value for --idle-timeout: -1",
                    kSeconds},
        RefusedCase{"TrailingText", {"--idle-timeout", "5s"}, "bad value for --idle-timeout: 5s",
                    kSeconds},
        RefusedCase{"BarePoint", {"--idle-timeout", "1."}, "bad value for --idle-timeout: 1.",
                    kSeconds},
        RefusedCase{"PointFirst", {"--idle-timeout", ".5"}, "bad value for --idle-timeout: .5",
                    kSeconds},
        RefusedCase{"TwoPoints", {"--idle-timeout", "1.2.3"},
                    "bad value for --idle-timeout: 1.2.3", kSeconds},
        RefusedCase{"FractionPastTheRange", {"--idle-timeout", "1000000.5"},
                    "bad value for --idle-timeout: 1000000.5", kSeconds},
        RefusedCase{"EmptyTimeout", {"--idle-timeout="}, "bad value for --idle-timeout: ",
                    kSeconds},
        RefusedCase{"NegativeStation", {"--station", "-1"}, "bad value for --station: -1",
                    kStation},
        RefusedCase{"StationAbove255", {"--station", "300"}, "bad value for --station: 300",
                    kStation},
        RefusedCase{"HexStation", {"--station", "0x10"}, "bad value for --station: 0x10",
                    kStation},
        RefusedCase{"TrailingSpace", {"--station", "010 "}, "bad value for --station: 010 ",
                    kStation},
        RefusedCase{"FractionalPort", {"--port", "1.5"}, "bad value for --port: 1.5", kPort},
        RefusedCase{"EmptyPort", {"--port="}, "bad value for --port: ", kPort},
        RefusedCase{"PortPast65535", {"--port", "65536"}, "bad value for --port: 65536", kPort},
        RefusedCase{"PortNotANumber", {"--port=x"}, "bad value for --port: x", kPort},
        RefusedCase{"HexPort", {"--port", "0x10"}, "bad value for --port: 0x10", kPort},
        RefusedCase{"BindToAName", {"--bind", "localhost"}, "bad value for --bind: localhost",
                    " (expected an IPv4 or IPv6 address)"},
        RefusedCase{"CountPastAnyWord", {"--max-connections", "99999999999999999999999"},
                    "bad value for --max-connections: 99999999999999999999999",
                    " (expected a whole number from 1 to 1000000)"},
        RefusedCase{"TooManyThreads", {"--threads", "65"}, "bad value for --threads: 65",
                    kThreads},
        RefusedCase{"NoThreads", {"--threads", "0"}, "bad value for --threads: 0", kThreads},
        RefusedCase{"TinyOutputMark", {"--max-output", "100"}, "bad value for --max-output: 100",
                    kOutput},
        RefusedCase{"OutputMarkPastAGibibyte", {"--max-output", "1073741825"},
                    "bad value for --max-output: 1073741825", kOutput},
        RefusedCase{"DigitsPastAnyWord", {"--max-output", "99999999999999999999999"},
                    "bad value for --max-output: 99999999999999999999999", kOutput},
        RefusedCase{"BusyPollPastASecond", {"--busy-poll", "1000001"},
                    "bad value for --busy-poll: 1000001", kMicros},
        RefusedCase{"AllowPrefixPastTheFamily", {"--allow", "10.0.0.0/33"},
                    "bad value for --allow: 10.0.0.0/33",
                    " (expected an IPv4 or IPv6 address, or one and /PREFIX up to 32 or 128)"},
        RefusedCase{"MissingValue", {"--station"}, "--station needs a value (see --help)"},
        RefusedCase{"UnknownOption", {"--no-such-option"},
                    "unknown option --no-such-option (see --help)"},
        RefusedCase{"StrayArgument", {"--trace", "stray"},
                    "unexpected argument stray (quorvel-host takes options only; see --help)"},
        RefusedCase{"AmbiguousAbbreviation", {"--max", "5"},
                    "ambiguous option --max (--max-connections, --max-per-address, --max-output; "
                    "see --help)"},
        RefusedCase{"AbbreviationOfOne", {"--max-c=x"}, "bad value for --max-connections: x",
                    " (expected a whole number from 1 to 1000000)"},
        RefusedCase{"UnknownShortOption", {"-x"}, "unknown option -x (see --help)"},
        RefusedCase{"ShortOptionsRunTogether", {"-xh"}, "unknown option -x (see --help)"},
        RefusedCase{"ValueForAnOptionWithoutOne", {"--trace=on"},
                    "--trace takes no value (see --help)"},
        RefusedCase{"ArgumentAfterTheEndOfOptions", {"--", "--port", "5"},
                    "unexpected argument --port (quorvel-host takes options only; see "
                    "--help)"}),
    [](const ::testing::TestParamInfo<RefusedCase> &tested) {
        return std::string(tested.param.name);
    });

TEST(Options, HelpStopsAtOnce) {
    const Parsed parsed = Parse({"--help", "--port", "x"});
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.help);
    EXPECT_EQ(parsed.options.port, 1502);
}

// A command line left in the middle of a cluster of short options is not where the next one
// starts: each is parsed afresh, as a test or a program that parses twice needs.
TEST(Options, EachCommandLineIsParsedAfresh) {
    EXPECT_FALSE(Parse({"-xh"}).ok);
    const Parsed next = Parse({"--station", "7"});
    EXPECT_TRUE(next.ok) << next.error;
    EXPECT_FALSE(next.help);
    EXPECT_EQ(next.options.station, 7);
}

}  // namespace
