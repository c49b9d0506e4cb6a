// quorvel-probe against quorvel-host, directly and through a proxy that stands in for a host
// with one fault at a time: each fault must give exactly one failing check, the one it breaks,
// with the advice that mends it; the host itself, every check ok.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fault_proxy.h"
#include "probe/connection.h"
#include "server_process.h"

namespace {

const uint8_t kStation = 5;
// Short waits keep each run to a couple of seconds; loopback answers in well under this.
const char kTimeoutMs[] = "500";

std::vector<std::string> ProbeArgs(int port, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"127.0.0.1:" + std::to_string(port), "--station",
                                     std::to_string(kStation), "--timeout", kTimeoutMs};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct FaultCase {
    const char *name;
    HostFault fault;
    const char *failingCheck;  // the one check that must fail; null: none
    const char *detail;        // in its line
    const char *advice;        // in its "what to do" line
};

std::ostream &operator<<(std::ostream &out, const FaultCase &c) { return out << c.name; }

class ProbeAgainstHost : public testing::TestWithParam<FaultCase> {};

TEST_P(ProbeAgainstHost, ReportsExactlyTheFaultyCheck) {
    const FaultCase &c = GetParam();
    ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", std::to_string(kStation)});
    ASSERT_TRUE(host.started()) << host.startLine();
    FaultProxy proxy(c.fault, host.port(), kStation);
    ASSERT_GT(proxy.port(), 0);

    std::string output;
    const int status = RunProgram(QUORVEL_PROBE_PATH, ProbeArgs(proxy.port()), &output);
    SCOPED_TRACE(output);
    std::vector<std::string> failed, ok;
    std::string advice;
    const std::vector<std::string> lines = Lines(output);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("FAIL  ", 0) == 0) {
            failed.push_back(lines[i]);
            if (i + 1 < lines.size()) advice = lines[i + 1];
        }
        if (lines[i].rfind("ok    ", 0) == 0) ok.push_back(lines[i]);
    }
    if (c.failingCheck == nullptr) {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(failed.empty());
        EXPECT_EQ(ok.size(), 8u);  // every check but the writes, not asked for
        EXPECT_NE(output.find("quorvel-probe: all is well"), std::string::npos);
        return;
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind(std::string("FAIL  ") + c.failingCheck + ": ", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find(c.detail), std::string::npos) << failed[0];
    EXPECT_EQ(advice.rfind("      what to do: ", 0), 0u) << advice;
    EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
    EXPECT_EQ(ok.size(), 7u);
    EXPECT_NE(output.find("quorvel-probe: 1 problem; see what to do above"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProbeAgainstHost,
    testing::Values(
        FaultCase{"proxy_without_fault", HostFault::None},
        FaultCase{"one_frame_per_segment", HostFault::FramePerSegment, "framing",
                  "its first segment got exception 8", "takes each TCP segment as a frame"},
        FaultCase{"second_frame_of_a_segment_dropped", HostFault::DropSecondFrame, "framing",
                  "two reads in one segment, the second: no reply",
                  "hand every complete frame of the received bytes to DataCom"},
        FaultCase{"replies_cut_at_260_bytes", HostFault::TruncateLongReplies, "long replies",
                  "the reply to 127 registers (263 bytes): only 260 of its 263 bytes arrived",
                  "send the whole reply record (up to 264 bytes"},
        FaultCase{"every_unit_answered", HostFault::AnswerEveryUnit, "frames that get no reply",
                  "a read for unit 6 got a reply",
                  "answers for a unit identifier other than the station"},
        FaultCase{"broadcasts_answered", HostFault::AnswerBroadcasts, "frames that get no reply",
                  "a broadcast read (unit 0) got a reply", "replied to a broadcast"},
        FaultCase{"stalls_after_an_unanswered_frame", HostFault::StallAfterUnanswered,
                  "frames that get no reply", "after a read for unit 6, a read got no reply",
                  "stops serving a connection after a frame that gets no reply"}),
    [](const testing::TestParamInfo<FaultCase> &row) { return std::string(row.param.name); });

// Straight to quorvel-host, with writes asked for: every check ok, and the ranges written hold
// afterwards what they held before (a preset, so that they are not all zero).
TEST(ProbeAgainstQuorvelHost, AllWellAndWritesPutBack) {
    const std::string preset = testing::TempDir() + "quorvel-probe-preset.txt";
    std::ofstream(preset) << "coil 100 1\ncoil 103 1\nregister 200 0x1234\nregister 202 7\n"
                             "register 65535 0xBEEF\n";
    ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", std::to_string(kStation),
                        "--preset", preset});
    ASSERT_TRUE(host.started()) << host.startLine();
    std::string output;
    const int status =
        RunProgram(QUORVEL_PROBE_PATH,
                   ProbeArgs(host.port(), {"--writes", "coils:100:10", "registers:200:4",
                                           "--writes", "registers:65535:1", "--json"}),
                   &output);
    SCOPED_TRACE(output);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("\"exit_status\": 0, \"problems\": 0"), std::string::npos);
    EXPECT_EQ(output.find("\"FAIL\""), std::string::npos);
    EXPECT_NE(output.find("{\"name\": \"round trip\", \"status\": \"ok\""), std::string::npos);
    EXPECT_NE(output.find(", \"median_ms\": "), std::string::npos);
    EXPECT_NE(output.find(", \"p99_ms\": "), std::string::npos);
    for (const char *name : {"writes: coils 100 to 109", "writes: registers 200 to 203",
                             "writes: registers 65535 to 65535"})
        EXPECT_NE(output.find(std::string("{\"name\": \"") + name + "\", \"status\": \"ok\""),
                  std::string::npos)
            << name;

    RawClient client(host.port());
    ASSERT_TRUE(client.connected());
    const struct {
        const char *request, *reply;
    } readBacks[] = {
        {"0001 0000 0006 05 01 0064 000a", "0001 0000 0005 05 01 02 0900"},
        {"0002 0000 0006 05 03 00c8 0004", "0002 0000 000b 05 03 08 1234 0000 0007 0000"},
        {"0003 0000 0006 05 03 ffff 0001", "0003 0000 0005 05 03 02 beef"}};
    for (const auto &r : readBacks) {
        ASSERT_TRUE(client.Send(FromHex(r.request)));
        EXPECT_EQ(ToHex(client.Receive(FromHex(r.reply).size())), ToHex(FromHex(r.reply)))
            << r.request;
    }
}

