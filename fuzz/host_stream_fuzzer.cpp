// libFuzzer target: quorvel-host's own connection handling. One event loop, as with --threads 1,
// serves one client in this process over a socket pair, through the plug-in exchange and the
// built plug-in, exactly as the server does; the input is a script of what the client does, and
// the loop is stepped one wake-up at a time (EventLoop::RunOnce), so a run is deterministic.
//
// The client builds a request stream, sends it in pieces of any size, gives the loop turns,
// reads the replies in pieces of any size, and may half-close or vanish. After every step the
// loop is compared with a model that cuts the same stream into frames by its own reading of the
// MBAP length and answers each complete frame through the protocol core over tables of its own
// (the plug-in's answer to that frame, by another path, unanswered where the plug-in sends
// nothing: 11 bytes or fewer, another unit, a broadcast). A failed check aborts, so the fuzzer
// reports the input. What must hold:
//  - nothing is handed to the plug-in before it has fully arrived, and the frames are the
//    model's: the replies the client reads are the model's replies, in order, byte for byte;
//  - every reply is produced once and lost nowhere: the replies read, those waiting in the
//    client's socket and those the loop holds add up to exactly the replies of the frames the
//    loop has handed over, whose counts (requests, replies, exceptions) are the model's;
//  - nothing is held past the limits: of requests, at most a partial frame and one receive; of
//    replies, at most --max-output, what the socket was estimated to take, and one reply;
//  - once the client stops sending, every complete frame is answered and nothing but a partial
//    frame stays read; the loop never closes a client that has not half-closed, closes one that
//    has once it has been sent everything it is owed, and drops one that vanished at once.
// After each input the stand-in for Qt Core audits its blocks as the test listener does after
// each test; any fault it found aborts.
//
// Beside the client, newcomers connect through admission at a cap of four connections (with
// bit 6, at most two from the newcomers' address): each newcomer is admitted as the acceptor
// admits it and handed to the loop in a step of its own, so the connections on probation can be
// answered or closed in between, as another thread's handoff may find them. A model of admission
// predicts each verdict, which connection a newcomer displaces (the oldest on probation, the
// client too while none of its requests has been answered), and each newcomer refused on
// arrival; the loop's counts and admission's must match it after every step.
//
// Input: one byte of settings, then a sequence of steps, each starting with one byte.
//   settings bits 0-1: --max-output 1024, 4096, 16384 or 65536 bytes
//            bits 2-3: the server socket's send buffer: the system's, 4, 16 or 64 KiB
//            bits 4-5: the client socket's send buffer, the same
//            bit 6:    --max-per-address 2 for the newcomers' address
//   step 0: raw bytes      [0][n][n bytes], appended to the stream
//   step 1: a frame        [1][transaction 2][unit][function][n][n data bytes], its MBAP length
//                          set to match
//   step 2: repeat         [2][k]: the last frame of step 1 again, 4 (k + 1) times
//   step 3: send           [3][n high][n low]: the client sends up to n bytes of its stream not
//                          yet sent (0: all it can), then the loop takes one turn
//   step 4: turns          [4][k]: the loop takes 1 + k % 4 turns
//   step 5: read           [5][n high][n low]: the client reads up to n reply bytes (0: all)
//   step 6: half-close     the client shuts its sending side; the rest of its stream is never sent
//   step 7: vanish         the client closes its socket; the script ends
//   step 8: a newcomer     admitted (or refused) as the acceptor does, not yet handed over
//   step 9: its handoff    the newcomer admitted reaches the loop
//   step 10: answered      [10][k]: newcomer k % live sends a request and reads its reply
//   step 11: gone          [11][k]: newcomer k % live closes its socket
// At the end the client sends the rest of its stream, reads until the loop settles, half-closes
// and reads until the loop closes.
//
// This file is the input's script; host_stream_run.* the run it drives, host_stream_replies.* and
// host_stream_admission.* the models, host_stream_checks.cpp what must hold after each step, and
// host_stream_setup.* the plug-in and settings every input shares.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/qt_standin/standin_hooks.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/host_stream_run.h"
#include "fuzz/host_stream_setup.h"

namespace {

using host_stream::Run;

size_t Be16(const uint8_t *p) { return static_cast<size_t>(p[0]) << 8 | p[1]; }

void Script(Run &run, const uint8_t *input, size_t size) {
    std::string lastFrame;
    size_t at = 0;
    while (at < size) {
        const uint8_t step = input[at++];
        const size_t left = size - at;
        switch (step & 15) {
            case 0: {
                if (left < 1) return;
                const size_t n = std::min<size_t>(input[at], left - 1);
                run.Append(reinterpret_cast<const char *>(input + at + 1), n);
                at += 1 + n;
                break;
            }
            case 1: {
                if (left < 5) return;
                const size_t n = std::min<size_t>(input[at + 4], left - 5);
                lastFrame.assign(8 + n, '\0');
                lastFrame[0] = static_cast<char>(input[at]);
                lastFrame[1] = static_cast<char>(input[at + 1]);
                lastFrame[4] = static_cast<char>((n + 2) >> 8);
                lastFrame[5] = static_cast<char>((n + 2) & 0xFF);
                lastFrame[6] = static_cast<char>(input[at + 2]);
                lastFrame[7] = static_cast<char>(input[at + 3]);
                std::memcpy(&lastFrame[8], input + at + 5, n);
                run.AppendFrame(lastFrame);
                at += 5 + n;
                break;
            }
            case 2: {
                if (left < 1) return;
                for (size_t i = 0; i < 4 * (input[at] + 1u); ++i) run.AppendFrame(lastFrame);
                at += 1;
                break;
            }
            case 3:
                if (left < 2) return;
                run.Send(Be16(input + at));
                run.Turn();
                at += 2;
                break;
            case 4:
                if (left < 1) return;
                for (int i = 0; i < 1 + input[at] % 4; ++i) run.Turn();
                at += 1;
                break;
            case 5:
                if (left < 2) return;
                run.Read(Be16(input + at));
                at += 2;
                break;
            case 6:
                run.HalfClose();
                run.Turn();
                break;
            case 7:
                run.Vanish();
                return;
            case 8:
                run.NewcomerArrives();
                break;
            case 9:
                run.Handoff();
                break;
            case 10:
                if (left < 1) return;
                run.NewcomerAnswered(input[at++]);
                break;
            case 11:
                if (left < 1) return;
                run.NewcomerGone(input[at++]);
                break;
            default:  // 12 to 15: nothing
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0) return 0;
    host_stream::Fixture &fixture =
        host_stream::Shared();  // loaded and set up before the first input's audit begins
    QuorvelStandInBeginTest();
    {
        Run run(fixture, input[0]);
        Script(run, input + 1, size - 1);
        run.Finish();
    }
    AuditStandIn();
    return 0;
}
