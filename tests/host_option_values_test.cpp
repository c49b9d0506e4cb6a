// quorvel-host's option values, row by row: what it starts with and what it refuses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host_test.h"
#include "server_process.h"

namespace {

// Option values: decimal only, finite, in range; anything else stops the start with the option
// and its range named.
struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;    // in the output of a refused start; null: the server starts
    const char *startLine;  // in the start line of an accepted one
};

void PrintTo(const OptionCase &row, std::ostream *out) { *out << row.name; }

class HostOptionValues : public ::testing::TestWithParam<OptionCase> {};

TEST_P(HostOptionValues, AreReadStrictly) {
    const OptionCase &row = GetParam();
    if (row.message == nullptr) {
        ServerProcess server(Args(row.args));
        ASSERT_TRUE(server.started()) << server.startLine();
        EXPECT_NE(server.startLine().find(row.startLine), std::string::npos) << server.startLine();
        RawClient client(server.port());
        ASSERT_TRUE(client.Send(FromHex(kReadOne)));
        EXPECT_EQ(client.Receive(11).size(), 11u);
        return;
    }
    std::string output;
    EXPECT_EQ(ServerProcess::RunToExit(Args(row.args), &output), 2) << output;
    EXPECT_NE(output.find(row.message), std::string::npos) << output;
}

const char kSecondsRange[] = "(expected a decimal number from 0.1 to 1000000)";

INSTANTIATE_TEST_SUITE_P(
    , HostOptionValues,
    ::testing::Values(
        OptionCase{"InfiniteTimeout", {"--idle-timeout", "inf"}, kSecondsRange},
        OptionCase{"NotANumber", {"--idle-timeout", "nan"}, kSecondsRange},
        OptionCase{"TimeoutTooLong", {"--idle-timeout", "1e10"}, kSecondsRange},
        OptionCase{"TimeoutTooLongInDigits", {"--idle-timeout", "10000000000"}, kSecondsRange},
        OptionCase{
            "TimeoutSoShortItClosesEveryConnection", {"--idle-timeout", "1e-9"}, kSecondsRange},
        OptionCase{"TimeoutBelowATenth", {"--idle-timeout", "0.01"}, kSecondsRange},
        OptionCase{"HexTimeout", {"--idle-timeout", "0x10"}, kSecondsRange},
        OptionCase{"LeadingSpace", {"--idle-timeout", " 0"}, kSecondsRange},
        OptionCase{"PlusSign", {"--idle-timeout", "+5"}, kSecondsRange},
        OptionCase{"NegativeTimeout", {"--idle-timeout", "-1"}, kSecondsRange},
        OptionCase{"TrailingText", {"--idle-timeout", "5s"}, kSecondsRange},
        OptionCase{"BarePoint", {"--idle-timeout", "1."}, kSecondsRange},
        OptionCase{"NegativeStation",
                   {"--station", "-1"},
                   "bad value for --station: -1 (expected a whole number from 0 to 255)"},
        OptionCase{"StationAbove255",
                   {"--station", "300"},
                   "bad value for --station: 300 (expected a whole number from 0 to 255)"},
        OptionCase{"FractionalPort", {"--port", "1.5"}, "from 0 to 65535"},
        OptionCase{"HexPort", {"--port", "0x10"}, "from 0 to 65535"},
        OptionCase{"EmptyValue", {"--port="}, "bad value for --port: "},
        OptionCase{"BindToAName",
                   {"--bind", "localhost"},
                   "bad value for --bind: localhost (expected an IPv4 or IPv6 address)"},
        OptionCase{"TooManyThreads", {"--threads", "65"}, "from 1 to 64"},
        OptionCase{"OverflowingCount",
                   {"--max-connections", "99999999999999999999999"},
                   "from 1 to 1000000"},
        OptionCase{"TinyOutputMark", {"--max-output", "100"}, "from 1024 to 1073741824"},
        // A leading zero is decimal, not octal: 010 is ten.
        OptionCase{"LeadingZeroIsDecimal", {"--threads", "010"}, nullptr, "10 threads"},
        OptionCase{"DecimalTimeout", {"--idle-timeout", "0.5"}, nullptr, "station 1"}),
    [](const ::testing::TestParamInfo<OptionCase> &tested) {
        return std::string(tested.param.name);
    });

}  // namespace
