// quorvel-host as a user meets it: started on a free loopback port with the plug-in just built,
// driven by libmodbus, mbpoll and raw sockets, and stopped by its process id.
#include <errno.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "server_process.h"

namespace {

const std::string kReadOne = "0001 0000 0006 01 03 0000 0001";

std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--plugin", QUORVEL_PLUGIN_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

class ModbusClient {
  public:
    explicit ModbusClient(int port, int unit = 1) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_slave(ctx_, unit);
        connected_ = modbus_connect(ctx_) == 0;
    }
    ~ModbusClient() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    modbus_t *operator*() const { return ctx_; }
    bool connected() const { return connected_; }

  private:
    modbus_t *ctx_;
    bool connected_ = false;
};

TEST(HostWithLibmodbus, EveryFunctionCodeReadsWhatWasWritten) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started()) << server.startLine();
    ModbusClient client(server.port());
    ASSERT_TRUE(client.connected());

    const uint16_t values[] = {0x1234, 0xFFFF, 0x0000, 0x8001};
    ASSERT_EQ(modbus_write_registers(*client, 100, 4, values), 4);
    ASSERT_EQ(modbus_write_register(*client, 104, 0xBEEF), 1);
    uint16_t holding[5] = {}, input[5] = {};
    ASSERT_EQ(modbus_read_registers(*client, 100, 5, holding), 5);
    ASSERT_EQ(modbus_read_input_registers(*client, 100, 5, input), 5);
    const uint16_t expected[] = {0x1234, 0xFFFF, 0x0000, 0x8001, 0xBEEF};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(holding[i], expected[i]) << i;
        EXPECT_EQ(input[i], expected[i]) << i;
    }

    const uint8_t bits[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 1};
    ASSERT_EQ(modbus_write_bits(*client, 2000, 10, bits), 10);
    ASSERT_EQ(modbus_write_bit(*client, 2010, 1), 1);
    uint8_t coils[11] = {}, discrete[11] = {};
    ASSERT_EQ(modbus_read_bits(*client, 2000, 11, coils), 11);
    ASSERT_EQ(modbus_read_input_bits(*client, 2000, 11, discrete), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(coils[i], i < 10 ? bits[i] : 1) << i;
        EXPECT_EQ(discrete[i], coils[i]) << i;
    }
    ASSERT_EQ(modbus_write_bit(*client, 2010, 0), 1);
    ASSERT_EQ(modbus_read_bits(*client, 2010, 1, coils), 1);
    EXPECT_EQ(coils[0], 0);

    // The largest reads the standard allows.
    std::vector<uint16_t> many(125);
    EXPECT_EQ(modbus_read_registers(*client, 65536 - 125, 125, many.data()), 125);
    std::vector<uint8_t> manyBits(2000);
    EXPECT_EQ(modbus_read_bits(*client, 0, 2000, manyBits.data()), 2000);
}

TEST(HostWithLibmodbus, ExceptionRepliesAsTheClientReportsThem) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    ModbusClient client(server.port());
    ASSERT_TRUE(client.connected());

    EXPECT_EQ(modbus_mask_write_register(*client, 1, 0x00FF, 0x0100), -1);  // function code 22
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(modbus_write_register(*client, 0xFFFF, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    uint16_t registers[2];
    EXPECT_EQ(modbus_read_registers(*client, 0xFFFF, 2, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    uint8_t bits[2];
    EXPECT_EQ(modbus_read_bits(*client, 0xFFFF, 2, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);

    // A coil value other than on or off, which libmodbus will only send raw.
    const uint8_t badCoil[] = {1, 0x05, 0x00, 0x07, 0x12, 0x34};
    ASSERT_GT(modbus_send_raw_request(*client, badCoil, sizeof badCoil), 0);
    uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(*client, reply), 9);
    EXPECT_EQ(reply[7], 0x85);
    EXPECT_EQ(reply[8], EMBXILVAL - MODBUS_ENOBASE);

    // The connection is still good after all of them.
    EXPECT_EQ(modbus_read_registers(*client, 0, 1, registers), 1);
}

TEST(HostWithLibmodbus, SeveralClientsAtOnceEachSeeTheirOwnWrites) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    std::vector<std::thread> clients;
    std::vector<int> mismatches(8, -1);
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            ModbusClient client(server.port());
            if (!client.connected()) return;
            int bad = 0;
            for (int round = 0; round < 200; ++round) {
                uint16_t out[10], in[10] = {};
                for (int i = 0; i < 10; ++i) out[i] = static_cast<uint16_t>(t * 1000 + round + i);
                if (modbus_write_registers(*client, t * 10, 10, out) != 10 ||
                    modbus_read_registers(*client, t * 10, 10, in) != 10 ||
                    std::memcmp(in, out, sizeof out) != 0)
                    ++bad;
            }
            mismatches[t] = bad;
        });
    }
    for (auto &c : clients) c.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "client " << t;
}

