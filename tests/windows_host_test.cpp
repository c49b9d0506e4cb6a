// quorvel-host.exe under Wine, met by the Linux clients of quorvel-host's own suites: one row per
// behaviour of a client on a real network, both probes saying all is well, and the DLLs a folder
// may hold, the wrong one refused with quorvel-check's advice. Each server runs in a folder of
// the test's own laid out as an integrator lays out a copy of the host's (quorvel-host.exe,
// QtCore4.dll and Quorvel.dll side by side), on a free loopback port, headless, and is stopped by
// its process id with SIGINT, which Wine hands the program as Ctrl+C.
//
// The Windows test build runs it (tests/CMakeLists.txt) and names the files in the environment:
// QUORVEL_WINE, QUORVEL_HOST_EXE, QUORVEL_QT_CORE and QUORVEL_QT_CORE_BEFORE_GCC_4_7 (the
// stand-in built as each MinGW passes `this`), QUORVEL_DLL and QUORVEL_DLL_BEFORE_GCC_4_7,
// QUORVEL_PROBE and QUORVEL_PROBE_EXE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Wine starts a program in about a second on an idle machine; a loaded one may take many.
const int kStartTimeoutMs = 30000;
const int kReplyTimeoutMs = 5000;
// How long it may take to stop on Ctrl+C and write the rest: the summary waits at most 2 s for
// the trace, and as long again for room.
const int kStopTimeoutMs = 10000;

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A frame with this transaction identifier, the rest of it given as hex.
std::string Framed(int transaction, const std::string &rest) {
    char id[5];
    std::snprintf(id, sizeof id, "%04x", transaction & 0xFFFF);
    return FromHex(std::string(id) + rest);
}
// Reads one holding register (all zero), and its reply.
std::string ReadOneRequest(int transaction) {
    return Framed(transaction, "0000 0006 01 03 0000 0001");
}
std::string ReadOneReply(int transaction) { return Framed(transaction, "0000 0005 01 03 02 0000"); }
// 125 registers, and their 250 zero bytes back.
std::string ReadManyRequest(int transaction) {
    return Framed(transaction, "0000 0006 01 03 0000 007d");
}
std::string ReadManyReply(int transaction) {
    return Framed(transaction, "0000 00fd 01 03 fa") + std::string(250, '\0');
}

bool Answered(RawClient &client, int transaction) {
    return client.Send(ReadOneRequest(transaction)) &&
           client.Receive(11, kReplyTimeoutMs) == ReadOneReply(transaction);
}

