// Runs quorvel-host as a child process for a test: on a free loopback port (--port 0, read back
// from the start line), stopped by its process id.
#ifndef QUORVEL_TESTS_SERVER_PROCESS_H
#define QUORVEL_TESTS_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/testing/hex_frames.h"  // the tests' frames, written as hex
#include "common/wire/client_socket.h"

class ServerProcess {
  public:
    // What the server's standard output is: a pipe, or a pseudo-terminal (in raw mode, so its
    // lines arrive as written) whose other end this object holds.
    enum class Output { kPipe, kTerminal };

    // Starts quorvel-host with these arguments (plus --port 0 unless a port is given, and
    // --threads from QUORVEL_TEST_THREADS when that is set and the arguments give none) and
    // waits for its start line. A prefix runs it under another command (prlimit, say).
    explicit ServerProcess(std::vector<std::string> args, std::vector<std::string> prefix = {},
                           Output output = Output::kPipe);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    int threads() const { return threads_; }  // event loops, from the start line
    pid_t pid() const { return pid_; }
    const std::string &startLine() const { return startLine_; }
    // SIGTERM, then reads standard output to its end and waits; returns the exit status (or -1)
    // and the rest of standard output.
    int Stop(std::string *output);

    // Runs quorvel-host to its end; returns the exit status, with stdout and stderr together.
    static int RunToExit(const std::vector<std::string> &args, std::string *output);

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    int threads_ = 0;
    std::string startLine_;
};

// Runs another program to its end (as RunToExit runs quorvel-host); returns its exit status, with
// stdout and stderr together.
int RunProgram(const std::string &program, const std::vector<std::string> &args,
               std::string *output);

// Sends all of bytes on a blocking socket; false when the peer is gone.
bool SendAll(int fd, const std::string &bytes);

// A raw TCP client for what a Modbus library will not send: connected to address:port, from
// options.source when that is given. Its end is a reset unless Close is called first, so a test
// that is not about the close leaves no TIME_WAIT behind (a suite runs beside another on the
// same machine).
class RawClient {
  public:
    explicit RawClient(int port, const char *address = "127.0.0.1", ConnectOptions options = {});
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Send(const std::string &bytes);
    // Reads exactly n bytes within the timeout; returns what arrived (shorter on timeout/close).
    std::string Receive(size_t n, int timeoutMs = 2000);
    // Reads n bytes in pieces of at most 4 KiB, each within quietMs: a long stream of replies,
    // read as it comes; shorter once nothing came for quietMs or the server closed.
    std::string ReceiveAll(size_t n, int quietMs);
    // True when the server closes the connection within the timeout (reads and drops any data).
    bool ClosedWithin(int timeoutMs);
    // True when the server resets the connection within the time, as it does a newcomer it
    // refuses at accept: a reset, not an end of file, so it keeps nothing of it.
    bool ResetWithin(int timeoutMs);
    // True when nothing arrives within the time.
    bool SilentFor(int ms);
    void Reset();  // close with RST
    void Close();  // the orderly close: FIN

  private:
    int fd_ = -1;
};

#endif  // QUORVEL_TESTS_SERVER_PROCESS_H