TEST(HostRawStream, PipelinedRequestsInOneWriteAreAnsweredInOrder) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    std::string burst;
    for (int i = 0; i < 50; ++i) {
        char request[64];
        snprintf(request, sizeof request, "%04x 0000 0006 01 06 %04x %04x", i, i, i * 3);
        burst += FromHex(request);
    }
    ASSERT_TRUE(client.Send(burst));
    // A write single register is acknowledged with its own request bytes.
    EXPECT_EQ(ToHex(client.Receive(burst.size())), ToHex(burst));
}

TEST(HostRawStream, ARequestSplitOverWritesIsAnsweredOnce) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    const std::string request = FromHex(kReadOne);
    for (char byte : request) {
        ASSERT_TRUE(client.Send(std::string(1, byte)));
        usleep(3000);
    }
    EXPECT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
    EXPECT_TRUE(client.SilentFor(100));
}

TEST(HostRawStream, AFrameForAnotherStationGetsNoReplyAndTheConnectionStays) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(FromHex("0009 0000 0006 07 03 0000 0001")));
    EXPECT_TRUE(client.SilentFor(200));
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
}

TEST(HostRawStream, LyingLengthFieldsNeitherCrashNorStopOtherClients) {
    ServerProcess server(Args({"--idle-timeout", "0.5"}));
    ASSERT_TRUE(server.started());
    {
        // Too short for a request: ignored, and what follows is read as the next frame.
        RawClient liar(server.port());
        ASSERT_TRUE(liar.Send(FromHex("0001 0000 0000 01") + FromHex("0001 0000 0004 01 03 0000")));
        EXPECT_TRUE(liar.SilentFor(100));
        // Promising a long frame that never comes: held until the idle timeout.
        RawClient promise(server.port());
        ASSERT_TRUE(promise.Send(FromHex("0001 0000 ffff 01 03 0000 0001")));
        EXPECT_TRUE(promise.ClosedWithin(3000));
    }
    RawClient honest(server.port());
    ASSERT_TRUE(honest.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(honest.Receive(11)), "0001000000050103020000");
}

TEST(HostRawStream, ClientsThatVanishMidFrameLeaveTheServerServing) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    for (int i = 0; i < 20; ++i) {
        RawClient client(server.port());
        ASSERT_TRUE(client.Send(FromHex("0001 0000 0006 01 03")));
        if (i % 2) client.Reset();
    }
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
}

TEST(HostLimits, IdleConnectionsAreClosed) {
    ServerProcess server(Args({"--idle-timeout", "0.3"}));
    ASSERT_TRUE(server.started());
    RawClient silent(server.port());
    RawClient trickle(server.port());
    // One byte at a time, never a whole request in time: closed like a silent one.
    ASSERT_TRUE(trickle.Send(FromHex("00")));
    EXPECT_TRUE(silent.ClosedWithin(3000));
    EXPECT_TRUE(trickle.ClosedWithin(3000));
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0);
    EXPECT_NE(summary.find("2 idle"), std::string::npos) << summary;
}

