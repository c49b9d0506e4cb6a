// quorvel-probe against quorvel-host, directly and through a proxy that stands in for a host
// with one fault at a time: each fault must give exactly one failing check, the one it breaks,
// with the advice that mends it; the host itself, every check ok. The proxy's recording holds
// the probe's requests to what its checks promise, and its trace to what went over the wire.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire/mbap_framing.h"
#include "fault_proxy.h"
#include "probe/connection.h"
#include "server_process.h"

namespace {

const uint8_t kStation = 5;
// Short waits keep each run to a couple of seconds; loopback answers in well under this.
const char kTimeoutMs[] = "500";
// The ranges the fault table's runs write: 16 coils (a code 15 of two bytes), four registers.
const std::vector<std::string> kWrites = {"--writes", "coils:100:16", "registers:200:4"};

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

// A folder of the test's own under TMPDIR, so that suites run side by side share no file;
// removed with what it holds.
class TempFolder {
  public:
    TempFolder() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/quorvel-probe-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    std::string File(const std::string &name) const { return path_ + "/" + name; }
    bool made() const { return !path_.empty(); }

  private:
    std::string path_;
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A run of the probe with its standard output and standard error apart.
struct ProbeRun {
    int status = -1;
    std::string out, err;
};

ProbeRun RunProbe(const std::vector<std::string> &args) {
    TempFolder folder;
    const std::string errFile = folder.File("stderr");
    // The shell sends the probe's standard error to the file and execs it: the status is its own.
    std::vector<std::string> shellArgs = {"-c", "err=$1; shift; exec \"$0\" \"$@\" 2>\"$err\"",
                                          QUORVEL_PROBE_PATH, errFile};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    ProbeRun run;
    run.status = RunProgram("/bin/sh", shellArgs, &run.out);
    run.err = ReadFile(errFile);
    return run;
}

// A loopback listener that accepts nothing: connects succeed (the kernel's backlog), no byte is
// ever answered.
class SilentListener {
  public:
    // A receive buffer other than the default is given to the connections it queues.
    explicit SilentListener(int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    int fd() const { return fd_; }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The departure each check names in its line, as "[relies on: ...]" and JSON's "relies_on".
const struct {
    const char *check, *reliesOn;
} kReliesOn[] = {
    {"one bit table, one register table",
     "no device map: codes 1 and 2 read one bit table, 3 and 4 one register table"},
    {"exception replies", "reads of up to 2040 bits and 127 registers, exception 3 above"},
    {"frames that get no reply",
     "no reply to another unit identifier, to a broadcast (unit 0), to 11 bytes or fewer"},
    {"framing", "exception 8 for a frame whose length field disagrees with its size"},
    {"long replies", "reads of 126-127 registers and 2009-2040 bits reply past 260 bytes"},
    {"writes: coils 100 to 115", "a coil value other than FF00/0000 gets exception 3, unwritten"},
};

// The JSON object of the check with this name, from its name to its closing brace.
std::string JsonCheck(const std::string &json, const std::string &name) {
    const size_t at = json.find("{\"name\": \"" + name + "\"");
    return at == std::string::npos ? "" : json.substr(at, json.find('}', at) - at + 1);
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
    const int status = RunProgram(QUORVEL_PROBE_PATH, ProbeArgs(proxy.port(), kWrites), &output);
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
    // Every check: seven, the two ranges written, the round trip.
    const size_t checks = 10;
    if (c.failingCheck == nullptr) {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(failed.empty());
        EXPECT_EQ(ok.size(), checks);
        EXPECT_NE(output.find("quorvel-probe: all is well"), std::string::npos);
        for (const auto &r : kReliesOn) {
            const std::string start = std::string("ok    ") + r.check + ": ";
            const auto line = std::find_if(ok.begin(), ok.end(), [&](const std::string &l) {
                return l.rfind(start, 0) == 0;
            });
            ASSERT_NE(line, ok.end()) << r.check;
            const std::string tail = std::string(" [relies on: ") + r.reliesOn + "]";
            EXPECT_EQ(line->substr(line->size() - std::min(line->size(), tail.size())), tail);
        }
        return;
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind(std::string("FAIL  ") + c.failingCheck + ": ", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find(c.detail), std::string::npos) << failed[0];
    EXPECT_EQ(advice.rfind("      what to do: ", 0), 0u) << advice;
    EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
    EXPECT_EQ(ok.size(), checks - 1);
    EXPECT_NE(output.find("quorvel-probe: 1 problem; see what to do above"), std::string::npos);
}

const char kNotQuorvel[] = "Quorvel answers this request otherwise";
const char kWritesInPlace[] = "Quorvel writes into the host's tables in place";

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
                  "stops serving a connection after a frame that gets no reply"},
        FaultCase{"code_15_refused_with_an_exception", HostFault::RefuseCoilWrites,
                  "writes: coils 100 to 115", "code 15 over coils 100 to 115: exception 4",
                  kNotQuorvel},
        FaultCase{"code_16_refused_with_an_exception", HostFault::RefuseRegisterWrites,
                  "writes: registers 200 to 203", "code 16 over registers 200 to 203: exception 4",
                  kNotQuorvel},
        FaultCase{"code_6_acknowledged_unwritten", HostFault::AcknowledgeCode6Unwritten,
                  "writes: registers 200 to 203",
                  "code 6 at 200 was acknowledged but registers 200 to 203 read back otherwise",
                  kWritesInPlace},
        FaultCase{"code_15_applied_to_its_first_coil_only", HostFault::WriteFirstCoilOnly,
                  "writes: coils 100 to 115",
                  "code 15 over coils 100 to 115 was acknowledged but coils 100 to 115 read back "
                  "otherwise",
                  kWritesInPlace},
        FaultCase{"code_16_without_its_last_register", HostFault::DropLastRegister,
                  "writes: registers 200 to 203",
                  "code 16 over registers 200 to 203 was acknowledged but registers 200 to 203 "
                  "read back otherwise",
                  kWritesInPlace},
        FaultCase{"replies_crossed_between_two_connections", HostFault::CrossRepliesOfTwo,
                  "two connections",
                  "the second connection: the transaction identifier is not the request's",
                  "keep each connection's frames and replies apart"},
        FaultCase{"exception_code_0", HostFault::ExceptionZeroTo127Registers, "long replies",
                  "the reply to 127 registers (263 bytes): exception 0: ", kNotQuorvel}),
    [](const testing::TestParamInfo<FaultCase> &row) { return std::string(row.param.name); });

// A few replies of the round trip's 200 held back: the 99th percentile is one of them and the
// median is not, as they are taken from the sorted times.
TEST(ProbeAgainstHostWithSlowReplies, PercentilesComeFromTheSortedTimes) {
    ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", std::to_string(kStation)});
    ASSERT_TRUE(host.started()) << host.startLine();
    FaultProxy proxy(HostFault::SlowFewReplies, host.port(), kStation);
    ASSERT_GT(proxy.port(), 0);
    std::string output;
    EXPECT_EQ(RunProgram(QUORVEL_PROBE_PATH, ProbeArgs(proxy.port(), {"--json"}), &output), 0);
    SCOPED_TRACE(output);
    const std::string roundTrip = JsonCheck(output, "round trip");
    const size_t median = roundTrip.find("\"median_ms\": "), p99 = roundTrip.find("\"p99_ms\": ");
    ASSERT_NE(median, std::string::npos);
    ASSERT_NE(p99, std::string::npos);
    EXPECT_LT(std::strtod(roundTrip.c_str() + median + 13, nullptr), kHeldMs);
    EXPECT_GE(std::strtod(roundTrip.c_str() + p99 + 10, nullptr), kHeldMs);
}

// The requests the probe's checks promise (docs/integrators.md's table), from the protocol
// identifier on: function codes, addresses, quantities, byte counts, each on the connection of
// its check. Run with --address 0xFFFA, so that every read is moved down to end by 0xFFFF, and
// the ranges below, against tables of zeros. The connections, in the order the checks open them:
// 1 sees that the host can be reached, 2 station answers, 3 one bit table, one register table,
// 4 exception replies, 5 frames that get no reply, 6 framing, 7 long replies, 8 and 9 two
// connections, then two for each range (the writes, the putting back), then the round trip.
const std::vector<std::string> kWrittenRanges = {
    "--writes", "coils:100:8", "coils:200:16", "registers:300:1", "registers:400:4",
    "registers:65535:1"};
const struct {
    const char *what;
    size_t connection;
    const char *request;
} kPromised[] = {
    {"code 1, 16 bits ending by 0xFFFF", 2, "0000 0006 05 01 fff0 0010"},
    {"code 2, 16 bits ending by 0xFFFF", 2, "0000 0006 05 02 fff0 0010"},
    {"code 3, 8 registers ending by 0xFFFF", 2, "0000 0006 05 03 fff8 0008"},
    {"code 4, 8 registers ending by 0xFFFF", 2, "0000 0006 05 04 fff8 0008"},
    {"the unknown function code 0x41", 4, "0000 0006 05 41 0000 0001"},
    {"2 registers at 0xFFFF", 4, "0000 0006 05 03 ffff 0002"},
    {"128 registers", 4, "0000 0006 05 03 ff80 0080"},
    {"2041 bits", 4, "0000 0006 05 01 f807 07f9"},
    {"another unit", 5, "0000 0006 06 03 fffa 0001"},
    {"a broadcast", 5, "0000 0006 00 03 fffa 0001"},
    {"an 11-byte frame", 5, "0000 0005 05 03 0000 00"},
    {"a read with one byte past its fields", 6, "0000 0007 05 03 fffa 0001 00"},
    {"125 registers", 7, "0000 0006 05 03 ff83 007d"},
    {"127 registers", 7, "0000 0006 05 03 ff81 007f"},
    {"2040 bits", 7, "0000 0006 05 01 f808 07f8"},
    {"code 5 flipping the first of 8 coils", 10, "0000 0006 05 05 0064 ff00"},
    {"code 5 with 0x1234", 10, "0000 0006 05 05 0064 1234"},
    {"code 15 of 8 coils, one byte", 10, "0000 0008 05 0f 0064 0008 01 ff"},
    {"code 15 putting back 8 coils", 11, "0000 0008 05 0f 0064 0008 01 00"},
    {"code 15 of 16 coils, two bytes", 12, "0000 0009 05 0f 00c8 0010 02 ffff"},
    {"code 15 putting back 16 coils", 13, "0000 0009 05 0f 00c8 0010 02 0000"},
    {"code 6 in a one-register range", 14, "0000 0006 05 06 012c a5a5"},
    {"code 16 of one register", 14, "0000 0009 05 10 012c 0001 02 ffff"},
    {"reading back 4 registers", 16, "0000 0006 05 03 0190 0004"},
    {"code 16 of 4 registers", 16, "0000 000f 05 10 0190 0004 08 ffff ffff ffff ffff"},
    {"code 16 putting back 4 registers", 17, "0000 000f 05 10 0190 0004 08 0000 0000 0000 0000"},
    {"code 6 at 0xFFFF", 18, "0000 0006 05 06 ffff a5a5"},
    {"code 16 at 0xFFFF", 18, "0000 0009 05 10 ffff 0001 02 ffff"},
    {"the round trip's read", 20, "0000 0006 05 03 fffa 0001"},
};

// The probe run once through a proxy that records every byte, with --trace.
class ProbeOnTheWire : public testing::Test {
  protected:
    void SetUp() override {
        ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", std::to_string(kStation)});
        ASSERT_TRUE(host.started()) << host.startLine();
        FaultProxy proxy(HostFault::None, host.port(), kStation);
        ASSERT_GT(proxy.port(), 0);
        std::vector<std::string> options = {"--address", "0xFFFA", "--trace", "--json"};
        options.insert(options.end(), kWrittenRanges.begin(), kWrittenRanges.end());
        run_ = RunProbe(ProbeArgs(proxy.port(), options));
        recording_ = proxy.Recording();
        ASSERT_EQ(run_.status, 0) << run_.out << run_.err;
    }
    ProbeRun run_;
    std::vector<Recorded> recording_;
};

TEST_F(ProbeOnTheWire, SendsTheRequestsItsChecksPromise) {
    ASSERT_EQ(recording_.size(), 20u);
    // Every connection's requests, from the protocol identifier on, as hex.
    std::vector<std::set<std::string>> sent(recording_.size() + 1);
    for (size_t i = 0; i < recording_.size(); ++i) {
        const std::string &bytes = recording_[i].sent;
        for (size_t at = 0, size;
             (size = mbap::CompleteFrameSize(bytes.data() + at, bytes.size() - at)) != 0; at += size)
            sent[i + 1].insert(ToHex(bytes.substr(at + 2, size - 2)));
    }
    for (const auto &p : kPromised)
        EXPECT_EQ(sent[p.connection].count(ToHex(FromHex(p.request))), 1u)
            << p.what << " on connection " << p.connection << ": " << p.request;
}

// --trace shows every byte each connection carried, in order, on standard error; the JSON
// report stays alone on standard output.
TEST_F(ProbeOnTheWire, TraceShowsEveryByteOfEveryConnection) {
    std::map<int, Recorded> traced;
    for (const std::string &line : Lines(run_.err)) {
        int connection = 0;
        char direction = 0, hex[1024] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "#%d %c %1023[0-9a-f]", &connection, &direction, hex), 3)
            << line;
        ASSERT_TRUE(direction == '>' || direction == '<') << line;
        (direction == '>' ? traced[connection].sent : traced[connection].received) += FromHex(hex);
    }
    // Connection 1 is the probe's first, which only sees that the host can be reached.
    ASSERT_GT(recording_.size(), 10u);
    EXPECT_EQ(traced.size(), recording_.size() - 1);
    for (size_t i = 0; i < recording_.size(); ++i) {
        const Recorded &seen = traced[static_cast<int>(i) + 1];
        EXPECT_EQ(ToHex(seen.sent), ToHex(recording_[i].sent)) << "connection " << i + 1;
        EXPECT_EQ(ToHex(seen.received), ToHex(recording_[i].received)) << "connection " << i + 1;
    }
    EXPECT_EQ(run_.out.rfind("{\"target\": ", 0), 0u) << run_.out;
    EXPECT_EQ(run_.out.find('#'), std::string::npos) << run_.out;
}

