// libFuzzer target: drives the plug-in's exports as a host would, with frames, station numbers
// and table pointers drawn from the input, and checks after every call what must always hold.
// After each input the stand-in for Qt Core audits its blocks, as the tests' listener does after
// each test (common/qt_standin/standin_hooks.h lists what it catches). A failed check or a fault
// the stand-in found aborts, so the fuzzer reports the input.
//
// Input: a sequence of operations, each starting with one byte.
//   op 0: raw frame      [0x?0][length high][length low][length bytes]
//   op 1: framed request [0x?1][transaction 2][unit][function][n][n data bytes], MBAP length set
//         to match, so the handlers see many frames the header check accepts
//   op 2: station number [0x?2][index into kStations]
//   op 3: tables         [0x?3][bit 0: no bit table, bit 1: no register table]
//   bit 4 of an op 0/1 byte: skip ComCommunication afterwards, so the next frame meets a busy
//   plug-in and must be refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "plugin/exports.h"
#include "common/qt4_host_side/qt4_host_side.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

const int kStations[] = {1, 0, 5, 255, 300, -1, 0x101, 247};

struct State {
    std::vector<quint8> bits = std::vector<quint8>(kTableEntries);
    std::vector<quint16> registers = std::vector<quint16>(kTableEntries);
    std::vector<quint8> bitsModel = std::vector<quint8>(kTableEntries);
    std::vector<quint16> registersModel = std::vector<quint16>(kTableEntries);
    ComInfo info{};
    bool busy = false;
    // The accepted request whose reply the host has not fetched yet, with the settings it met.
    struct Request {
        std::string frame;
        int station = 1;
        bool bitTable = true, registerTable = true;
    } pending;
    bool bitTable = true, registerTable = true;
};

int Be16(const char *p) { return (static_cast<quint8>(p[0]) << 8) | static_cast<quint8>(p[1]); }

bool Supported(int fc) { return (fc >= 1 && fc <= 6) || fc == 15 || fc == 16; }

void CheckTablesMatchModel(const State &s) {
    CHECK(std::memcmp(s.bits.data(), s.bitsModel.data(), kTableEntries) == 0);
    CHECK(std::memcmp(s.registers.data(), s.registersModel.data(), kTableEntries * 2) == 0);
}

// A normal reply to a read must carry exactly what the model holds.
void CheckReadReply(const State &s, const char *req, const char *rep, int size) {
    const int fc = static_cast<quint8>(req[7]);
    const int start = Be16(req + 8), quantity = Be16(req + 10);
    const bool bitsRead = fc == 1 || fc == 2;
    const int byteCount = bitsRead ? (quantity + 7) / 8 : 2 * quantity;
    CHECK(bitsRead ? quantity <= 2040 : quantity <= 127);
    CHECK(start + quantity <= kTableEntries);
    CHECK(size == 9 + byteCount);
    CHECK(static_cast<quint8>(rep[8]) == byteCount);
    for (int i = 0; i < byteCount; ++i) {
        int expected = 0;
        if (bitsRead) {
            for (int b = 0; b < 8 && 8 * i + b < quantity; ++b)
                expected |= (s.bitsModel[start + 8 * i + b] & 1) << b;
        } else {
            const int value = s.registersModel[start + i / 2];
            expected = i % 2 ? value & 0xFF : value >> 8;
        }
        CHECK(static_cast<quint8>(rep[9 + i]) == expected);
    }
}

// Applies an acknowledged write to the model; the tables must then match it exactly, so any
// entry written outside the request's range shows.
void ApplyWrite(State &s, const char *req, int size) {
    const int fc = static_cast<quint8>(req[7]);
    const int address = Be16(req + 8), value = Be16(req + 10);
    if (fc == 5) {
        CHECK(value == 0xFF00 || value == 0);
        s.bitsModel[address] = value ? 1 : 0;
    } else if (fc == 6) {
        CHECK(address != 0xFFFF);
        s.registersModel[address] = static_cast<quint16>(value);
    } else if (fc == 15) {
        const int n = static_cast<quint8>(req[12]);
        CHECK(size >= 13 + n && (value + 7) / 8 <= n && address + value <= kTableEntries);
        for (int i = 0; i < value; ++i)
            s.bitsModel[address + i] = (static_cast<quint8>(req[13 + i / 8]) >> (i % 8)) & 1;
    } else {
        const int n = static_cast<quint8>(req[12]);
        CHECK(size >= 13 + n && 2 * value <= n && address + value <= kTableEntries);
        for (int i = 0; i < value; ++i)
            s.registersModel[address + i] = static_cast<quint16>(Be16(req + 13 + 2 * i));
    }
}