// A copy of a host's folder: quorvel-host.exe, a QtCore4.dll and, unless none is given, a
// Quorvel.dll, in a folder made for the test and removed after it.
class HostFolder {
  public:
    HostFolder(const std::string &qtCore, const std::string &dll) {
        std::string pattern = (fs::temp_directory_path() / "quorvel-host-exe.XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr) return;
        path_ = pattern;
        fs::copy_file(Env("QUORVEL_HOST_EXE"), path_ / "quorvel-host.exe");
        fs::copy_file(qtCore, path_ / "QtCore4.dll");
        if (!dll.empty()) fs::copy_file(dll, path_ / "Quorvel.dll");
    }
    ~HostFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    HostFolder(const HostFolder &) = delete;
    HostFolder &operator=(const HostFolder &) = delete;
    std::string exe() const { return (path_ / "quorvel-host.exe").string(); }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

// quorvel-host.exe under Wine with its standard output and error on one pipe, read line by line
// (without the CR that a Windows console program writes before each LF).
class WineHost {
  public:
    WineHost(const HostFolder &folder, std::vector<std::string> args) {
        args.insert(args.begin(), {Env("QUORVEL_WINE"), folder.exe()});
        if (std::find(args.begin(), args.end(), "--port") == args.end())
            args.insert(args.end(), {"--port", "0"});
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_ = fds[0];
        if (pid_ < 0) return;
        // "quorvel-host: listening on ADDRESS:PORT, station N, T threads, plug-in PATH", after
        // the lines of the DLL's check.
        std::string line;
        while (ReadLine(&line)) {
            said_ += line + "\n";
            const size_t at = line.find("quorvel-host: listening on ");
            const size_t comma = line.find(',');
            const size_t colon = line.rfind(':', comma);
            if (at == std::string::npos || comma == std::string::npos) continue;
            port_ = std::atoi(line.c_str() + colon + 1);
            break;
        }
    }
    ~WineHost() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    WineHost(const WineHost &) = delete;
    WineHost &operator=(const WineHost &) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string &said() const { return said_; }  // what it wrote up to its start line

    // Its resident set, as Linux counts the Wine process's pages (the program runs in it), in
    // KiB; 0 when it cannot be read.
    long ResidentKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0;
    }

    // Ctrl+C (nothing, when it has ended already), then reads its output to the end and waits;
    // the exit status, and the summary line.
    int Stop(std::string *summary) {
        kill(pid_, SIGINT);
        std::string line, rest;
        while (ReadLine(&line, kStopTimeoutMs)) rest += line + "\n";
        const size_t at = rest.rfind("quorvel-host: stopped");
        *summary = at == std::string::npos ? rest : rest.substr(at);
        // One that does not end on Ctrl+C is ended, and fails.
        if (!ended_) kill(pid_, SIGKILL);
        int status = 0;
        const bool waited = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    // False at the end of the output (ended_ then set) or when nothing came within the time.
    bool ReadLine(std::string *line, int timeoutMs = kStartTimeoutMs) {
        line->clear();
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{output_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char c;
            if (read(output_, &c, 1) != 1) {
                ended_ = true;
                return !line->empty();
            }
            if (c == '\n') return true;
            if (c != '\r') *line += c;
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    bool ended_ = false;
    std::string said_;
};

// A program run to its end under the given runner (none, or Wine); its status and its output
// without CRs.
int RunToEnd(const std::string &program, std::vector<std::string> args, std::string *output,
             const std::string &runner = "") {
    std::string path = program;
    if (!runner.empty()) {
        args.insert(args.begin(), program);
        path = runner;
    }
    const int status = RunProgram(path, args, output);
    output->erase(std::remove(output->begin(), output->end(), '\r'), output->end());
    return status;
}

// ---- The clients of quorvel-host's suites, one row per behaviour.

struct Behaviour {
    const char *name;
    std::vector<std::string> serverArgs;
    // Drives the server; fills in what its summary must say, as regular expressions.
    void (*drive)(const WineHost &server, std::vector<std::string> *inSummary);
};

void PrintTo(const Behaviour &row, std::ostream *out) { *out << row.name; }

// Pipelines `count` reads of 125 registers in bursts while it reads, through a receive buffer
// of receiveBuffer bytes (0: the default), half-closing after the last when asked, and reading
// only after pauseMs (the server's sends then wait for it); every reply must come back in order.
void PipelineAndRead(const WineHost &server, int count, int receiveBuffer, bool halfClose,
                     int pauseMs = 0) {
    RawClient client(server.port(), "127.0.0.1", ConnectOptions{nullptr, receiveBuffer});
    ASSERT_TRUE(client.connected());
    std::string expected;
    for (int i = 0; i < count; ++i) expected += ReadManyReply(i);
    std::thread writer([&] {
        const int kPerWrite = 100;
        for (int i = 0; i < count; i += kPerWrite) {
            std::string burst;
            for (int j = i; j < std::min(count, i + kPerWrite); ++j) burst += ReadManyRequest(j);
            if (!client.Send(burst)) return;
        }
        if (halfClose) shutdown(client.fd(), SHUT_WR);
    });
    std::this_thread::sleep_for(milliseconds(pauseMs));
    const std::string got = client.ReceiveAll(expected.size(), kReplyTimeoutMs);
    writer.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                        got.begin();
    if (halfClose) {
        EXPECT_TRUE(client.ClosedWithin(kReplyTimeoutMs)) << "not closed once it had every reply";
    }
}

const int kPipelined = 5000;

// It reads nothing for the first second: the replies wait in sends the system completes as it
// reads.
void DeepPipeline(const WineHost &server, std::vector<std::string> *inSummary) {
    PipelineAndRead(server, kPipelined, 4096, false, 1000);
    *inSummary = {std::to_string(kPipelined) + " requests", " 0 not reading"};
}

// The same beside --trace into the test's pipe, which it reads only at the end: the trace's
// lines wait, then are dropped and counted, while every reply goes out.
void TracedPipeline(const WineHost &server, std::vector<std::string> *inSummary) {
    PipelineAndRead(server, kPipelined, 0, false);
    *inSummary = {std::to_string(kPipelined) + " requests", "; trace lines dropped: [1-9]"};
}

void HalfClose(const WineHost &server, std::vector<std::string> *inSummary) {
    PipelineAndRead(server, kPipelined, 0, true);
    *inSummary = {std::to_string(kPipelined) + " requests", " 0 not reading"};
}

// True when the server ends the connection within the time, seen without reading from it: a
// reset, or an end of file.
bool EndedWithin(int fd, int ms) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// It pipelines far more than --max-output behind a small receive buffer and reads nothing: it
// is paced, then reset at the idle timeout, while a client beside it is served throughout.
const int kBurst = 1000, kBursts = 1000;  // 12 MB of requests
void NeverReads(const WineHost &server, std::vector<std::string> *inSummary) {
    RawClient other(server.port());
    ASSERT_TRUE(Answered(other, 0));
    RawClient stuck(server.port(), "127.0.0.1", ConnectOptions{nullptr, 4096});
    std::string burst;
    for (int i = 0; i < kBurst; ++i) burst += ReadManyRequest(i);
    // Far more than the system's buffers hold: it can send them all only to a server that
    // reads them all. It ends when the connection does, at the latest.
    std::atomic<int> sent{0};
    std::thread writer([&] {
        while (sent < kBursts && stuck.Send(burst)) ++sent;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 1; std::chrono::steady_clock::now() < until; ++i) {
        if (!Answered(other, i)) {
            ADD_FAILURE() << "the other client went unanswered at " << i;
            break;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(EndedWithin(stuck.fd(), kReplyTimeoutMs)) << "the client that never reads is open";
    shutdown(stuck.fd(), SHUT_RDWR);  // its writer's send ends here, whatever the server did
    writer.join();
    EXPECT_LT(sent.load(), kBursts) << "every request it sent was taken: it was not paced";
    // Paced: of its requests, only those a few buffers of replies answer were read (some hundreds,
    // fewer than 5000), not all.
    *inSummary = {" 1 not reading", "stopped: 2 connections, ([0-9]{1,3}|[1-4][0-9]{3}) requests"};
}

// At --max-connections 4, a poller once answered keeps its place through a flood of newcomers
// that send nothing, each displacing the oldest connection that has had no reply.
void Flood(const WineHost &server, std::vector<std::string> *inSummary) {
    const int kFlood = 60, kPolls = 20;
    RawClient poller(server.port());
    ASSERT_TRUE(Answered(poller, 0));
    std::atomic<int> answered{1};
    std::thread polling([&] {
        for (int i = 1; i < kPolls; ++i) {
            std::this_thread::sleep_for(milliseconds(50));
            if (!Answered(poller, i)) return;
            answered = i + 1;
        }
    });
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawClient>(server.port()));
        EXPECT_TRUE(flood.back()->connected()) << i;
        if (i % 10 == 9) std::this_thread::sleep_for(milliseconds(20));
    }
    polling.join();
    EXPECT_EQ(answered.load(), kPolls) << "the poller lost its place";
    // The last of the flood holds the places left (3): it was not refused.
    for (int i = kFlood - 3; i < kFlood; ++i) {
        EXPECT_TRUE(Answered(*flood[i], i)) << "newcomer " << i;
    }
    *inSummary = {" " + std::to_string(kFlood - 3) + " evicted", " 0 refused full"};
}

// Answered once, then silent: closed at the timeout, gracefully, while a poller stays.
void IdleTimeout(const WineHost &server, std::vector<std::string> *inSummary) {
    RawClient silent(server.port());
    ASSERT_TRUE(Answered(silent, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.ClosedWithin(kReplyTimeoutMs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(400));
    *inSummary = {" 1 idle", " 0 not reading"};
}

// Silent newcomers at --max-connections 2, each displacing the oldest one that has had no reply,
// thousands of them: each eviction closes a connection whose receive is out, and the server's
// resident set after them is within kGrowthKb of what it was once the first thousands had settled
// it (a connection's receive buffer of old cost 16 KiB an eviction: 2.5 MB to 22 MB here).
const int kWarmUp = 3000, kEvictions = 3000;
const long kGrowthKb = 512;
void ManyEvictions(const WineHost &server, std::vector<std::string> *inSummary) {
    // The clients close once well behind the newest (by then evicted), so the server's closes,
    // not theirs, end the connections; a client answered after them has seen it take them all.
    const size_t kBehind = 16;
    std::deque<std::unique_ptr<RawClient>> open;
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            open.push_back(std::make_unique<RawClient>(server.port()));
            ASSERT_TRUE(open.back()->connected()) << i;
            if (open.size() > kBehind) {
                // An orderly close: a reset would take a connection the server has not accepted
                // yet out of its queue, and it would never be evicted.
                open.front()->Close();
                open.pop_front();
            }
        }
        RawClient answered(server.port());
        ASSERT_TRUE(Answered(answered, count));
    };
    flood(kWarmUp);
    const long before = server.ResidentKb();
    ASSERT_GT(before, 0) << "no resident set to read";
    flood(kEvictions);
    const long after = server.ResidentKb();
    EXPECT_LT(after - before, kGrowthKb) << "resident set " << before << " KiB, then " << after
                                         << " KiB after " << kEvictions << " evictions";
    // At least kEvictions of them were evictions (all but one, when the server keeps up).
    static_assert(kEvictions == 3000, "the pattern below says at least 3000");
    *inSummary = {" ([3-9][0-9]{3}|[1-9][0-9]{4,}) evicted"};
}

// Silent newcomers at --max-connections 2 evict each other, staying open on their side; then a
// client is answered, the evicted ones reset their ends, and it is answered again: what the
// system reports of the evicted connections' sockets, however late, is not taken for its own.
void ResetsAfterEvictions(const WineHost &server, std::vector<std::string> *inSummary) {
    const int kEvicted = 300;
    std::vector<std::unique_ptr<RawClient>> evicted;
    for (int i = 0; i < kEvicted; ++i) {
        evicted.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(evicted.back()->connected()) << i;
    }
    RawClient served(server.port());
    ASSERT_TRUE(Answered(served, 0));
    for (auto &client : evicted) client->Reset();
    std::this_thread::sleep_for(milliseconds(200));
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Answered(served, i)) << "request " << i;
    *inSummary = {" " + std::to_string(kEvicted - 1) + " evicted", " 4 requests, 4 replies"};
}

class WindowsHostClients : public ::testing::TestWithParam<Behaviour> {};

TEST_P(WindowsHostClients, AreServedAsOnLinux) {
    HostFolder folder(Env("QUORVEL_QT_CORE"), Env("QUORVEL_DLL"));
    WineHost server(folder, GetParam().serverArgs);
    ASSERT_TRUE(server.started()) << server.said();
    std::vector<std::string> inSummary;
    GetParam().drive(server, &inSummary);
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0) << summary;
    for (const std::string &part : inSummary) {
        EXPECT_TRUE(std::regex_search(summary, std::regex(part)))
            << "not '" << part << "': " << summary;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , WindowsHostClients,
    ::testing::Values(
        Behaviour{"PipeliningBehindASmallReceiveBufferIsPacedNotDropped", {}, DeepPipeline},
        Behaviour{"AHalfCloseAfterManyRequestsGetsEveryReplyThenTheClose", {}, HalfClose},
        Behaviour{
            "ATraceIntoAPipeNobodyReadsCostsTraceLinesNotReplies", {"--trace"}, TracedPipeline},
        Behaviour{
            "AClientThatNeverReadsIsResetAtTheIdleTimeout", {"--idle-timeout", "1"}, NeverReads},
        Behaviour{"AFloodPastMaxConnectionsLeavesAnAnsweredPollerItsPlace",
                  {"--max-connections", "4"},
                  Flood},
        Behaviour{"ASilentClientIsClosedAtTheIdleTimeout", {"--idle-timeout", "0.5"}, IdleTimeout},
        Behaviour{"ThousandsOfEvictionsLeaveTheResidentSetWhereItWas",
                  {"--max-connections", "2", "--threads", "1"},
                  ManyEvictions},
        Behaviour{"ResetsOfEvictedClientsLeaveAServedOneServed",
                  {"--max-connections", "2", "--threads", "1"},
                  ResetsAfterEvictions}),
    [](const ::testing::TestParamInfo<Behaviour> &row) { return std::string(row.param.name); });

// ---- The probes: the Linux one, and quorvel-probe.exe under Wine.

struct Probe {
    const char *name;
    const char *program;  // the variable naming it
    bool underWine;
};

void PrintTo(const Probe &row, std::ostream *out) { *out << row.name; }

class WindowsHostProbed : public ::testing::TestWithParam<Probe> {};

TEST_P(WindowsHostProbed, AllIsWell) {
    HostFolder folder(Env("QUORVEL_QT_CORE"), Env("QUORVEL_DLL"));
    WineHost server(folder, {"--station", "3"});
    ASSERT_TRUE(server.started()) << server.said();
    std::string output;
    const int status = RunToEnd(Env(GetParam().program),
                                {"127.0.0.1:" + std::to_string(server.port()), "--station", "3",
                                 "--writes", "registers:300:4", "coils:40:12"},
                                &output, GetParam().underWine ? Env("QUORVEL_WINE") : "");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("quorvel-probe: all is well"), std::string::npos) << output;
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0) << summary;
}

INSTANTIATE_TEST_SUITE_P(, WindowsHostProbed,
                         ::testing::Values(Probe{"TheLinuxProbe", "QUORVEL_PROBE", false},
                                           Probe{"TheWindowsProbe", "QUORVEL_PROBE_EXE", true}),
                         [](const ::testing::TestParamInfo<Probe> &row) {
                             return std::string(row.param.name);
                         });

// ---- Which DLL it serves through, and what it refuses before serving.

struct Folder {
    const char *name;
    const char *qtCore;  // the variable naming the folder's QtCore4.dll
    const char *dll;     // the variable naming the Quorvel.dll
    bool beside;         // the DLL is in the folder; otherwise it is given by --plugin
    std::vector<std::string> args;
    int status;        // the exit status, or -1: it serves
    const char *says;  // what its output must say
};

void PrintTo(const Folder &row, std::ostream *out) { *out << row.name; }

class WindowsHostFolders : public ::testing::TestWithParam<Folder> {};

TEST_P(WindowsHostFolders, AreServedOrRefusedAsTheCheckSays) {
    const Folder &row = GetParam();
    HostFolder folder(Env(row.qtCore), row.beside ? Env(row.dll) : "");
    std::vector<std::string> args = row.args;
    if (!row.beside) args.insert(args.end(), {"--plugin", Env(row.dll)});
    // Started as a server either way, so that one that serves where it should not is stopped.
    WineHost server(folder, args);
    EXPECT_NE(server.said().find(row.says), std::string::npos) << server.said();
    std::string summary;
    if (row.status < 0) {
        ASSERT_TRUE(server.started()) << server.said();
        RawClient client(server.port());
        EXPECT_TRUE(Answered(client, 7));
        EXPECT_EQ(server.Stop(&summary), 0) << summary;
        EXPECT_NE(summary.find(" 1 request, 1 reply,"), std::string::npos) << summary;
        return;
    }
    EXPECT_FALSE(server.started()) << "it serves: " << server.said();
    EXPECT_EQ(server.Stop(&summary), row.status) << server.said();
}

INSTANTIATE_TEST_SUITE_P(
    , WindowsHostFolders,
    ::testing::Values(
        Folder{"AGcc47HostServesThroughItsDll",
               "QUORVEL_QT_CORE",
               "QUORVEL_DLL",
               true,
               {},
               -1,
               "ok    Quorvel.dll's constructor takes `this` in ECX"},
        Folder{"ABeforeGcc47HostServesThroughItsDll",
               "QUORVEL_QT_CORE_BEFORE_GCC_4_7",
               "QUORVEL_DLL_BEFORE_GCC_4_7",
               true,
               {},
               -1,
               "ok    Quorvel.dll's constructor takes `this` on the stack"},
        Folder{"APluginElsewhereIsServedByItsPath",
               "QUORVEL_QT_CORE",
               "QUORVEL_DLL",
               false,
               {},
               -1,
               "as the host's Qt Core does"},
        Folder{"AGcc47HostRefusesTheOtherDll",
               "QUORVEL_QT_CORE",
               "QUORVEL_DLL_BEFORE_GCC_4_7",
               true,
               {},
               1,
               "what to do: take Quorvel.dll from mingw-gcc-4.7-and-later instead"},
        Folder{"ABeforeGcc47HostRefusesTheOtherDll",
               "QUORVEL_QT_CORE_BEFORE_GCC_4_7",
               "QUORVEL_DLL",
               true,
               {},
               1,
               "what to do: take Quorvel.dll from mingw-before-gcc-4.7 instead"},
        Folder{"ABadOptionValueIsNamedWithItsRange",
               "QUORVEL_QT_CORE",
               "QUORVEL_DLL",
               true,
               {"--max-connections", "0"},
               2,
               "quorvel-host: bad value for --max-connections: 0 (expected a whole number from 1 "
               "to 1000000)"}),
    [](const ::testing::TestParamInfo<Folder> &row) { return std::string(row.param.name); });

}  // namespace
