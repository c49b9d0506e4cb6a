// A Modbus TCP proxy on loopback that stands in for an integrator's host with one fault: it sits
// between a client and quorvel-host and spoils the traffic as a host that frames, forwards,
// writes or answers wrongly would. It records every byte each client sent and was sent, so that
// a test can hold the requests to what the client promises. Its own thread; it stops when
// destroyed.
#ifndef QUORVEL_TESTS_FAULT_PROXY_H
#define QUORVEL_TESTS_FAULT_PROXY_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class HostFault {
    None,
    // Takes each TCP segment as a frame: a segment holding exactly one frame is served; a
    // shorter one (11 bytes or fewer) is ignored, any other gets the plug-in's exception 8, as
    // Quorvel answers a frame whose length field disagrees with its size.
    FramePerSegment,
    // Frames by the length field but hands over only the first frame of what one read brought.
    DropSecondFrame,
    // Sends at most 260 bytes of a reply, the Modbus TCP limit.
    TruncateLongReplies,
    // Rewrites every unit identifier to the station number, so every unit is answered.
    AnswerEveryUnit,
    // Rewrites a broadcast's unit identifier 0 to the station number, so it is answered.
    AnswerBroadcasts,
    // Serves nothing more on a connection after a frame that gets no reply.
    StallAfterUnanswered,
    // Refuses every code 15 (RefuseCoilWrites) or code 16 (RefuseRegisterWrites) with exception 4,
    // unwritten, as a host whose table is read-only.
    RefuseCoilWrites,
    RefuseRegisterWrites,
    // Acknowledges a code 6 without handing it over, so nothing is written.
    AcknowledgeCode6Unwritten,
    // Hands over a code 15 of several coils as a write of its first coil alone, and acknowledges
    // the whole.
    WriteFirstCoilOnly,
    // Hands over a code 16 of several registers without its last, and acknowledges the whole.
    DropLastRegister,
    // With two connections open, sends each one's replies to the other.
    CrossRepliesOfTwo,
    // Answers a read of 127 registers with exception code 0.
    ExceptionZeroTo127Registers,
    // Holds back every 40th one-register read of a connection for kHeldMs, so that a few replies
    // of many come late.
    SlowFewReplies,
};

// How long SlowFewReplies holds back a read.
const int kHeldMs = 60;

// What one client connection carried through the proxy, in the order it was accepted.
struct Recorded {
    std::string sent;      // by the client
    std::string received;  // by the client, as the proxy passed it on
};

class FaultProxy {
  public:
    // Listens on a free loopback port, forwarding to 127.0.0.1:targetPort.
    FaultProxy(HostFault fault, int targetPort, uint8_t station);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    int port() const { return port_; }
    // Every connection so far, in the order accepted.
    std::vector<Recorded> Recording() const;

  private:
    void Run();
    void Record(size_t connection, bool sent, const std::string &bytes);

    HostFault fault_;
    int targetPort_;
    uint8_t station_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex recordingLock_;
    std::vector<Recorded> recording_;
    std::thread thread_;
};

#endif  // QUORVEL_TESTS_FAULT_PROXY_H