// Everything that must hold of the reply to an accepted request, and of the tables after it.
void CheckReply(State &s, const State::Request &request, const ComPacket *reply) {
    const char *data = request.frame.data();
    const int size = static_cast<int>(request.frame.size());
    const int station = request.station;
    const int unit = static_cast<quint8>(data[6]);
    const bool lengthOk = Be16(data + 4) + 6 == size;
    if (lengthOk && unit != station) {  // broadcast: not executed, nothing to send
        CHECK(reply == nullptr);
        CheckTablesMatchModel(s);
        return;
    }
    CHECK(reply != nullptr);
    CHECK(ComCommunication() == reply);  // fetched twice: the same record
    const char *rep = reply->frame.Bytes();
    const int replySize = reply->frame.Size();
    CHECK(reply->byteCount == replySize && rep[replySize] == '\0');
    CHECK(reply->hostString44.IsSharedEmpty() && reply->hostString48.IsSharedEmpty() &&
          reply->hostBytes76.d == &QByteArray::shared_null);
    CHECK(replySize >= 9);
    CHECK(std::memcmp(rep, data, 2) == 0);  // the transaction identifier
    const int fc = static_cast<quint8>(data[7]);
    if (replySize == 9 && static_cast<quint8>(rep[7]) == static_cast<quint8>(fc + 0x80)) {
        const int code = rep[8];
        CHECK(code == 1 || code == 2 || code == 3 || code == 8);
        CHECK((code == 8) == !lengthOk);
        CHECK(code == 8 || (code == 1) == !Supported(fc));
        CHECK(rep[2] == 0 && rep[3] == 0 && Be16(rep + 4) == 3);
        CHECK(static_cast<quint8>(rep[6]) == (station & 0xFF));
        CheckTablesMatchModel(s);  // a refused request changes nothing
        return;
    }
    CHECK(lengthOk && Supported(fc));
    CHECK(Be16(rep + 4) == replySize - 6);
    CHECK(std::memcmp(rep, data, 4) == 0 && rep[6] == data[6] && rep[7] == data[7]);
    const bool bitTable = fc == 1 || fc == 2 || fc == 5 || fc == 15;
    CHECK(bitTable ? request.bitTable : request.registerTable);  // a missing table is never served
    if (fc <= 4) {
        CheckReadReply(s, data, rep, replySize);
    } else {
        CHECK(replySize == 12 && std::memcmp(rep + 6, data + 6, 6) == 0);
        ApplyWrite(s, data, size);
    }
    CheckTablesMatchModel(s);  // reads change nothing, writes exactly their range
}

// Hands one frame over as the host does. Without fetch the reply stays unfetched, so the next
// frame meets a busy plug-in; its reply is checked when the host fetches it.
void Offer(State &s, const std::string &copy, bool fetch) {
    qt4::ByteArray frame;  // as the host's Qt holds it
    CHECK(qt4::Assign(frame, copy.data(), static_cast<int>(copy.size())));
    const char *data = frame.Bytes();
    const int accepted = DataCom(&frame);
    // The host's frame is untouched.
    CHECK(frame.Bytes() == data && std::string(data, frame.Size()) == copy && frame.d->ref == 1);
    if (s.busy) {
        CHECK(accepted == 0);  // refused while the previous reply waits
        const ComPacket *reply = ComCommunication();
        s.busy = false;
        CheckReply(s, s.pending, reply);
        return;
    }
    const int size = frame.Size();
    const int unit = size > 6 ? static_cast<quint8>(data[6]) : -1;
    const bool lengthOk = size >= 12 && Be16(data + 4) + 6 == size;
    const bool expectAccept =
        size >= 12 && (!lengthOk || unit == s.info.stationNumber || unit == 0);
    CHECK(accepted == (expectAccept ? 1 : 0));
    if (!accepted) {
        CheckTablesMatchModel(s);
        return;
    }
    s.busy = true;
    s.pending.frame = copy;
    s.pending.station = s.info.stationNumber;
    s.pending.bitTable = s.bitTable;
    s.pending.registerTable = s.registerTable;
    if (!fetch) return;
    const ComPacket *reply = ComCommunication();
    s.busy = false;
    CheckReply(s, s.pending, reply);
}