TEST(HostLimits, PastTheCapServedClientsKeepTheirPlacesAndTheNewcomerIsClosed) {
    ServerProcess server(Args({"--max-connections", "2"}));
    ASSERT_TRUE(server.started());
    RawClient oldest(server.port());
    ASSERT_TRUE(oldest.Send(FromHex(kReadOne)));
    ASSERT_EQ(oldest.Receive(11).size(), 11u);
    RawClient busy(server.port());
    ASSERT_TRUE(busy.Send(FromHex(kReadOne)));
    ASSERT_EQ(busy.Receive(11).size(), 11u);
    RawClient newcomer(server.port());
    EXPECT_TRUE(newcomer.ClosedWithin(2000));
    for (RawClient *served : {&oldest, &busy}) {
        ASSERT_TRUE(served->Send(FromHex(kReadOne)));
        EXPECT_EQ(served->Receive(11).size(), 11u);
    }
}

TEST(HostLimits, AClientThatNeverReadsIsResetByTheIdleTimeout) {
    ServerProcess server(Args({"--idle-timeout", "1"}));
    ASSERT_TRUE(server.started());
    RawClient hog(server.port());
    const int small = 4096;
    setsockopt(hog.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += FromHex("0001 0000 0006 01 03 0000 007d");  // 259-byte replies
    // The server stops reading its requests once the replies back up, so a send blocks until
    // the server gives up on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) closed = !hog.Send(burst);
    EXPECT_TRUE(closed);
    RawClient other(server.port());
    ASSERT_TRUE(other.Send(FromHex(kReadOne)));
    EXPECT_EQ(other.Receive(11).size(), 11u);
    std::string summary;
    EXPECT_EQ(server.Stop(&summary), 0);
    EXPECT_NE(summary.find("0 idle, 0 evicted, 1 not reading"), std::string::npos) << summary;
}

TEST(HostLimits, OnlyAllowedNetworksMayConnect) {
    ServerProcess refusing(Args({"--allow", "10.0.0.0/8", "--allow", "fd00::/8"}));
    ASSERT_TRUE(refusing.started());
    RawClient outsider(refusing.port());
    EXPECT_TRUE(outsider.ClosedWithin(2000));
    std::string summary;
    EXPECT_EQ(refusing.Stop(&summary), 0);
    EXPECT_NE(summary.find("1 not allowed"), std::string::npos) << summary;

    ServerProcess allowing(Args({"--allow", "127.0.0.0/8"}));
    ASSERT_TRUE(allowing.started());
    RawClient insider(allowing.port());
    ASSERT_TRUE(insider.Send(FromHex(kReadOne)));
    EXPECT_EQ(insider.Receive(11).size(), 11u);
}

TEST(HostStartAndStop, BusyPollingServesAndStillTimesOut) {
    ServerProcess server(Args({"--busy-poll", "2000", "--idle-timeout", "0.3"}));
    ASSERT_TRUE(server.started());
    RawClient client(server.port());
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.Send(FromHex(kReadOne)));
        ASSERT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
    }
    EXPECT_TRUE(client.ClosedWithin(3000));
}

TEST(HostStartAndStop, ServesIPv6) {
    ServerProcess server(Args({"--bind", "::1"}));
    ASSERT_TRUE(server.started()) << server.startLine();
    RawClient client(server.port(), "::1");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(FromHex(kReadOne)));
    EXPECT_EQ(ToHex(client.Receive(11)), "0001000000050103020000");
}

TEST(HostStartAndStop, PresetValuesAreServed) {
    const std::string path = testing::TempDir() + "quorvel-preset.txt";
    std::ofstream(path) << "# initial values\ncoil 7 1\nregister 16 0x1234\nregister 17 65535\n";
    ServerProcess server(Args({"--preset", path, "--station", "9"}));
    ASSERT_TRUE(server.started());
    EXPECT_NE(server.startLine().find("station 9"), std::string::npos) << server.startLine();
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(FromHex("0001 0000 0006 09 03 0010 0002") +
                            FromHex("0002 0000 0006 09 01 0007 0001")));
    EXPECT_EQ(ToHex(client.Receive(13 + 10)),
              "000100000007090304"
              "1234ffff"
              "00020000000409010101");
}