// Descriptors held open without FD_CLOEXEC, so that a program this process starts inherits them,
// under a soft limit raised to hold them (and put back afterwards).
class InheritedDescriptors {
  public:
    explicit InheritedDescriptors(int count) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        const rlim_t wanted = static_cast<rlim_t>(count) + 256;
        if (raised.rlim_cur < wanted) raised.rlim_cur = std::min(wanted, raised.rlim_max);
        setrlimit(RLIMIT_NOFILE, &raised);
        for (int i = 0; i < count; ++i) {
            const int fd = open("/dev/null", O_RDONLY);
            if (fd < 0) break;
            fds_.push_back(fd);
        }
    }
    ~InheritedDescriptors() {
        for (int fd : fds_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    size_t size() const { return fds_.size(); }

  private:
    rlimit saved_{};
    std::vector<int> fds_;
};

// A probe started by a program that holds many descriptors gets sockets numbered past 1023,
// where a select() fd_set ends: every check still ok.
TEST(ProbeAgainstQuorvelHost, AllWellWithOverAThousandDescriptorsInherited) {
    // The host first, so that it inherits none of them.
    ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", std::to_string(kStation)});
    ASSERT_TRUE(host.started()) << host.startLine();
    InheritedDescriptors inherited(1100);
    ASSERT_EQ(inherited.size(), 1100u);
    const int next = fcntl(0, F_DUPFD_CLOEXEC, 0);  // the lowest free number, as the probe's
    ASSERT_GE(next, 1100);                          // first socket will have it
    close(next);
    std::string output;
    const int status = RunProgram(QUORVEL_PROBE_PATH,
                                  ProbeArgs(host.port(), {"--writes", "registers:300:4"}), &output);
    SCOPED_TRACE(output);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.find("FAIL"), std::string::npos);
    EXPECT_NE(output.find("ok    writes: registers 300 to 303"), std::string::npos);
    EXPECT_NE(output.find("quorvel-probe: all is well"), std::string::npos);
}