void Reset(State &s) {
    s.info = ComInfo{};
    s.info.stationNumber = 1;
    SetComInfo(&s.info);
    FlashLocalRegister(s.bits.data(), s.registers.data(), kTableEntries);
    // A broadcast empties the reply queue; fetching it clears the busy flag.
    ComCommunication();
    const char broadcast[] = {0, 0, 0, 0, 0, 6, 0, 3, 0, 0, 0, 1};
    const qt4::BorrowedBytes frame(broadcast, sizeof broadcast);
    DataCom(frame.Array());
    CHECK(ComCommunication() == nullptr);
    s.busy = false;
    s.bitTable = s.registerTable = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static State *state = nullptr;
    static std::vector<quint8> initialBits(kTableEntries);
    static std::vector<quint16> initialRegisters(kTableEntries);
    if (state == nullptr) {
        state = new State;
        for (int a = 0; a < kTableEntries; ++a) {
            initialBits[a] = static_cast<quint8>(a * 7 % 5);  // 0..4: some entries not 0 or 1
            initialRegisters[a] = static_cast<quint16>(a * 40503u);
        }
        // The plug-in makes its reply record at its first SetComInfo, before the first audit
        // begins: the record lives for the whole run, not for one input.
        Reset(*state);
    }
    QuorvelStandInBeginTest();
    // Every input starts from the same tables and a plug-in with nothing queued.
    State &s = *state;
    s.bits = s.bitsModel = initialBits;
    s.registers = s.registersModel = initialRegisters;
    Reset(s);

    size_t at = 0;
    while (at < size) {
        const uint8_t op = input[at++];
        const bool fetch = (op & 0x10) == 0;
        switch (op & 0x03) {
            case 0: {
                if (size - at < 2) {
                    at = size;
                    break;
                }
                const size_t length =
                    std::min<size_t>((input[at] << 8 | input[at + 1]), size - at - 2);
                at += 2;
                const std::string frame(reinterpret_cast<const char *>(input + at), length);
                at += length;
                Offer(s, frame, fetch);
                break;
            }
            case 1: {
                if (size - at < 5) {
                    at = size;
                    break;
                }
                const size_t n = std::min<size_t>(input[at + 4], size - at - 5);
                std::string frame(8 + n, '\0');
                char *out = &frame[0];
                out[0] = static_cast<char>(input[at]);
                out[1] = static_cast<char>(input[at + 1]);
                out[4] = static_cast<char>((n + 2) >> 8);
                out[5] = static_cast<char>((n + 2) & 0xFF);
                out[6] = static_cast<char>(input[at + 2]);
                out[7] = static_cast<char>(input[at + 3]);
                std::memcpy(out + 8, input + at + 5, n);
                at += 5 + n;
                Offer(s, frame, fetch);
                break;
            }
            case 2:
                if (at >= size) break;
                s.info.stationNumber =
                    kStations[input[at++] % (sizeof kStations / sizeof kStations[0])];
                break;
            case 3: {
                if (at >= size) break;
                const uint8_t which = input[at++];
                s.bitTable = (which & 1) == 0;
                s.registerTable = (which & 2) == 0;
                FlashLocalRegister(s.bitTable ? s.bits.data() : nullptr,
                                   s.registerTable ? s.registers.data() : nullptr, kTableEntries);
                break;
            }
        }
    }
    if (s.busy) {
        const ComPacket *reply = ComCommunication();
        s.busy = false;
        CheckReply(s, s.pending, reply);
    }
    AuditStandIn();
    return 0;
}
