// quorvel-host serving clients as they really behave on a stream, row by row.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"
#include "server_process.h"

namespace {

// Clients as they really behave on a stream: pipelining deep behind a small receive buffer,
// half-closing after the last request, or served beside a trace nobody reads, on a pipe or a
// terminal. Every row expects every reply, in order, and a clean stop.
struct StreamCase {
    const char *name;
    std::vector<std::string> serverArgs;
    int requests;           // FC3 x 125 requests the pipelining client sends
    int receiveBuffer;      // its SO_RCVBUF, 0 for the default
    bool halfClose;         // shutdown(SHUT_WR) after the last request, then read to the end
    int pingPongs;          // requests another client makes one at a time, on another loop
    const char *inSummary;  // what the summary must say
    ServerProcess::Output output = ServerProcess::Output::kPipe;  // the server's standard output
};

// Named by its row in test listings (and so in CTest's names).
void PrintTo(const StreamCase &row, std::ostream *out) { *out << row.name; }

class HostStreams : public ::testing::TestWithParam<StreamCase> {};

// FC3 x 125 from address 0, and the plug-in's reply to it from zeroed tables: 125 registers of 0.
std::string ReadManyRequest(int transaction) {
    return Frame(transaction & 0xFFFF, 1, 3, Be16(0) + Be16(125));
}
std::string ReadManyReply(int transaction) {
    return Frame(transaction & 0xFFFF, 1, 3, std::string(1, '\xfa') + std::string(250, '\0'));
}

// Counts the trace lines dropped, from "trace lines dropped: N"; -1 when absent.
long TraceDropped(const std::string &summary) {
    const size_t at = summary.find("trace lines dropped: ");
    return at == std::string::npos ? -1 : std::atol(summary.c_str() + at + 21);
}

TEST_P(HostStreams, EveryRequestIsAnswered) {
    const StreamCase &row = GetParam();
    ServerProcess server(Args(row.serverArgs), {}, row.output);
    ASSERT_TRUE(server.started()) << server.startLine();
    // The other client connects first, so the pipelining one lands on another loop.
    RawClient other(server.port());
    ASSERT_TRUE(other.Send(FromHex(kReadOne)));
    ASSERT_EQ(ToHex(other.Receive(11)), kReadOneReply);

    RawClient client(server.port(), "127.0.0.1", ConnectOptions{nullptr, row.receiveBuffer});
    ASSERT_TRUE(client.connected());
    std::string expected;
    for (int i = 0; i < row.requests; ++i) expected += ReadManyReply(i);
    std::thread writer([&] {
        const int kPerWrite = 100;
        for (int i = 0; i < row.requests; i += kPerWrite) {
            std::string burst;
            for (int j = i; j < std::min(row.requests, i + kPerWrite); ++j)
                burst += ReadManyRequest(j);
            if (!client.Send(burst)) return;
        }
        if (row.halfClose) shutdown(client.fd(), SHUT_WR);
    });
    // Reads all the time, in pieces, until every reply is in or nothing comes for 5 s.
    const std::string got = client.ReceiveAll(expected.size(), 5000);
    writer.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                        got.begin();
    if (row.halfClose) {
        EXPECT_TRUE(client.ClosedWithin(2000));
    }

    for (int i = 0; i < row.pingPongs; ++i) {
        ASSERT_TRUE(other.Send(FromHex(kReadOne))) << i;
        ASSERT_EQ(ToHex(other.Receive(11)), kReadOneReply) << i;
    }

    std::string summary;
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(&summary), 0);
    // Whatever the trace output is doing, SIGTERM stops the server promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    const std::string requests = std::to_string(row.requests + row.pingPongs + 1) + " requests";
    EXPECT_NE(summary.find(requests), std::string::npos)
        << summary.substr(summary.rfind("quorvel-host:"));
    EXPECT_NE(summary.find(row.inSummary), std::string::npos)
        << summary.substr(summary.rfind("quorvel-host:"));
    if (std::string(row.inSummary) == "trace lines dropped") {
        EXPECT_GT(TraceDropped(summary), 0) << summary.substr(summary.rfind("quorvel-host:"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , HostStreams,
    ::testing::Values(
        // 5 MB of replies through a 4 KiB window: paced, never closed as not reading.
        StreamCase{
            "DeepPipelineBehindASmallReceiveBuffer", {}, 20000, 4096, false, 0, "0 not reading"},
        // End of file right after the last request: every reply still arrives, then the close.
        StreamCase{"HalfCloseAfterTheLastRequest", {}, 20000, 0, true, 0, "0 not reading"},
        StreamCase{"HalfCloseBehindASmallReceiveBuffer", {}, 5000, 4096, true, 0, "0 not reading"},
        // A trace pipe that fills and is never read costs trace lines, not replies.
        StreamCase{
            "TraceIntoAPipeNobodyReads", {"--trace"}, 20000, 0, false, 200, "trace lines dropped"},
        // So does a terminal never read, which poll may call writable when a write would wait.
        StreamCase{"TraceIntoATerminalNobodyReads",
                   {"--trace"},
                   20000,
                   0,
                   false,
                   200,
                   "trace lines dropped",
                   ServerProcess::Output::kTerminal}),
    [](const ::testing::TestParamInfo<StreamCase> &tested) {
        return std::string(tested.param.name);
    });

}  // namespace
