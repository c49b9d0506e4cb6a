#include "checks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/wire/mbap_framing.h"
#include "connection.h"
#include "frames.h"
#include "modbus/protocol.h"

namespace probe {

namespace {

namespace fc = modbus::FunctionCode;

// What the plain reads ask for: a couple of bytes' worth of bits, a few registers.
const uint16_t kBitsRead = 16;
const uint16_t kRegistersRead = 8;
// Quorvel's largest reads and the standard's, whose replies straddle the 260-byte frame limit.
const uint16_t kStandardMaxRegisters = 125;
const uint16_t kMaxRegisters = static_cast<uint16_t>(modbus::kMaxReadRegisters);
const uint16_t kMaxBits = static_cast<uint16_t>(modbus::kMaxReadBits);
// A user-defined function code (65): no server is required to implement it.
const uint8_t kUnknownFunction = 0x41;
const int kPipelineDepth = 16;
const int kRoundTrips = 200;
// Tries before the tables check takes differing values for differing tables, not for process
// data that changed between two reads.
const int kTableTries = 3;
// A value other than FF00 or 0000 for code 5, which Quorvel refuses without writing.
const uint16_t kBadCoilValue = 0x1234;
const uint16_t kRegisterFlip = 0xA5A5;

const char kAdviseStation[] =
    "give --station the station number the host gives Quorvel (ComInfo's station number), or set "
    "that to the unit identifier the clients use; Quorvel answers no other. Check too that the "
    "host "
    "hands every received frame to DataCom and sends the record ComCommunication returns";
const char kAdviseNotQuorvel[] =
    "Quorvel answers this request otherwise: check that the host loads this release's Quorvel "
    "(a server that keeps to the standard's limits or has a device map is another one), and that "
    "it handed over both 65536-entry tables (FlashLocalRegister) before serving";
const char kAdviseMalformed[] =
    "send the reply record's frame exactly as it is, byteCount bytes, and nothing else; keep this "
    "output and report it with the host's name and Quorvel's version";
const char kAdviseUnsent[] =
    "whenever DataCom returns 1, call ComCommunication and send its record's frame, an exception "
    "reply too";
const char kAdviseTables[] =
    "Quorvel reads codes 1 and 2 from the one bit table and codes 3 and 4 from the one register "
    "table the host hands over: another server, or a mapping in the host, answered. If the "
    "process data changes this fast, give --address where it holds still";
const char kAdviseOtherUnit[] =
    "the host answers for a unit identifier other than the station: hand each frame to DataCom "
    "unchanged (do not rewrite the unit identifier) and send only what ComCommunication returns; "
    "clients that address other units must be given the station number instead";
const char kAdviseBroadcast[] =
    "the host replied to a broadcast (unit identifier 0): when ComCommunication returns null "
    "there is nothing to send, so send nothing (a host that resends its last reply hands one "
    "client's data to another)";
const char kAdviseShortFrame[] =
    "the host replied to a frame of 11 bytes or fewer, which Quorvel ignores: send a reply only "
    "when DataCom returned 1 and ComCommunication a record";
const char kAdviseStalled[] =
    "the host stops serving a connection after a frame that gets no reply: when DataCom returns 0 "
    "or ComCommunication null, send nothing and go on reading and handing over the next frames "
    "(else every client waits out its timeout after one stray frame)";
const char kAdviseSegmentFraming[] =
    "the host takes each TCP segment as a frame: cut the byte stream into frames by the MBAP "
    "length field (6 + the length, gathering a frame over as many reads as it takes), and hand "
    "each whole frame to DataCom; Quorvel answers a frame whose length field disagrees with its "
    "size with exception 8";
const char kAdviseEarlyReply[] =
    "the server answered before every byte that the MBAP length field counts had arrived: it "
    "cuts frames by segment or by the function code, not by the length field; the host must "
    "gather each frame to 6 + its length field and hand it whole to DataCom";
const char kAdvisePipeline[] =
    "hand every complete frame of the received bytes to DataCom, one at a time, fetching each "
    "reply with ComCommunication before the next frame (until then DataCom refuses with 0), and "
    "send the replies in request order: a host that takes one frame per read loses pipelined "
    "requests";
const char kAdviseLong[] =
    "send the whole reply record (up to 264 bytes: Quorvel serves 126 and 127 registers and up to "
    "2040 bits, past Modbus TCP's 260-byte frame) in one piece, with a buffer of at least 264 "
    "bytes; or keep every client to the standard's 125 registers and 2000 bits";
const char kAdviseConnections[] =
    "keep each connection's frames and replies apart: send each reply on the connection its "
    "request came from, in that connection's order";
const char kAdviseWrites[] =
    "Quorvel writes into the host's tables in place and acknowledges: check that the host hands "
    "over the very tables it serves from and does not overwrite that range itself";
const char kAdviseRestore[] =
    "the probe could not put back the values it found: set them by hand to those shown";
const char kAdviseRoundTrip[] =
    "the host stopped answering plain sequential reads: see the other failures, and the host's "
    "own log";

struct Outcome {
    Status status = Status::Ok;
    std::string detail;
    std::string advice;
    std::vector<Figure> figures;
};

Outcome Ok(const std::string &detail) { return {Status::Ok, detail, "", {}}; }
Outcome Fail(const std::string &detail, const std::string &advice) {
    return {Status::Fail, detail, advice, {}};
}

// What the checks share: the options, the transaction identifiers, bounded waits.
class Session {
  public:
    explicit Session(const Options &options) : options_(options) {}

