#include "trace_output.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <condition_variable>
#include <map>
#else
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/wire/hex.h"

namespace {

using Clock = std::chrono::steady_clock;

// The buffer being written is given back past this once it has drained.
const size_t kKeepCapacity = 64 * 1024;
// How long a drain that found no room despite poll's word waits before it tries again.
const auto kRetryPause = std::chrono::milliseconds(1);

size_t Lines(const char *text, size_t size) {
    return static_cast<size_t>(std::count(text, text + size, '\n'));
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// Writes [data, data + size) until the deadline; returns the bytes written.
size_t WriteUntil(NonBlockingOutput &output, const char *data, size_t size,
                  Clock::time_point deadline) {
    size_t at = 0;
    while (at < size) {
        const long n = output.Write(data + at, size - at);
        if (n < 0) break;
        at += static_cast<size_t>(n);
        if (at == size || !output.WaitForRoom(MillisecondsLeft(deadline))) break;
        if (n == 0) std::this_thread::sleep_for(kRetryPause);
    }
    return at;
}

}  // namespace

#if defined(_WIN32)
namespace {

// Windows has no write to a console or an anonymous pipe that returns instead of waiting, nor a
// mode of its own for a description shared with the parent. So the writes to one go through a
// relay: a thread of its own that alone waits for the output, fed from a small buffer that a
// write fills as far as it has room, at once. One relay per output, shared by every writer of
// it, keeps their bytes in order (the trace's last lines before the summary).
class Relay {
  public:
    // The most it holds besides the chunk being written: with that, what a stuck output may
    // keep of the trace, unwritten and uncounted, at exit.
    static constexpr size_t kRoom = 4096;

    explicit Relay(HANDLE output) : output_(output) {
        std::thread([this] { Run(); }).detach();  // it may wait on the output until exit
    }
    // The bytes taken, 0 without room, -1 once the output has failed.
    long Take(const char *data, size_t size) {
        std::lock_guard<std::mutex> hold(lock_);
        if (failed_) return -1;
        const size_t n = std::min(size, kRoom - std::min(kRoom, held_.size()));
        held_.append(data, n);
        if (n > 0) changed_.notify_all();
        return static_cast<long>(n);
    }
    // Until everything taken so far is written, at most timeoutMs; false when it was not.
    bool WaitUntilWritten(int timeoutMs) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] {
            return failed_ || (held_.empty() && !writing_);
        }) && !failed_;
    }
    bool WaitForRoom(int timeoutMs) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] {
            return failed_ || held_.size() < kRoom;
        }) && !failed_;
    }

  private:
    void Run() {
        std::string writing;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                writing_ = false;
                changed_.notify_all();
                changed_.wait(hold, [this] { return !held_.empty(); });
                writing.swap(held_);
                writing_ = true;
                changed_.notify_all();  // room again, while this chunk is written
            }
            DWORD written = 0;
            for (size_t at = 0; at < writing.size(); at += written) {
                if (!WriteFile(output_, writing.data() + at,
                               static_cast<DWORD>(writing.size() - at), &written, nullptr)) {
                    std::lock_guard<std::mutex> hold(lock_);
                    failed_ = true;
                    changed_.notify_all();
                    return;
                }
            }
            writing.clear();
        }
    }

    const HANDLE output_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string held_;      // under lock_
    bool failed_ = false;   // under lock_
    bool writing_ = false;  // under lock_: a chunk is being written
};

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// How long a writer that is done waits for the relay to write what it took, as long as the
// waits of the summary for room.
const int kRelayDrainMs = 2000;

// The relay of an output, made at its first use and kept for the process's life.
Relay &RelayOf(int fd) {
    static std::mutex lock;
    static std::map<HANDLE, Relay *> relays;
    std::lock_guard<std::mutex> hold(lock);
    Relay *&relay = relays[HandleOf(fd)];
    if (relay == nullptr) relay = new Relay(HandleOf(fd));
    return *relay;
}

}  // namespace

// Files take every write at once as they are; pipes, consoles and the rest go through the relay.
NonBlockingOutput::NonBlockingOutput(int fd) : fd_(fd), kind_(Kind::kPolled) {
    if (GetFileType(HandleOf(fd)) == FILE_TYPE_DISK) kind_ = Kind::kAsItIs;
}

// What was written through the relay goes out before the program can end: at most a while more.
NonBlockingOutput::~NonBlockingOutput() {
    if (kind_ == Kind::kPolled) RelayOf(fd_).WaitUntilWritten(kRelayDrainMs);
}

