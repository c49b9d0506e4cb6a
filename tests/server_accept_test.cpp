// quorvel-host's acceptor in process, on a loopback listener: how many connections one wake-up
// of the first loop takes when many wait, so that its own clients are served between, and what
// it does at the descriptor limit: each waiting connection shed once, with the spare descriptor,
// and without one, the listener left out of the wait for a while instead of a spinning loop.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/server.h"
#include "thread_cpu_time.h"

namespace {

const int kWaiting = 40;
const size_t kAcceptsPerWakeUp = 16;

bool Connect(int fd, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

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

// A server with one loop, listening, and clients' sockets made before the descriptor limit is
// lowered (a connect takes no descriptor of the client's process).
class AtTheDescriptorLimit : public ::testing::Test {
  protected:
    static const int kWaiting = 5;
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' runtime opens descriptors of its own to check memory: at the limit
        // it reports faults that are not there.
        GTEST_SKIP() << "not under the sanitizers: they need descriptors at the limit";
#endif
        options_.port = 0;
        options_.threads = 1;
        server_ = std::make_unique<Server>(options_, exchange_, nullptr);
        std::string error;
        ASSERT_TRUE(server_->Listen(&error)) << error;
        for (int i = 0; i < kWaiting; ++i)
            clients_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    void TearDown() override {
        setrlimit(RLIMIT_NOFILE, &saved_);
        server_.reset();
        for (int fd : clients_) close(fd);
    }
    // No descriptor can be opened past the limit; those open stay.
    void Limit(rlim_t descriptors) {
        rlimit lowered = saved_;
        lowered.rlim_cur = descriptors;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    void ConnectAll() {
        for (int fd : clients_) ASSERT_TRUE(Connect(fd, server_->port()));
    }

    Options options_;
    PluginExchange exchange_;
    std::unique_ptr<Server> server_;
    std::vector<int> clients_;
    rlimit saved_{};
};

TEST_F(AtTheDescriptorLimit, EachWaitingConnectionIsShedOnceAndCountedOnce) {
    // The lowest free descriptor as the limit: every one below it is taken, the spare included.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    Limit(static_cast<rlim_t>(lowest));
    ConnectAll();
    EventLoop &loop = server_->loop(0);
    std::string error;
    for (int i = 0; i < 10 && loop.stats().shed < kWaiting; ++i)
        ASSERT_GE(loop.RunOnce(100, &error), 0) << error;
    ASSERT_GE(loop.RunOnce(0, &error), 0) << error;
    EXPECT_EQ(loop.stats().shed, static_cast<uint64_t>(kWaiting));
    EXPECT_EQ(loop.stats().accepted, static_cast<uint64_t>(kWaiting));
    EXPECT_EQ(loop.open(), 0u);
    for (int fd : clients_) {
        char byte;
        EXPECT_LT(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        EXPECT_EQ(errno, ECONNRESET);
    }
}

// A limit below every descriptor the server holds: giving up the spare frees none it may use, so
// not even one connection can be taken off the queue. The loop sleeps meanwhile, and takes them
// once descriptors can be had again.
TEST_F(AtTheDescriptorLimit, WithoutASpareTheListenerPausesInsteadOfSpinning) {
    Limit(3);  // standard input, output and error
    ConnectAll();
    EventLoop &loop = server_->loop(0);
    std::thread runner([&loop] {
        std::string error;
        EXPECT_TRUE(loop.Run(&error)) << error;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double before = ThreadSeconds(runner);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double used = ThreadSeconds(runner) - before;
    setrlimit(RLIMIT_NOFILE, &saved_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    loop.Stop();
    runner.join();
    ASSERT_GE(before, 0);
    EXPECT_LT(used, 0.1) << "the loop used " << used << " s of CPU in 0.5 s";
    EXPECT_EQ(loop.stats().accepted, static_cast<uint64_t>(kWaiting));
    EXPECT_EQ(loop.stats().shed, 0u);
    // The spare was taken again when descriptors could be had: at the limit once more, the
    // next newcomers are shed with it.
    std::vector<int> later;
    for (int i = 0; i < 2; ++i) later.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    close(lowest);
    Limit(static_cast<rlim_t>(lowest));
    for (int fd : later) EXPECT_TRUE(Connect(fd, server_->port()));
    std::string error;
    for (int i = 0; i < 10 && loop.stats().shed < later.size(); ++i)
        ASSERT_GE(loop.RunOnce(100, &error), 0) << error;
    EXPECT_EQ(loop.stats().shed, later.size());
    for (int fd : later) close(fd);
}

}  // namespace