TEST(HostStartAndStop, RefusesToStartWithClearMessages) {
    const std::string path = testing::TempDir() + "quorvel-bad-preset.txt";
    std::ofstream(path) << "coil 1 1\nregister 70000 1\n";
    std::string output;
    EXPECT_EQ(ServerProcess::RunToExit(Args({"--preset", path}), &output), 2);
    EXPECT_NE(output.find(":2:"), std::string::npos) << output;

    EXPECT_EQ(ServerProcess::RunToExit({"--plugin", "/nonexistent/Quorvel.so"}, &output), 1);
    EXPECT_NE(output.find("cannot load the plug-in"), std::string::npos) << output;
    EXPECT_NE(output.find("/nonexistent/Quorvel.so"), std::string::npos) << output;

    // A library that lacks the plug-in's functions is named by the one it is missing.
    EXPECT_EQ(ServerProcess::RunToExit({"--plugin", QUORVEL_MISSING_EXPORT_PATH}, &output), 1);
    EXPECT_NE(output.find("does not export DataCom"), std::string::npos) << output;

    EXPECT_EQ(ServerProcess::RunToExit({"--port", "70000"}, &output), 2);
    EXPECT_EQ(ServerProcess::RunToExit({"--help"}, &output), 0);
    EXPECT_NE(output.find("--idle-timeout"), std::string::npos);
}

TEST(HostStartAndStop, SigtermEndsCleanlyWithASummary) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    {
        RawClient client(server.port());
        // Unknown function codes on both sides of the exception flag: each is an exception
        // reply, 0x81's with function byte 0x01.
        ASSERT_TRUE(client.Send(FromHex(kReadOne) + FromHex("0002 0000 0006 01 07 0000 0001") +
                                FromHex("0003 0000 0006 01 81 0000 0001") +
                                FromHex("0004 0000 0006 01 ff 0000 0001")));
        EXPECT_EQ(ToHex(client.Receive(38)),
                  "0001000000050103020000"
                  "000200000003018701"
                  "000300000003010101"
                  "000400000003017f01");
        RawClient stillOpen(server.port());
        std::string summary;
        EXPECT_EQ(server.Stop(&summary), 0);
        EXPECT_NE(summary.find("quorvel-host: stopped: 2 connections, 4 requests, 4 replies, "
                               "exceptions 1:3 2:0 3:0 8:0;"),
                  std::string::npos)
            << summary;
        EXPECT_TRUE(stillOpen.ClosedWithin(1000));
    }
}

// The per-thread counts at the end of the summary: "... per thread (connections/requests): 3/3
// 2/2".
std::vector<std::pair<int, int>> PerThreadCounts(const std::string &summary) {
    std::vector<std::pair<int, int>> counts;
    const size_t at = summary.find("(connections/requests):");
    if (at == std::string::npos) return counts;
    std::istringstream fields(summary.substr(summary.find(':', at) + 1));
    std::string pair;
    while (fields >> pair)
        counts.emplace_back(std::stoi(pair), std::stoi(pair.substr(pair.find('/') + 1)));
    return counts;
}

TEST(HostThreads, ConnectionsAreSpreadEvenlyOverTheLoops) {
    const int kThreads = 4, kClients = 10;
    ServerProcess server(Args({"--threads", std::to_string(kThreads)}));
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.threads(), kThreads) << server.startLine();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(clients.back()->Send(FromHex(kReadOne)));
        ASSERT_EQ(ToHex(clients.back()->Receive(11)), "0001000000050103020000");
    }
    std::string summary;
    ASSERT_EQ(server.Stop(&summary), 0);
    const auto counts = PerThreadCounts(summary);
    ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads)) << summary;
    const int share = (kClients + kThreads - 1) / kThreads;
    int connections = 0;
    for (const auto &c : counts) {
        EXPECT_LE(c.first, share + 1) << summary;
        EXPECT_EQ(c.second, c.first) << summary;  // one request each
        connections += c.first;
    }
    EXPECT_EQ(connections, kClients);
}