    const Options &options() const { return options_; }
    uint8_t unit() const { return static_cast<uint8_t>(options_.station); }
    uint16_t Next() { return ++transaction_; }
    bool silent = false;  // the station answered no read: the rest cannot be judged

    bool Open(Connection &c, std::string *problem) {
        return c.Open(options_.host, options_.port, options_.timeoutMs, problem);
    }

    // The next frame: "" when one came, else what happened instead.
    std::string Await(Connection &c, std::string *reply) {
        const Received got = c.ReceiveFrame(options_.timeoutMs, reply);
        if (got == Received::Frame) return "";
        std::string what = got == Received::Closed ? "the connection closed" : "no reply";
        if (reply->size() >= mbap::kHeaderSize) {
            const size_t whole = mbap::FrameSize(reply->data(), reply->size());
            what = "only " + std::to_string(reply->size()) + " of its " + std::to_string(whole) +
                   " bytes arrived" +
                   (got == Received::Closed ? " before the connection closed" : "");
        } else if (!reply->empty()) {
            what += " (after " + std::to_string(reply->size()) + " bytes)";
        }
        return what + " within " + std::to_string(options_.timeoutMs) + " ms";
    }

    std::string Ask(Connection &c, const std::string &request, std::string *reply) {
        if (!c.Send(request)) return "the request could not be sent: the connection closed";
        return Await(c, reply);
    }

    // Half the reply timeout of silence; false with what came instead in *reply.
    bool Quiet(Connection &c, std::string *reply) {
        return c.ReceiveFrame(std::max(options_.timeoutMs / 2, 50), reply) == Received::Timeout &&
               reply->empty();
    }

    // The requested address, moved down as far as count entries need to end by 0xFFFF.
    uint16_t AddressFor(uint32_t count) const {
        const uint32_t last = static_cast<uint32_t>(modbus::kLastAddress) + 1 - count;
        return static_cast<uint16_t>(std::min<uint32_t>(options_.address, last));
    }

    std::string Read(uint8_t function, uint16_t quantity) {
        return TwoFieldRequest(Next(), unit(), function, AddressFor(quantity), quantity);
    }