// Straight to quorvel-host, with writes asked for: every check ok, and the ranges written hold
// afterwards what they held before (a preset, so that they are not all zero).
TEST(ProbeAgainstQuorvelHost, AllWellAndWritesPutBack) {
    TempFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string preset = folder.File("preset.txt");
    std::ofstream(preset) << "coil 100 1\ncoil 103 1\nregister 200 0x1234\nregister 202 7\n"
                             "register 300 0x0102\nregister 65535 0xBEEF\n";
    ServerProcess host({"--plugin", QUORVEL_PLUGIN_PATH, "--station", std::to_string(kStation),
                        "--preset", preset});
    ASSERT_TRUE(host.started()) << host.startLine();
    std::string output;
    const int status = RunProgram(
        QUORVEL_PROBE_PATH,
        ProbeArgs(host.port(), {"--writes", "coils:100:16", "registers:200:4", "registers:300:1",
                                "--writes", "registers:65535:1", "--json"}),
        &output);
    SCOPED_TRACE(output);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("\"exit_status\": 0, \"problems\": 0"), std::string::npos);
    EXPECT_EQ(output.find("\"FAIL\""), std::string::npos);
    EXPECT_NE(output.find("{\"name\": \"round trip\", \"status\": \"ok\""), std::string::npos);
    EXPECT_NE(output.find(", \"median_ms\": "), std::string::npos);
    EXPECT_NE(output.find(", \"p99_ms\": "), std::string::npos);
    for (const char *name : {"writes: coils 100 to 115", "writes: registers 200 to 203",
                             "writes: registers 300 to 300", "writes: registers 65535 to 65535"})
        EXPECT_NE(output.find(std::string("{\"name\": \"") + name + "\", \"status\": \"ok\""),
                  std::string::npos)
            << name;
    for (const auto &r : kReliesOn)
        EXPECT_NE(JsonCheck(output, r.check).find(std::string("\"relies_on\": \"") + r.reliesOn +
                                                  "\""),
                  std::string::npos)
            << r.check;
    EXPECT_NE(JsonCheck(output, "writes: registers 65535 to 65535")
                  .find("\"relies_on\": \"code 6 at 0xFFFF gets exception 2, unwritten\""),
              std::string::npos);

    RawClient client(host.port());
    ASSERT_TRUE(client.connected());
    const struct {
        const char *request, *reply;
    } readBacks[] = {
        {"0001 0000 0006 05 01 0064 0010", "0001 0000 0005 05 01 02 0900"},
        {"0002 0000 0006 05 03 00c8 0004", "0002 0000 000b 05 03 08 1234 0000 0007 0000"},
        {"0003 0000 0006 05 03 012c 0001", "0003 0000 0005 05 03 02 0102"},
        {"0004 0000 0006 05 03 ffff 0001", "0004 0000 0005 05 03 02 beef"}};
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

