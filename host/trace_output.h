// --trace's output: one line per request (">") and reply ("<") in hex, with the peer. Lines are
// recorded by any loop, in the order the plug-in's calls were made, and written to standard
// output without ever blocking a loop: an output that does not drain costs trace lines, never
// replies. Lines that cannot be written are dropped whole and counted.
#ifndef QUORVEL_HOST_TRACE_OUTPUT_H
#define QUORVEL_HOST_TRACE_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class TraceOutput {
  public:
    explicit TraceOutput(int fd) : fd_(fd) {}
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Formats one line into the pending buffer; from any thread, the order of the calls being
    // the order of the lines. Cheap enough to call under the plug-in lock.
    void Record(const std::string &peer, char direction, const char *bytes, size_t size);
    // Writes the pending lines as far as the output takes them now, and drops the rest.
    void Flush();
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    int fd_;
    std::mutex pendingLock_;
    std::string pending_;  // under pendingLock_
    std::mutex writeLock_;
    std::string writing_;  // under writeLock_, so batches go out in the order they were taken
    std::atomic<uint64_t> dropped_{0};
};

// Writes text to fd in whole lines, waiting at most timeoutMs in all for room; false when some
// of it could not be written in that time.
bool WriteWithin(int fd, const std::string &text, int timeoutMs);

#endif  // QUORVEL_HOST_TRACE_OUTPUT_H