long NonBlockingOutput::Write(const char *data, size_t size) {
    if (kind_ == Kind::kPolled) return RelayOf(fd_).Take(data, size);
    DWORD written = 0;
    if (!WriteFile(HandleOf(fd_), data, static_cast<DWORD>(size), &written, nullptr)) return -1;
    return static_cast<long>(written);
}

bool NonBlockingOutput::WaitForRoom(int timeoutMs) const {
    return kind_ != Kind::kPolled || RelayOf(fd_).WaitForRoom(timeoutMs);
}
#else
NonBlockingOutput::NonBlockingOutput(int fd) : fd_(fd), kind_(Kind::kPolled) {
    struct stat about {};
    if (fstat(fd, &about) != 0) return;
    if (S_ISREG(about.st_mode)) {
        kind_ = Kind::kAsItIs;
    } else if (S_ISSOCK(about.st_mode)) {
        kind_ = Kind::kSocket;
    } else {
        // A new open file description of the same pipe or terminal: its O_NONBLOCK is its own.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own < 0) return;
        fd_ = own;
        kind_ = Kind::kOwn;
    }
}

NonBlockingOutput::~NonBlockingOutput() {
    if (kind_ == Kind::kOwn) close(fd_);
}

long NonBlockingOutput::Write(const char *data, size_t size) {
    if (kind_ == Kind::kPolled) {
        // Once poll reports room, a pipe takes a write of up to PIPE_BUF bytes without blocking.
        if (!WaitForRoom(0)) return 0;
        size = std::min<size_t>(size, PIPE_BUF);
    }
    for (;;) {
        const ssize_t n = kind_ == Kind::kSocket
                              ? send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : write(fd_, data, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool NonBlockingOutput::WaitForRoom(int timeoutMs) const {
    pollfd p{fd_, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}
#endif

void TraceOutput::Record(const std::string &peer, char direction, const char *bytes, size_t size) {
    // "PEER D HEX\n": the peer, a space, the direction, a space, two digits a byte, the end.
    const size_t line = peer.size() + 3 + 2 * size + 1;
    std::lock_guard<std::mutex> hold(pendingLock_);
    if (pending_.size() + unwritten_.load(std::memory_order_relaxed) + line > kMaxBuffered) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pending_ += peer;
    pending_ += ' ';
    pending_ += direction;
    pending_ += ' ';
    AppendHex(&pending_, bytes, size);
    pending_ += '\n';
}

// The write lock is held only around writes that do not wait, so a loop waits on it no longer
// than another loop's copy into the output.
void TraceOutput::Flush() {
    std::lock_guard<std::mutex> writing(writeLock_);
    {
        std::lock_guard<std::mutex> hold(pendingLock_);
        if (writing_.empty()) {
            writing_.swap(pending_);
        } else {
            writing_ += pending_;
            pending_.clear();
        }
        unwritten_.store(writing_.size(), std::memory_order_relaxed);
    }
    WriteBuffered();
}

void TraceOutput::WriteBuffered() {
    size_t at = 0;
    while (at < writing_.size()) {
        const long n = output_.Write(writing_.data() + at, writing_.size() - at);
        if (n == 0) break;
        if (n < 0) {
            // The output has failed for good: what it did not take is lost.
            dropped_.fetch_add(Lines(writing_.data() + at, writing_.size() - at),
                               std::memory_order_relaxed);
            at = writing_.size();
            break;
        }
        at += static_cast<size_t>(n);
    }
    writing_.erase(0, at);
    if (writing_.empty() && writing_.capacity() > kKeepCapacity) std::string().swap(writing_);
    unwritten_.store(writing_.size(), std::memory_order_relaxed);
}

void TraceOutput::Drain(int timeoutMs) {
    Flush();
    std::lock_guard<std::mutex> writing(writeLock_);
    const size_t written = WriteUntil(output_, writing_.data(), writing_.size(),
                                      Clock::now() + std::chrono::milliseconds(timeoutMs));
    // A line the output took only part of is counted with those it did not take.
    dropped_.fetch_add(Lines(writing_.data() + written, writing_.size() - written),
                       std::memory_order_relaxed);
    writing_.clear();
    unwritten_.store(0, std::memory_order_relaxed);
}

bool WriteWithin(int fd, const std::string &text, int timeoutMs) {
    NonBlockingOutput output(fd);
    return WriteUntil(output, text.data(), text.size(),
                      Clock::now() + std::chrono::milliseconds(timeoutMs)) == text.size();
}