// The probe's connection to a loopback listener that accepts nothing (the kernel queues the
// connection), whose queued connection the test may take and drive.
class ProbeConnection : public testing::Test {
  protected:
    void Open(int timeoutMs, int receiveBuffer = 0) {
        listener_ = std::make_unique<SilentListener>(receiveBuffer);
        ASSERT_GT(listener_->port(), 0);
        std::string error;
        ASSERT_TRUE(
            connection_.Open("127.0.0.1", std::to_string(listener_->port()), timeoutMs, &error))
            << error;
    }
    // The host's side of the connection, taken from the queue.
    int Accept() { return accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC); }
    // How long a send of these bytes took to fail (or -1 when it did not).
    long long SendFailsAfterMs(const std::string &bytes) {
        const auto start = std::chrono::steady_clock::now();
        if (connection_.Send(bytes)) return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }

    std::unique_ptr<SilentListener> listener_;
    probe::Network network_;
    probe::Connection connection_;
};

// A host that reads nothing: its socket buffers fill, and a send gives up at the connection's
// timeout instead of waiting for ever.
TEST_F(ProbeConnection, ASendGivesUpWhenTheHostReadsNothing) {
    const int timeoutMs = 300;
    Open(timeoutMs, 4096);  // a small buffer, filled soon
    const long long waited = SendFailsAfterMs(std::string(64 << 20, '\0'));
    EXPECT_GE(waited, timeoutMs);  // it waited for room, not gave up at once
    EXPECT_LT(waited, 20 * timeoutMs);
}