  private:
    const Options &options_;
    uint16_t transaction_ = 0;
};

std::string At(uint16_t address) { return "at address " + std::to_string(address); }

// A fault in a reply's contents: a refusal where Quorvel serves, or a reply not as it builds it.
Outcome ReplyFault(const std::string &what, const std::string &request, const std::string &reply,
                   const std::string &fault) {
    return Fail(what + ": " + fault,
                ExceptionOf(request, reply) >= 0 ? kAdviseNotQuorvel : kAdviseMalformed);
}

// A read's reply, judged: true with the reply, or false with the outcome of the failure. The
// request is sent first unless it has been already (alreadySent).
bool ReadOk(Session &s, Connection &c, const std::string &request, const std::string &what,
            const std::string &noReplyAdvice, std::string *reply, Outcome *failure,
            bool alreadySent = false) {
    const std::string problem = alreadySent ? s.Await(c, reply) : s.Ask(c, request, reply);
    if (!problem.empty()) {
        *failure = Fail(what + ": " + problem, noReplyAdvice);
        return false;
    }
    const std::string fault = ReadReplyFault(request, *reply);
    if (!fault.empty()) {
        *failure = ReplyFault(what, request, *reply, fault);
        return false;
    }
    return true;
}

// Sends a request that must get this exception: "" when it does, else what came instead
// (*unanswered set when nothing did).
std::string ExceptionFault(Session &s, Connection &c, const std::string &request, int exception,
                           bool *unanswered) {
    std::string reply;
    const std::string problem = s.Ask(c, request, &reply);
    *unanswered = !problem.empty();
    if (*unanswered) return problem;
    if (ExceptionOf(request, reply) == exception && TransactionOf(reply) == TransactionOf(request))
        return "";
    return "got " + Hex(reply) + ", wanted exception " + std::to_string(exception);
}

std::string CodeName(uint8_t function) { return "code " + std::to_string(function); }

Outcome StationAnswers(Session &s) {
    Connection c;
    std::string problem, reply;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    const uint8_t reads[] = {fc::ReadCoils, fc::ReadDiscreteInputs, fc::ReadHoldingRegisters,
                             fc::ReadInputRegisters};
    int answered = 0;
    for (uint8_t function : reads) {
        const uint16_t quantity = function <= fc::ReadDiscreteInputs ? kBitsRead : kRegistersRead;
        const std::string request = s.Read(function, quantity);
        Outcome failure;
        if (!ReadOk(s, c, request, CodeName(function) + " " + At(s.AddressFor(quantity)),
                    kAdviseStation, &reply, &failure)) {
            s.silent = answered == 0 && reply.empty();
            if (s.silent)
                failure.detail =
                    "unit " + std::to_string(s.unit()) + " answers no read: " + failure.detail;
            return failure;
        }
        ++answered;
    }
    return Ok("codes 1, 2, 3 and 4 " + At(s.options().address) +
              " answered, each reply well formed (identifiers, length field, byte count)");
}

Outcome OneTablePerKind(Session &s) {
    Connection c;
    std::string problem;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    struct Pair {
        uint8_t first, second;
        uint16_t quantity;
    };
    const Pair pairs[] = {{fc::ReadCoils, fc::ReadDiscreteInputs, kBitsRead},
                          {fc::ReadHoldingRegisters, fc::ReadInputRegisters, kRegistersRead}};
    for (const Pair &p : pairs) {
        std::string difference;
        for (int attempt = 0; attempt < kTableTries; ++attempt) {
            std::string first, second;
            Outcome failure;
            const std::string a = s.Read(p.first, p.quantity), b = s.Read(p.second, p.quantity);
            if (!ReadOk(s, c, a, CodeName(p.first), kAdviseStation, &first, &failure) ||
                !ReadOk(s, c, b, CodeName(p.second), kAdviseStation, &second, &failure))
                return failure;
            const size_t data = static_cast<size_t>(modbus::kReplyData);
            if (first.compare(data, std::string::npos, second, data, std::string::npos) == 0) {
                difference.clear();
                break;
            }
            difference = CodeName(p.first) + " read " + Hex(first.substr(data)) + ", " +
                         CodeName(p.second) + " " + Hex(second.substr(data));
        }
        if (!difference.empty())
            return Fail(difference + " " + At(s.AddressFor(p.quantity)) + ", " +
                            std::to_string(kTableTries) + " times",
                        kAdviseTables);
    }
    return Ok("codes 1 and 2 read the same bits, 3 and 4 the same registers");
}

Outcome ExceptionReplies(Session &s) {
    Connection c;
    std::string problem;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    struct Row {
        std::string what;
        std::string request;
        int exception;
    };
    const Row rows[] = {
        {"an unknown function code (0x41)",
         Frame(s.Next(), s.unit(), kUnknownFunction, Fields(0, 1)),
         modbus::ExceptionCode::IllegalFunction},
        {"a read of 2 registers at 0xFFFF, past the table",
         TwoFieldRequest(s.Next(), s.unit(), fc::ReadHoldingRegisters, modbus::kLastAddress, 2),
         modbus::ExceptionCode::IllegalDataAddress},
        {"a read of 128 registers, whose byte count overflows",
         s.Read(fc::ReadHoldingRegisters, kMaxRegisters + 1),
         modbus::ExceptionCode::IllegalDataValue},
        {"a read of 2041 bits, whose byte count overflows", s.Read(fc::ReadCoils, kMaxBits + 1),
         modbus::ExceptionCode::IllegalDataValue}};
    for (const Row &row : rows) {
        bool unanswered = false;
        problem = ExceptionFault(s, c, row.request, row.exception, &unanswered);
        if (!problem.empty())
            return Fail(row.what + ": " + problem, unanswered ? kAdviseUnsent : kAdviseNotQuorvel);
    }
    return Ok(
        "exception 1 for an unknown function code, 2 for a range past 0xFFFF, 3 for reads "
        "of 128 registers and 2041 bits");
}

Outcome UnansweredFrames(Session &s) {
    Connection c;
    std::string problem;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    // Another unit: the next one up, never 0 (a broadcast, its own row).
    const uint8_t other = static_cast<uint8_t>(s.unit() + 1 == 256 ? 1 : s.unit() + 1);
    struct Row {
        std::string what;
        std::string frame;
        const char *advice;
    };
    std::vector<Row> rows = {
        {"a read for unit " + std::to_string(other),
         TwoFieldRequest(s.Next(), other, fc::ReadHoldingRegisters, s.AddressFor(1), 1),
         kAdviseOtherUnit}};
    if (s.unit() != 0)
        rows.push_back({"a broadcast read (unit 0)",
                        TwoFieldRequest(s.Next(), 0, fc::ReadHoldingRegisters, s.AddressFor(1), 1),
                        kAdviseBroadcast});
    // The header, the function code and three bytes: a read one byte short.
    rows.push_back({"an 11-byte frame",
                    Frame(s.Next(), s.unit(), fc::ReadHoldingRegisters, Fields(0, 1).substr(0, 3)),
                    kAdviseShortFrame});
    for (const Row &row : rows) {
        std::string reply;
        if (!c.Send(row.frame)) return Fail(row.what + ": the connection closed", kAdviseStalled);
        if (!s.Quiet(c, &reply)) return Fail(row.what + " got a reply: " + Hex(reply), row.advice);
        const std::string next = s.Read(fc::ReadHoldingRegisters, 1);
        problem = s.Ask(c, next, &reply);
        if (!problem.empty())
            return Fail("after " + row.what + ", a read got " + problem, kAdviseStalled);
        if (TransactionOf(reply) == TransactionOf(row.frame))
            return Fail(row.what + " got a late reply: " + Hex(reply), row.advice);
        const std::string fault = ReadReplyFault(next, reply);
        if (!fault.empty()) return ReplyFault("after " + row.what + ", a read", next, reply, fault);
    }
    return Ok(std::string("no reply to another unit") + (s.unit() != 0 ? ", a broadcast" : "") +
              " or an 11-byte frame, and the connection served after each");
}

Outcome Framing(Session &s) {
    Connection c;
    std::string problem, reply;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    Outcome failure;
    // A read with one byte past its fields (counted by the length field, which Quorvel ignores),
    // sent as its first 12 bytes and then the last: a host that takes the first segment as a
    // frame hands over one whose length field disagrees with it.
    {
        const std::string request =
            Frame(s.Next(), s.unit(), fc::ReadHoldingRegisters, Fields(s.AddressFor(1), 1) + '\0');
        const size_t cut = static_cast<size_t>(modbus::kMinRequestSize);
        const std::string what = "a read split over two segments (12 bytes, then 1)";
        if (!c.Send(request.substr(0, cut)))
            return Fail(what + ": the connection closed", kAdviseSegmentFraming);
        if (!s.Quiet(c, &reply)) {
            const bool mismatch =
                ExceptionOf(request, reply) == modbus::ExceptionCode::LengthMismatch;
            return Fail(
                what + ": its first segment got " +
                    (mismatch ? "exception 8 (length field disagrees with the frame)" : "a reply") +
                    ": " + Hex(reply),
                mismatch ? kAdviseSegmentFraming : kAdviseEarlyReply);
        }
        c.Send(request.substr(cut));
        if (!ReadOk(s, c, request, what, kAdviseSegmentFraming, &reply, &failure, true))
            return failure;
    }
    // Two reads in one segment, of different sizes so that their replies cannot be mistaken.
    {
        const std::string first = s.Read(fc::ReadHoldingRegisters, 1);
        const std::string second = s.Read(fc::ReadHoldingRegisters, 2);
        const std::string what = "two reads in one segment";
        if (!c.Send(first + second)) return Fail(what + ": the connection closed", kAdvisePipeline);
        problem = s.Await(c, &reply);
        if (problem.empty() && ExceptionOf(first, reply) == modbus::ExceptionCode::LengthMismatch)
            return Fail(
                what + ": exception 8 (length field disagrees with the frame): " + Hex(reply),
                kAdviseSegmentFraming);
        if (!problem.empty()) return Fail(what + ", the first: " + problem, kAdvisePipeline);
        std::string fault = ReadReplyFault(first, reply);
        if (!fault.empty()) return ReplyFault(what + ", the first", first, reply, fault);
        problem = s.Await(c, &reply);
        if (!problem.empty()) return Fail(what + ", the second: " + problem, kAdvisePipeline);
        fault = ReadReplyFault(second, reply);
        if (!fault.empty()) return Fail(what + ", the second: " + fault, kAdvisePipeline);
    }
    // A pipeline: each request its own segment, none waiting for a reply.
    {
        std::vector<std::string> requests;
        for (int i = 0; i < kPipelineDepth; ++i) {
            requests.push_back(s.Read(fc::ReadHoldingRegisters, static_cast<uint16_t>(i + 1)));
            if (!c.Send(requests.back()))
                return Fail("a pipeline: the connection closed", kAdvisePipeline);
        }
        for (int i = 0; i < kPipelineDepth; ++i) {
            const std::string what = "a pipeline of " + std::to_string(kPipelineDepth) +
                                     " reads, reply " + std::to_string(i + 1);
            problem = s.Await(c, &reply);
            if (!problem.empty()) return Fail(what + ": " + problem, kAdvisePipeline);
            const std::string fault = ReadReplyFault(requests[static_cast<size_t>(i)], reply);
            if (!fault.empty()) return Fail(what + ": " + fault, kAdvisePipeline);
        }
    }
    return Ok("a read split over two segments, two in one segment and a pipeline of " +
              std::to_string(kPipelineDepth) + " each got every reply, in order");
}

Outcome LongReplies(Session &s) {
    Connection c;
    std::string problem;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    struct Row {
        uint8_t function;
        uint16_t quantity;
        const char *entries;
    };
    const Row rows[] = {{fc::ReadHoldingRegisters, kStandardMaxRegisters, "registers"},
                        {fc::ReadHoldingRegisters, kMaxRegisters, "registers"},
                        {fc::ReadCoils, kMaxBits, "bits"}};
    std::string seen;
    for (const Row &row : rows) {
        const std::string what = std::to_string(row.quantity) + " " + row.entries + " (" +
                                 std::to_string(ReadReplySize(row.function, row.quantity)) +
                                 " bytes)";
        std::string reply;
        Outcome failure;
        if (!ReadOk(s, c, s.Read(row.function, row.quantity), "the reply to " + what, kAdviseLong,
                    &reply, &failure))
            return failure;
        seen += (seen.empty() ? "" : ", ") + what;
    }
    return Ok(seen + ": each arrived whole");
}

Outcome TwoConnections(Session &s) {
    Connection a, b;
    std::string problem;
    if (!s.Open(a, &problem) || !s.Open(b, &problem)) return Fail(problem, kAdviseStation);
    // Each round puts a request on both connections before either reply is read; the sizes
    // differ, so a reply on the wrong connection shows.
    struct Round {
        uint8_t functionA, functionB;
        uint16_t quantityA, quantityB;
    };
    const Round rounds[] = {{fc::ReadHoldingRegisters, fc::ReadHoldingRegisters, 3, 5},
                            {fc::ReadCoils, fc::ReadInputRegisters, 9, 2}};
    for (const Round &r : rounds) {
        const std::string onA = s.Read(r.functionA, r.quantityA);
        const std::string onB = s.Read(r.functionB, r.quantityB);
        if (!a.Send(onA) || !b.Send(onB)) return Fail("a connection closed", kAdviseConnections);
        std::string reply;
        Outcome failure;
        if (!ReadOk(s, b, onB, "the second connection", kAdviseConnections, &reply, &failure,
                    true) ||
            !ReadOk(s, a, onA, "the first connection", kAdviseConnections, &reply, &failure,
                    true)) {
            if (failure.advice == kAdviseMalformed) failure.advice = kAdviseConnections;
            return failure;
        }
    }
    return Ok("two connections with requests outstanding at once, each got its own replies");
}

Outcome RoundTrip(Session &s) {
    Connection c;
    std::string problem, reply;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    std::vector<double> micros;
    for (int i = 0; i < kRoundTrips; ++i) {
        const std::string request = s.Read(fc::ReadHoldingRegisters, 1);
        const auto start = std::chrono::steady_clock::now();
        Outcome failure;
        if (!ReadOk(s, c, request, "read " + std::to_string(i + 1), kAdviseRoundTrip, &reply,
                    &failure))
            return failure;
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[micros.size() * 99 / 100];
    char text[160];
    std::snprintf(text, sizeof text,
                  "median %.3f ms, 99th percentile %.3f ms over %d sequential reads of one "
                  "register (reported, not judged)",
                  median / 1000, p99 / 1000, kRoundTrips);
    Outcome outcome = Ok(text);
    outcome.figures = {{"median_ms", median / 1000}, {"p99_ms", p99 / 1000}};
    return outcome;
}

// One range set aside for writing: codes 5 and 15 (coils) or 6 and 16 (registers), each read
// back, the refused coil value under coils, then the values found put back and read again.
Result Writes(Session &s, const WriteArea &area) {
    Result result;
    const std::string range = std::string(area.coils ? "coils " : "registers ") +
                              std::to_string(area.address) + " to " +
                              std::to_string(area.address + area.count - 1);
    result.name = "writes: " + range;
    const bool holdsLast = area.address + area.count - 1u == modbus::kLastAddress;
    result.reliesOn = area.coils  ? "a coil value other than FF00/0000 gets exception 3, unwritten"
                      : holdsLast ? "code 6 at 0xFFFF gets exception 2, unwritten"
                                  : "";
    auto fail = [&](const std::string &detail, const std::string &advice) {
        result.status = Status::Fail;
        result.detail = detail;
        result.advice = advice;
        return result;
    };
    Connection c;
    std::string problem, reply;
    if (!s.Open(c, &problem)) return fail(problem, kAdviseStation);
    const uint8_t readCode = area.coils ? fc::ReadCoils : fc::ReadHoldingRegisters;
    // Reads the range: false with the failure filled in.
    auto readRange = [&](std::vector<bool> *bits, std::vector<uint16_t> *registers,
                         Outcome *failure) {
        const std::string request =
            TwoFieldRequest(s.Next(), s.unit(), readCode, area.address, area.count);
        if (!ReadOk(s, c, request, "reading " + range, kAdviseStation, &reply, failure))
            return false;
        *bits = BitsOf(reply, area.count);
        *registers = RegistersOf(reply);
        return true;
    };
    auto acknowledged = [&](const std::string &request, const std::string &what, Outcome *failure) {
        problem = s.Ask(c, request, &reply);
        if (!problem.empty()) {
            *failure = Fail(what + ": " + problem, kAdviseUnsent);
            return false;
        }
        const std::string fault = WriteAckFault(request, reply);
        if (!fault.empty()) {
            *failure = ReplyFault(what, request, reply, fault);
            return false;
        }
        return true;
    };

    std::vector<bool> foundBits, bits;
    std::vector<uint16_t> foundRegisters, registers;
    Outcome failure;
    if (!readRange(&foundBits, &foundRegisters, &failure))
        return fail(failure.detail, failure.advice);
    bits = foundBits;
    registers = foundRegisters;
    // A write Quorvel refuses: its exception, and the range as the last read found it.
    auto refusedUnwritten = [&](uint8_t function, uint16_t address, uint16_t value, int exception,
                                const std::string &what) {
        const std::vector<bool> bitsBefore = bits;
        const std::vector<uint16_t> registersBefore = registers;
        bool unanswered = false;
        const std::string fault =
            ExceptionFault(s, c, TwoFieldRequest(s.Next(), s.unit(), function, address, value),
                           exception, &unanswered);
        if (!fault.empty()) {
            failure = Fail(what + ": " + fault, unanswered ? kAdviseUnsent : kAdviseNotQuorvel);
            return false;
        }
        if (!readRange(&bits, &registers, &failure)) return false;
        if (bits != bitsBefore || registers != registersBefore) {
            failure = Fail(what + " was refused but " + range + " changed", kAdviseNotQuorvel);
            return false;
        }
        return true;
    };

    // The writes, stopping at the first fault; the values are put back whatever happened.
    bool written = false;
    std::vector<bool> flippedBits(foundBits);
    flippedBits.flip();
    std::vector<uint16_t> flippedRegisters(foundRegisters);
    for (uint16_t &v : flippedRegisters) v = static_cast<uint16_t>(~v);
    // A write acknowledged, then the range read back and held to what it must now hold.
    auto writeReadBack = [&](const std::string &request, const std::string &what, auto holds) {
        if (!acknowledged(request, what, &failure) || !readRange(&bits, &registers, &failure))
            return false;
        if (holds()) return true;
        failure =
            Fail(what + " was acknowledged but " + range + " read back otherwise", kAdviseWrites);
        return false;
    };
    if (area.coils) {
        const uint16_t value = foundBits[0] ? modbus::kCoilOff : modbus::kCoilOn;
        written =
            writeReadBack(
                TwoFieldRequest(s.Next(), s.unit(), fc::WriteSingleCoil, area.address, value),
                "code 5 at " + std::to_string(area.address),
                [&] { return bits[0] != foundBits[0]; }) &&
            refusedUnwritten(fc::WriteSingleCoil, area.address, kBadCoilValue,
                             modbus::ExceptionCode::IllegalDataValue, "code 5 with value 0x1234") &&
            writeReadBack(WriteCoilsRequest(s.Next(), s.unit(), area.address, flippedBits),
                          "code 15 over " + range, [&] { return bits == flippedBits; });
    } else {
        // Quorvel refuses code 6 at 0xFFFF, so a range there is written by code 16 alone.
        const uint16_t value = static_cast<uint16_t>(foundRegisters[0] ^ kRegisterFlip);
        written =
            (area.address == modbus::kLastAddress ||
             writeReadBack(
                 TwoFieldRequest(s.Next(), s.unit(), fc::WriteSingleRegister, area.address, value),
                 "code 6 at " + std::to_string(area.address),
                 [&] { return registers[0] == value; })) &&
            (!holdsLast ||
             refusedUnwritten(fc::WriteSingleRegister, modbus::kLastAddress, kRegisterFlip,
                              modbus::ExceptionCode::IllegalDataAddress, "code 6 at 0xFFFF")) &&
            writeReadBack(WriteRegistersRequest(s.Next(), s.unit(), area.address, flippedRegisters),
                          "code 16 over " + range, [&] { return registers == flippedRegisters; });
    }

    // Put back what was found, on a fresh connection if the host closed this one.
    Outcome restoreFailure;
    c.Close();
    bool restored = s.Open(c, &problem);
    const std::string restore =
        area.coils ? WriteCoilsRequest(s.Next(), s.unit(), area.address, foundBits)
                   : WriteRegistersRequest(s.Next(), s.unit(), area.address, foundRegisters);
    restored = restored && acknowledged(restore, "putting back " + range, &restoreFailure) &&
               readRange(&bits, &registers, &restoreFailure) &&
               (area.coils ? bits == foundBits : registers == foundRegisters);
    if (!restored) {
        // The values found, as the restoring write carries them.
        const std::string found = Hex(restore.substr(modbus::kWriteData), restore.size());
        return fail((written ? std::string() : failure.detail + "; ") + "could not put back " +
                        range + " as found (" + found + ")" +
                        (restoreFailure.detail.empty() ? "" : ": " + restoreFailure.detail),
                    (written ? std::string() : failure.advice + "; ") + kAdviseRestore);
    }
    if (!written) return fail(failure.detail + "; " + range + " put back as found", failure.advice);
    result.detail =
        area.coils
            ? "codes 5 and 15 written and read back, code 5 with 0x1234 refused, "
            : std::string(area.address != modbus::kLastAddress ? "codes 6 and 16" : "code 16") +
                  " written and read back, " + (holdsLast ? "code 6 at 0xFFFF refused, " : "");
    result.detail += "the values found put back";
    return result;
}

struct Check {
    const char *name;
    const char *reliesOn;  // the departure the check holds the host to, when there is one
    Outcome (*run)(Session &);
};

const Check kChecks[] = {
    {"station answers", "", StationAnswers},
    {"one bit table, one register table",
     "no device map: codes 1 and 2 read one bit table, 3 and 4 one register table",
     OneTablePerKind},
    {"exception replies", "reads of up to 2040 bits and 127 registers, exception 3 above",
     ExceptionReplies},
    {"frames that get no reply",
     "no reply to another unit identifier, to a broadcast (unit 0), to 11 bytes or fewer",
     UnansweredFrames},
    {"framing", "exception 8 for a frame whose length field disagrees with its size", Framing},
    {"long replies", "reads of 126-127 registers and 2009-2040 bits reply past 260 bytes",
     LongReplies},
    {"two connections", "", TwoConnections},
};

const Check kRoundTrip = {"round trip", "", RoundTrip};

Result Run(const Check &check, Session &s) {
    Result result;
    result.name = check.name;
    result.reliesOn = check.reliesOn;
    if (s.silent) {
        result.status = Status::NotRun;
        result.detail = "not run: the station answers no read";
        return result;
    }
    const Outcome outcome = check.run(s);
    result.status = outcome.status;
    result.detail = outcome.detail;
    result.advice = outcome.advice;
    result.figures = outcome.figures;
    return result;
}

}  // namespace

bool RunChecks(const Options &options, Report *report) {
    Session s(options);
    {
        Connection c;
        std::string problem;
        if (!s.Open(c, &problem)) {
            report->Unreachable(problem);
            return false;
        }
    }
    for (const Check &check : kChecks) report->Add(Run(check, s));
    if (options.writes.empty()) {
        Result none;
        none.name = "writes";
        none.status = Status::NotRun;
        none.detail = "not run: the probe writes only into ranges set aside with --writes";
        report->Add(none);
    }
    for (const WriteArea &area : options.writes) {
        if (s.silent) break;
        report->Add(Writes(s, area));
    }
    report->Add(Run(kRoundTrip, s));
    return true;
}

}  // namespace probe
