#include "stream_checks.h"

#include <string>
#include <vector>

#include "advice.h"
#include "frames.h"
#include "wire.h"

namespace probe {

namespace {

const int kPipelineDepth = 16;

}  // namespace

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
         TwoFieldRequest(s.Next(), other, fc::kReadHoldingRegisters, s.AddressFor(1), 1),
         kAdviseOtherUnit}};
    if (s.unit() != 0)
        rows.push_back({"a broadcast read (unit 0)",
                        TwoFieldRequest(s.Next(), 0, fc::kReadHoldingRegisters, s.AddressFor(1), 1),
                        kAdviseBroadcast});
    // The header, the function code and three bytes: a read one byte short.
    rows.push_back({"an 11-byte frame",
                    Frame(s.Next(), s.unit(), fc::kReadHoldingRegisters, Fields(0, 1).substr(0, 3)),
                    kAdviseShortFrame});
    for (const Row &row : rows) {
        std::string reply;
        if (!c.Send(row.frame)) return Fail(row.what + ": the connection closed", kAdviseStalled);
        if (!s.Quiet(c, &reply)) return Fail(row.what + " got a reply: " + Hex(reply), row.advice);
        const std::string next = s.Read(fc::kReadHoldingRegisters, 1);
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
            Frame(s.Next(), s.unit(), fc::kReadHoldingRegisters, Fields(s.AddressFor(1), 1) + '\0');
        const size_t cut = kMinRequestSize;
        const std::string what = "a read split over two segments (12 bytes, then 1)";
        if (!c.Send(request.substr(0, cut)))
            return Fail(what + ": the connection closed", kAdviseSegmentFraming);
        if (!s.Quiet(c, &reply)) {
            const bool mismatch =
                ExceptionOf(request, reply) == exception::kLengthMismatch;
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
        const std::string first = s.Read(fc::kReadHoldingRegisters, 1);
        const std::string second = s.Read(fc::kReadHoldingRegisters, 2);
        const std::string what = "two reads in one segment";
        if (!c.Send(first + second)) return Fail(what + ": the connection closed", kAdvisePipeline);
        problem = s.Await(c, &reply);
        if (problem.empty() && ExceptionOf(first, reply) == exception::kLengthMismatch)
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
            requests.push_back(s.Read(fc::kReadHoldingRegisters, static_cast<uint16_t>(i + 1)));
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
    const Round rounds[] = {{fc::kReadHoldingRegisters, fc::kReadHoldingRegisters, 3, 5},
                            {fc::kReadCoils, fc::kReadInputRegisters, 9, 2}};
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

}  // namespace probe