// A reset connection: a send fails at once instead of waiting out the timeout.
TEST_F(ProbeConnection, ASendOnAResetConnectionFailsAtOnce) {
    const int timeoutMs = 2000;
    Open(timeoutMs);
    const int accepted = Accept();
    ASSERT_GE(accepted, 0);
    const linger reset{1, 0};
    setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(accepted);
    const long long waited = SendFailsAfterMs(std::string(12, '\0'));
    EXPECT_GE(waited, 0);
    EXPECT_LT(waited, timeoutMs / 2);
}

// A listener whose queue is full drops the next connect's SYN: the connect, unanswered, gives
// up at the timeout with that said.
TEST_F(ProbeConnection, AnUnansweredConnectGivesUpAtTheTimeout) {
    const int timeoutMs = 300;
    Open(timeoutMs);  // the one connection a queue of listen(0) holds
    ASSERT_EQ(listen(listener_->fd(), 0), 0);
    probe::Connection unanswered;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(unanswered.Open("127.0.0.1", std::to_string(listener_->port()), timeoutMs, &error));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(error, "no answer from 127.0.0.1 port " + std::to_string(listener_->port()) +
                         " within 300 ms");
    EXPECT_GE(waited.count(), timeoutMs);
    EXPECT_LT(waited.count(), 20 * timeoutMs);
}