// A host that reads nothing: its socket buffers fill, and a send gives up at the connection's
// timeout instead of waiting for ever.
TEST(ProbeConnection, ASendGivesUpWhenTheHostReadsNothing) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;  // taken by the connection it queues, which is never accepted
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    probe::Network network;
    probe::Connection connection;
    std::string error;
    const int timeoutMs = 300;
    ASSERT_TRUE(connection.Open("127.0.0.1", std::to_string(ntohs(address.sin_port)), timeoutMs,
                                &error))
        << error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.Send(std::string(64 << 20, '\0')));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), timeoutMs);  // it waited for room, not gave up at once
    EXPECT_LT(waited.count(), 20 * timeoutMs);
    close(listener);
}

// The station the host does not serve: one failure naming the station, the rest not run.
TEST(ProbeAgainstQuorvelHost, AnotherStationAnswersNothing) {
    ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", "9"});
    ASSERT_TRUE(host.started()) << host.startLine();
    std::string output;
    EXPECT_EQ(RunProgram(QUORVEL_PROBE_PATH, ProbeArgs(host.port()), &output), 1);
    EXPECT_NE(output.find("FAIL  station answers: unit 5 answers no read"), std::string::npos)
        << output;
    EXPECT_NE(output.find("give --station the station number the host gives Quorvel"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("--    framing: not run: the station answers no read"), std::string::npos)
        << output;
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *says;
};

std::ostream &operator<<(std::ostream &out, const UsageCase &c) { return out << c.name; }

class ProbeUsage : public testing::TestWithParam<UsageCase> {};

// Exit status 2, with the reason: bad usage, or no host to talk to.
TEST_P(ProbeUsage, ExitsWithTwo) {
    std::string output;
    EXPECT_EQ(RunProgram(QUORVEL_PROBE_PATH, GetParam().args, &output), 2);
    EXPECT_NE(output.find(GetParam().says), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ProbeUsage,
    testing::Values(
        UsageCase{"no_host", {"--station", "1"}, "no HOST[:PORT] given"},
        UsageCase{"no_station", {"127.0.0.1:1502"}, "--station is required"},
        UsageCase{
            "station_past_255", {"127.0.0.1:1502", "--station", "256"}, "--station takes 0 to 255"},
        UsageCase{"signed_timeout",
                  {"127.0.0.1:1502", "--station", "1", "--timeout", "+100"},
                  "--timeout takes"},
        UsageCase{"write_range_past_ffff",
                  {"127.0.0.1:1502", "--station", "1", "--writes", "registers:65535:2"},
                  "--writes takes"},
        UsageCase{"write_kind_unknown",
                  {"127.0.0.1:1502", "--station", "1", "--writes", "inputs:0:1"},
                  "--writes takes"},
        UsageCase{"port_zero", {"127.0.0.1:0", "--station", "1"}, "give one HOST[:PORT]"},
        UsageCase{"unknown_option",
                  {"127.0.0.1:1502", "--station", "1", "--flood"},
                  "unknown option --flood"}),
    [](const testing::TestParamInfo<UsageCase> &row) { return std::string(row.param.name); });

// A loopback port that is bound but not listening refuses every connection.
TEST(ProbeUsage, NothingListeningExitsWithTwo) {
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    std::string output;
    EXPECT_EQ(RunProgram(QUORVEL_PROBE_PATH, ProbeArgs(port), &output), 2);
    close(bound);
    EXPECT_NE(output.find("FAIL  connect: connection to 127.0.0.1 port " + std::to_string(port) +
                          " refused"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("quorvel-probe: could not connect"), std::string::npos) << output;
}

}  // namespace
