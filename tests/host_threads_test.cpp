// quorvel-host's event loops: connections spread over them, trace lines from them kept whole.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_test.h"
#include "server_process.h"

namespace {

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
        ASSERT_EQ(ToHex(clients.back()->Receive(11)), kReadOneReply);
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
        replies += line.find(" < " + kReadOneReply) != std::string::npos &&
                   line.size() == line.find(" < ") + 3 + 22;
    }
    EXPECT_EQ(requests, kClients * kRequests) << output.substr(0, 2000);
    EXPECT_EQ(replies, kClients * kRequests);
}

}  // namespace