TEST(HostThreads, TraceLinesFromManyClientsStayWhole) {
    ServerProcess server(Args({"--trace", "--threads", "4"}));
    ASSERT_TRUE(server.started());
    const int kClients = 8, kRequests = 50;
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&server] {
            RawClient client(server.port());
            for (int i = 0; i < kRequests && client.Send(FromHex(kReadOne)); ++i)
                if (client.Receive(11).size() != 11) break;
        });
    for (auto &c : clients) c.join();
    std::string output;
    ASSERT_EQ(server.Stop(&output), 0);
    std::istringstream lines(output);
    std::string line;
    int requests = 0, replies = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("quorvel-host: ", 0) == 0) continue;
        requests += line.find(" > 000100000006010300000001") != std::string::npos &&
                    line.size() == line.find(" > ") + 3 + 24;
        replies += line.find(" < 0001000000050103020000") != std::string::npos &&
                   line.size() == line.find(" < ") + 3 + 22;
    }
    EXPECT_EQ(requests, kClients * kRequests) << output.substr(0, 2000);
    EXPECT_EQ(replies, kClients * kRequests);
}

TEST(HostStartAndStop, OptionValuesAfterASpaceOrAnEqualsSign) {
    ServerProcess joined(Args({"--port=0", "--threads=2", "--station=3"}));
    ASSERT_TRUE(joined.started()) << joined.startLine();
    EXPECT_EQ(joined.threads(), 2);
    EXPECT_NE(joined.startLine().find("station 3"), std::string::npos) << joined.startLine();

    std::string output;
    EXPECT_EQ(ServerProcess::RunToExit({"--threads", "0"}, &output), 2);
    EXPECT_NE(output.find("bad value for --threads: 0"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--port=x"}, &output), 2);
    EXPECT_NE(output.find("bad value for --port: x"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--station"}, &output), 2);
    EXPECT_NE(output.find("--station needs a value"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--no-such-option"}, &output), 2);
    EXPECT_NE(output.find("unknown option --no-such-option"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"stray"}, &output), 2);
    EXPECT_NE(output.find("unknown option stray"), std::string::npos) << output;
    EXPECT_EQ(ServerProcess::RunToExit({"--help"}, &output), 0);
    EXPECT_NE(output.find("--threads N"), std::string::npos) << output;
}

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

const std::string kReadMany = "0000 0006 01 03 0000 007d";  // after the transaction id

std::string ReadManyRequest(int transaction) {
    char id[8];
    snprintf(id, sizeof id, "%04x", transaction & 0xFFFF);
    return FromHex(id + kReadMany);
}

// The plug-in's reply to it from zeroed tables: 125 registers of 0.
std::string ReadManyReply(int transaction) {
    char id[8];
    snprintf(id, sizeof id, "%04x", transaction & 0xFFFF);
    return FromHex(std::string(id) + "0000 00fd 01 03 fa") + std::string(250, '\0');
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
    ASSERT_EQ(ToHex(other.Receive(11)), "0001000000050103020000");

    RawClient client(server.port(), "127.0.0.1", row.receiveBuffer);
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
    std::string got;
    while (got.size() < expected.size()) {
        const std::string piece =
            client.Receive(std::min<size_t>(4096, expected.size() - got.size()), 5000);
        if (piece.empty()) break;
        got += piece;
    }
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
        ASSERT_EQ(ToHex(other.Receive(11)), "0001000000050103020000") << i;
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

TEST(HostWithMbpoll, ReadsAndWritesRegisters) {
    ServerProcess server(Args());
    ASSERT_TRUE(server.started());
    const std::string base = "mbpoll -m tcp -p " + std::to_string(server.port()) + " -a 1 -t 4 -1 ";
    ASSERT_EQ(std::system((base + "-r 5 127.0.0.1 4321 8765 >/dev/null").c_str()), 0);
    FILE *pipe = popen((base + "-r 5 -c 2 127.0.0.1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(output.find("[5]: \t4321"), std::string::npos) << output;
    EXPECT_NE(output.find("[6]: \t8765"), std::string::npos) << output;
}

}  // namespace
