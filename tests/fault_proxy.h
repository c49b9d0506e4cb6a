// A Modbus TCP proxy on loopback that stands in for an integrator's host with one fault: it sits
// between a client and quorvel-host and spoils the traffic as a host that frames, forwards or
// answers wrongly would. Its own thread; it stops when destroyed.
#ifndef QUORVEL_TESTS_FAULT_PROXY_H
#define QUORVEL_TESTS_FAULT_PROXY_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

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
};

class FaultProxy {
  public:
    // Listens on a free loopback port, forwarding to 127.0.0.1:targetPort.
    FaultProxy(HostFault fault, int targetPort, uint8_t station);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    int port() const { return port_; }

  private:
    void Run();

    HostFault fault_;
    int targetPort_;
    uint8_t station_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif  // QUORVEL_TESTS_FAULT_PROXY_H
