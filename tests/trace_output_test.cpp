// quorvel-host's --trace output on its own: the buffer's bound, and the descriptor of its own it
// writes through, whatever number that descriptor gets.
#include "host/trace_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A pipe, closed at the end of the test.
class Pipe {
  public:
    Pipe() { ok_ = pipe2(fds_, O_CLOEXEC) == 0; }
    ~Pipe() {
        CloseWriteEnd();
        if (ok_) close(fds_[0]);
    }
    bool ok() const { return ok_; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void CloseWriteEnd() {
        if (ok_ && fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }
    // Fills the pipe until it takes nothing more; returns the bytes written.
    size_t Fill() {
        const int flags = fcntl(fds_[1], F_GETFL);
        fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string block(64 * 1024, 'x');
        size_t filled = 0;
        ssize_t n;
        while ((n = write(fds_[1], block.data(), block.size())) > 0) filled += static_cast<size_t>(n);
        fcntl(fds_[1], F_SETFL, flags);
        return filled;
    }
    // Reads to the end of file.
    std::string ReadAll() {
        std::string all;
        char buffer[64 * 1024];
        ssize_t n;
        while ((n = read(fds_[0], buffer, sizeof buffer)) > 0)
            all.append(buffer, static_cast<size_t>(n));
        return all;
    }

  private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

size_t Lines(const std::string &text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// An output that takes nothing holds lines up to the bound and not one byte past it; the line
// that does not fit is dropped, counted, and the lines held are written whole once the output
// takes them.
TEST(TraceOutputBuffer, HoldsUpToItsBoundAndNotOneFramePast) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    const size_t prefill = pipe.Fill();
    const std::string peer = "127.0.0.1:50000";
    const std::string frame(259, '\x5a');  // the largest reply, 524 bytes a line
    const size_t line = peer.size() + 3 + 2 * frame.size() + 1;
    const size_t fit = TraceOutput::kMaxBuffered / line;
    ASSERT_NE(TraceOutput::kMaxBuffered % line, 0u) << "a line that ends exactly at the bound";
    std::string written;
    std::thread reader;
    {
        TraceOutput trace(pipe.writeEnd());
        for (size_t i = 0; i < fit + 3; ++i) {
            trace.Record(peer, '<', frame.data(), frame.size());
            trace.Flush();  // takes nothing: the pipe is full
        }
        EXPECT_EQ(trace.dropped(), 3u);
        // A line shorter than what is left below the bound still fits.
        const std::string small(1, '\x01');
        const size_t left = TraceOutput::kMaxBuffered - fit * line;
        ASSERT_GE(left, peer.size() + 3 + 2 + 1);
        trace.Record(peer, '>', small.data(), small.size());
        EXPECT_EQ(trace.dropped(), 3u);
        reader = std::thread([&] { written = pipe.ReadAll(); });
        trace.Drain(10000);
        EXPECT_EQ(trace.dropped(), 3u);
        pipe.CloseWriteEnd();
    }  // the trace's own descriptor closes with it: the reader meets the end of file
    reader.join();
    ASSERT_GE(written.size(), prefill);
    const std::string traced = written.substr(prefill);
    EXPECT_LE(traced.size(), TraceOutput::kMaxBuffered);
    EXPECT_EQ(traced.size(), fit * line + peer.size() + 3 + 2 + 1);
    EXPECT_EQ(Lines(traced), fit + 1);
}

// Started with standard input closed, the trace's own descriptor is 0: that is a descriptor like
// any other, not a failure to open one, so the output is still its own non-blocking description
// (it takes as much as the pipe has room for, not one PIPE_BUF at a time) and is closed with it.
TEST(TraceOutputDescriptor, ZeroIsADescriptorOfItsOwn) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    const int savedInput = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    close(STDIN_FILENO);
    long taken = 0;
    bool zeroTaken = false;
    {
        NonBlockingOutput output(pipe.writeEnd());
        zeroTaken = fcntl(STDIN_FILENO, F_GETFD) != -1;
        const std::string bytes(4 * PIPE_BUF, 'x');
        taken = output.Write(bytes.data(), bytes.size());
    }
    const bool zeroClosed = fcntl(STDIN_FILENO, F_GETFD) == -1;
    if (!zeroClosed) close(STDIN_FILENO);
    if (savedInput >= 0) {
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
    }
    ASSERT_TRUE(zeroTaken) << "the output's own descriptor was not 0; the test shows nothing";
    EXPECT_EQ(taken, 4 * PIPE_BUF);
    EXPECT_TRUE(zeroClosed) << "the output's own descriptor 0 was left open";
}

}  // namespace
