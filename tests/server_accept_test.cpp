// quorvel-host's acceptor in process, on a loopback listener: how many connections one wake-up
// of the first loop takes when many wait, so that its own clients are served between.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/server.h"

namespace {

const int kWaiting = 40;
const size_t kAcceptsPerWakeUp = 16;

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ServerAccept, OneWakeUpOfTheFirstLoopAcceptsABoundedNumber) {
    Options options;
    options.port = 0;
    options.threads = 1;
    PluginExchange exchange;  // no request is sent: the plug-in is not needed
    Server server(options, exchange, nullptr);
    std::string error;
    ASSERT_TRUE(server.Listen(&error)) << error;
    std::vector<int> clients;
    for (int i = 0; i < kWaiting; ++i) {
        clients.push_back(ConnectTo(server.port()));
        ASSERT_GE(clients.back(), 0) << i;
    }
    EventLoop &loop = server.loop(0);
    ASSERT_GE(loop.RunOnce(1000, &error), 0) << error;
    EXPECT_EQ(loop.stats().accepted, kAcceptsPerWakeUp);
    EXPECT_EQ(loop.open(), kAcceptsPerWakeUp);
    // The rest at the next wake-ups.
    for (int i = 0; i < 10 && loop.stats().accepted < static_cast<size_t>(kWaiting); ++i)
        ASSERT_GE(loop.RunOnce(0, &error), 0) << error;
    EXPECT_EQ(loop.stats().accepted, static_cast<size_t>(kWaiting));
    for (int fd : clients) close(fd);
}

}  // namespace
