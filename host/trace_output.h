// --trace's output: one line per request (">") and reply ("<") in hex, with the peer. Lines are
// recorded by any loop, in the order the plug-in's calls were made, into a bounded buffer, and
// written to standard output without a loop ever waiting on it: the writes are non-blocking, on a
// descriptor of the trace's own, so a terminal stopped with Ctrl-S or a pipe nobody reads costs
// trace lines, never replies. When the buffer is full, new lines are dropped whole and counted.
#ifndef QUORVEL_HOST_TRACE_OUTPUT_H
#define QUORVEL_HOST_TRACE_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// Writes to a descriptor without ever waiting for it, and without changing its mode, which it
// may share with other processes (a terminal's is its shell's too). Pipes and terminals are
// opened anew through /proc/self/fd, and that description alone is made non-blocking; sockets
// are sent to with MSG_DONTWAIT; regular files take every write at once as they are. Where the
// descriptor cannot be opened anew, writes of at most PIPE_BUF go out only when poll reports
// room, which a pipe honours and a terminal may not. On Windows, which has no such write for a
// pipe or a console, those go through a relay thread of the output's own (trace_output.cpp).
class NonBlockingOutput {
  public:
    explicit NonBlockingOutput(int fd);
    ~NonBlockingOutput();
    NonBlockingOutput(const NonBlockingOutput &) = delete;
    NonBlockingOutput &operator=(const NonBlockingOutput &) = delete;

    // Writes what the output takes now: the bytes taken (0 when it has no room), or -1 when it
    // has failed for good.
    long Write(const char *data, size_t size);
    // Waits at most timeoutMs for the output to report room; false on timeout or failure.
    bool WaitForRoom(int timeoutMs) const;

  private:
    enum class Kind { kOwn, kSocket, kAsItIs, kPolled };
    int fd_;
    Kind kind_;
};

class TraceOutput {
  public:
    // Lines buffered at most, written or not; a line that would take the buffer past it is
    // dropped at once. About two thousand lines of the largest frames: a terminal that is only
    // slow catches up without loss.
    static constexpr size_t kMaxBuffered = 1 << 20;

    explicit TraceOutput(int fd) : output_(fd) {}
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Formats one line into the buffer; from any thread, the order of the calls being the
    // order of the lines. Cheap enough to call under the plug-in lock.
    void Record(const std::string &peer, char direction, const char *bytes, size_t size);
    // Writes the buffered lines as far as the output takes them now; the rest wait for the next
    // call. Never waits for the output. A call that meets another loop's waits for it to end,
    // which is no longer than that call's writes that do not wait.
    void Flush();
    // At the end: writes what is buffered, waiting at most timeoutMs in all for room; what is
    // still unwritten then is counted as dropped.
    void Drain(int timeoutMs);
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    // Writes writing_ from its start as far as the output takes it; under writeLock_.
    void WriteBuffered();

    NonBlockingOutput output_;
    std::mutex pendingLock_;
    std::string pending_;  // under pendingLock_: lines recorded since the last Flush
    std::mutex writeLock_;
    // Under writeLock_: lines taken from pending_, not yet written, in order; its front may be
    // the rest of a line the output took only part of.
    std::string writing_;
    std::atomic<size_t> unwritten_{0};  // writing_'s size, for Record's bound
    std::atomic<uint64_t> dropped_{0};
};

// Writes text to fd, waiting at most timeoutMs in all for room and never longer; false when some
// of it could not be written in that time.
bool WriteWithin(int fd, const std::string &text, int timeoutMs);

#endif  // QUORVEL_HOST_TRACE_OUTPUT_H
