#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>


extern char **environ;

namespace {

const int kStartTimeoutMs = 10000;
// Runs every server a test starts with this many event loops; unset, with quorvel-host's default.
const char kThreadsVariable[] = "QUORVEL_TEST_THREADS";

bool HasOption(const std::vector<std::string> &args, const std::string &name) {
    for (const std::string &a : args)
        if (a == name || a.rfind(name + "=", 0) == 0) return true;
    return false;
}

std::vector<char *> Argv(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

// A pseudo-terminal in raw mode: fds[0] its master side (the test's), fds[1] the terminal.
bool OpenTerminal(int fds[2]) {
    fds[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fds[0] < 0) return false;
    const char *name = grantpt(fds[0]) == 0 && unlockpt(fds[0]) == 0 ? ptsname(fds[0]) : nullptr;
    fds[1] = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios mode{};
    if (fds[1] < 0 || tcgetattr(fds[1], &mode) != 0) {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        return false;
    }
    cfmakeraw(&mode);
    tcsetattr(fds[1], TCSANOW, &mode);
    return true;
}

pid_t Spawn(std::vector<std::string> args, int *out, bool mergeStderr,
            std::vector<std::string> prefix = {}, const char *program = QUORVEL_HOST_PATH,
            ServerProcess::Output output = ServerProcess::Output::kPipe) {
    int pipeFds[2];
    if (output == ServerProcess::Output::kTerminal ? !OpenTerminal(pipeFds)
                                                   : pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (mergeStderr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    args.insert(args.begin(), program);
    args.insert(args.begin(), prefix.begin(), prefix.end());
    std::vector<char *> argv = Argv(args);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

// Reads one line, waiting at most timeoutMs; false at end of file or timeout.
bool ReadLine(int fd, std::string *line, int timeoutMs) {
    line->clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char c;
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

std::string ReadAll(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
    return all;
}

int WaitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args, std::vector<std::string> prefix,
                             Output output) {
    const char *threads = std::getenv(kThreadsVariable);
    if (!HasOption(args, "--port")) args.insert(args.end(), {"--port", "0"});
    if (threads != nullptr && *threads != '\0' && !HasOption(args, "--threads"))
        args.insert(args.end(), {"--threads", threads});
    pid_ = Spawn(args, &stdout_, false, prefix, QUORVEL_HOST_PATH, output);
    if (pid_ < 0) return;
    if (!ReadLine(stdout_, &startLine_, kStartTimeoutMs)) return;
    // "quorvel-host: listening on ADDRESS:PORT, station N, T threads, plug-in PATH"
    const size_t colon = startLine_.find(',');
    const size_t portStart = startLine_.rfind(':', colon);
    if (colon != std::string::npos && portStart != std::string::npos)
        port_ = std::atoi(startLine_.c_str() + portStart + 1);
    const size_t threadsEnd = startLine_.find(" thread");
    const size_t threadsStart = startLine_.rfind(' ', threadsEnd - 1);
    if (threadsEnd != std::string::npos && threadsStart != std::string::npos)
        threads_ = std::atoi(startLine_.c_str() + threadsStart + 1);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitStatus(pid_);
    }
    if (stdout_ >= 0) close(stdout_);
}

int ServerProcess::Stop(std::string *output) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    // Read while it stops, to its end of file: a server that waits for room in a full pipe to
    // print its summary gets it.
    *output = ReadAll(stdout_);
    const int status = WaitStatus(pid_);
    pid_ = -1;
    return status;
}

int ServerProcess::RunToExit(const std::vector<std::string> &args, std::string *output) {
    return RunProgram(QUORVEL_HOST_PATH, args, output);
}

int RunProgram(const std::string &program, const std::vector<std::string> &args,
               std::string *output) {
    int out = -1;
    const pid_t pid = Spawn(args, &out, true, {}, program.c_str());
    if (pid < 0) return -1;
    *output = ReadAll(out);
    close(out);
    return WaitStatus(pid);
}

RawClient::RawClient(int port, const char *address, ConnectOptions options)
    : fd_(ConnectTcp(address, port, options)) {}

RawClient::~RawClient() { Reset(); }

bool SendAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::Send(const std::string &bytes) { return SendAll(fd_, bytes); }

std::string RawClient::Receive(size_t n, int timeoutMs) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - data.size()), 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

std::string RawClient::ReceiveAll(size_t n, int quietMs) {
    const size_t kPiece = 4096;
    std::string got;
    while (got.size() < n) {
        const std::string piece = Receive(std::min(kPiece, n - got.size()), quietMs);
        if (piece.empty()) break;
        got += piece;
    }
    return got;
}

bool RawClient::ClosedWithin(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return true;
    }
}

bool RawClient::ResetWithin(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    char byte;
    return poll(&p, 1, timeoutMs) == 1 && recv(fd_, &byte, 1, 0) < 0 && errno == ECONNRESET;
}

bool RawClient::SilentFor(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

void RawClient::Reset() {
    if (fd_ >= 0) CloseWithReset(fd_);
    fd_ = -1;
}

void RawClient::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