// A name or port the resolver refuses: its own reason, not a bare "cannot resolve". A service
// name no system knows stands in for any failure that needs no name server to happen.
TEST_F(ProbeConnection, WhatTheResolverRefusesIsReportedWithItsReason) {
    std::string error;
    EXPECT_FALSE(connection_.Open("127.0.0.1", "no-such-service-quorvel", 500, &error));
    EXPECT_EQ(error, std::string("cannot resolve 127.0.0.1: ") + gai_strerror(EAI_SERVICE));
}

void Ignore(int) {}

// Signals arriving all through a wait (no SA_RESTART) end no wait early: the reply that comes
// after them is received.
TEST_F(ProbeConnection, AReceiveRidesOutSignals) {
    Open(2000);
    const int accepted = Accept();
    ASSERT_GE(accepted, 0);
    struct sigaction interrupting {}, saved{};
    interrupting.sa_handler = Ignore;
    sigemptyset(&interrupting.sa_mask);
    sigaction(SIGUSR1, &interrupting, &saved);
    const pthread_t receiver = pthread_self();
    std::thread signaller([&] {
        for (int i = 0; i < 100; ++i) {
            pthread_kill(receiver, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        SendAll(accepted, FromHex("0001 0000 0005 05 03 02 0000"));
    });
    std::string frame;
    const probe::Received got = connection_.ReceiveFrame(2000, &frame);
    signaller.join();
    sigaction(SIGUSR1, &saved, nullptr);
    close(accepted);
    EXPECT_EQ(got, probe::Received::Frame);
    EXPECT_EQ(ToHex(frame), ToHex(FromHex("0001 0000 0005 05 03 02 0000")));
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *says;
};

std::ostream &operator<<(std::ostream &out, const UsageCase &c) { return out << c.name; }

class ProbeUsage : public testing::TestWithParam<UsageCase> {};

// Exit status 2, the reason and the usage on standard error, nothing on standard output.
TEST_P(ProbeUsage, ExitsWithTwoAndTheReason) {
    const ProbeRun run = RunProbe(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(std::string("quorvel-probe: ") + GetParam().says, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nusage: quorvel-probe HOST[:PORT]"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

// The port is never connected to: every row is refused as it is read.
INSTANTIATE_TEST_SUITE_P(
    Refused, ProbeUsage,
    testing::Values(
        UsageCase{"no_host", {"--station", "1"}, "no HOST[:PORT] given"},
        UsageCase{"no_station", {"127.0.0.1:1502"}, "--station is required"},
        UsageCase{
            "station_past_255", {"127.0.0.1:1502", "--station", "256"}, "--station takes 0 to 255"},
        UsageCase{"station_empty", {"127.0.0.1:1502", "--station="}, "--station takes 0 to 255, not ''"},
        UsageCase{"signed_timeout",
                  {"127.0.0.1:1502", "--station", "1", "--timeout", "+100"},
                  "--timeout takes"},
        UsageCase{"timeout_of_nine_digits",
                  {"127.0.0.1:1502", "--station", "1", "--timeout", "100000000"},
                  "--timeout takes"},
        UsageCase{"write_range_past_ffff",
                  {"127.0.0.1:1502", "--station", "1", "--writes", "registers:65535:2"},
                  "--writes takes"},
        UsageCase{"write_kind_unknown",
                  {"127.0.0.1:1502", "--station", "1", "--writes", "inputs:0:1"},
                  "--writes takes"},
        UsageCase{"port_zero", {"127.0.0.1:0", "--station", "1"}, "give one HOST[:PORT]"},
        UsageCase{"port_in_hex", {"127.0.0.1:0x1f6", "--station", "1"}, "give one HOST[:PORT]"},
        UsageCase{
            "port_in_upper_case_hex", {"127.0.0.1:0X1F6", "--station", "1"}, "give one HOST[:PORT]"},
        UsageCase{"unknown_option",
                  {"127.0.0.1:1502", "--station", "1", "--flood"},
                  "unknown option --flood"}),
    [](const testing::TestParamInfo<UsageCase> &row) { return std::string(row.param.name); });

// A loopback port that is bound but not listening refuses every connection: the report on
// standard output, the reason for exit status 2 on standard error too, without the usage.
TEST(ProbeUsage, NothingListeningExitsWithTwoAndTheReason) {
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const ProbeRun run = RunProbe(ProbeArgs(port));
    close(bound);
    EXPECT_EQ(run.status, 2);
    const std::string refused = "connection to 127.0.0.1 port " + std::to_string(port) + " refused";
    EXPECT_NE(run.out.find("FAIL  connect: " + refused), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("quorvel-probe: could not connect"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "quorvel-probe: could not connect: " + refused + "\n");
}

struct NumberCase {
    const char *name;
    std::vector<std::string> options;
    const char *says;  // in the report of a host that never answers
};

std::ostream &operator<<(std::ostream &out, const NumberCase &c) { return out << c.name; }

class ProbeNumbers : public testing::TestWithParam<NumberCase> {};

// Numbers in hex or with leading zeros are read as their value: a host that never answers gets
// the first read at the address, for the unit, waited for as long as given.
TEST_P(ProbeNumbers, AreReadAsTheirValue) {
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    std::vector<std::string> args = {"127.0.0.1:" + std::to_string(listener.port())};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    std::string output;
    EXPECT_EQ(RunProgram(QUORVEL_PROBE_PATH, args, &output), 1);
    EXPECT_NE(output.find(GetParam().says), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Given, ProbeNumbers,
    testing::Values(
        NumberCase{"timeout_zero_padded",
                   {"--station", "5", "--timeout", "0000000100"},
                   "unit 5 answers no read: code 1 at address 0: no reply within 100 ms"},
        NumberCase{"timeout_in_hex",
                   {"--station", "5", "--timeout=0X64"},
                   "unit 5 answers no read: code 1 at address 0: no reply within 100 ms"},
        NumberCase{"station_zero_padded_and_address_in_hex",
                   {"--station", "0000000007", "--address", "0x00FF", "--timeout", "100"},
                   "unit 7 answers no read: code 1 at address 255: no reply within 100 ms"}),
    [](const testing::TestParamInfo<NumberCase> &row) { return std::string(row.param.name); });

}  // namespace
