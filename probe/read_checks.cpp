#include "read_checks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "advice.h"
#include "frames.h"
#include "wire.h"

namespace probe {

namespace {

// What the plain reads ask for: a couple of bytes' worth of bits, a few registers.
const uint16_t kBitsRead = 16;
const uint16_t kRegistersRead = 8;
// Quorvel's largest reads and the standard's, whose replies straddle the 260-byte frame limit.
const uint16_t kMaxRegisters = kQuorvelMaxReadRegisters;
const uint16_t kMaxBits = kQuorvelMaxReadBits;
// A user-defined function code (65): no server is required to implement it.
const uint8_t kUnknownFunction = 0x41;
const int kRoundTrips = 200;
// Tries before the tables check takes differing values for differing tables, not for process
// data that changed between two reads.
const int kTableTries = 3;

}  // namespace

Outcome StationAnswers(Session &s) {
    Connection c;
    std::string problem, reply;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    const uint8_t reads[] = {fc::kReadCoils, fc::kReadDiscreteInputs, fc::kReadHoldingRegisters,
                             fc::kReadInputRegisters};
    int answered = 0;
    for (uint8_t function : reads) {
        const uint16_t quantity = function <= fc::kReadDiscreteInputs ? kBitsRead : kRegistersRead;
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
    const Pair pairs[] = {{fc::kReadCoils, fc::kReadDiscreteInputs, kBitsRead},
                          {fc::kReadHoldingRegisters, fc::kReadInputRegisters, kRegistersRead}};
    for (const Pair &p : pairs) {
        std::string difference;
        for (int attempt = 0; attempt < kTableTries; ++attempt) {
            std::string first, second;
            Outcome failure;
            const std::string a = s.Read(p.first, p.quantity), b = s.Read(p.second, p.quantity);
            if (!ReadOk(s, c, a, CodeName(p.first), kAdviseStation, &first, &failure) ||
                !ReadOk(s, c, b, CodeName(p.second), kAdviseStation, &second, &failure))
                return failure;
            const size_t data = static_cast<size_t>(kReplyDataAt);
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
         exception::kIllegalFunction},
        {"a read of 2 registers at 0xFFFF, past the table",
         TwoFieldRequest(s.Next(), s.unit(), fc::kReadHoldingRegisters, kLastAddress, 2),
         exception::kIllegalDataAddress},
        {"a read of 128 registers, whose byte count overflows",
         s.Read(fc::kReadHoldingRegisters, kMaxRegisters + 1),
         exception::kIllegalDataValue},
        {"a read of 2041 bits, whose byte count overflows", s.Read(fc::kReadCoils, kMaxBits + 1),
         exception::kIllegalDataValue}};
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

Outcome LongReplies(Session &s) {
    Connection c;
    std::string problem;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    struct Row {
        uint8_t function;
        uint16_t quantity;
        const char *entries;
    };
    const Row rows[] = {{fc::kReadHoldingRegisters, kStandardMaxReadRegisters, "registers"},
                        {fc::kReadHoldingRegisters, kMaxRegisters, "registers"},
                        {fc::kReadCoils, kMaxBits, "bits"}};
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

Outcome RoundTrip(Session &s) {
    Connection c;
    std::string problem, reply;
    if (!s.Open(c, &problem)) return Fail(problem, kAdviseStation);
    std::vector<double> micros;
    for (int i = 0; i < kRoundTrips; ++i) {
        const std::string request = s.Read(fc::kReadHoldingRegisters, 1);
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

}  // namespace probe
