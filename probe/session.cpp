#include "session.h"

#include <algorithm>
#include <cstdio>

#include "advice.h"
#include "common/wire/hex.h"
#include "common/wire/mbap_framing.h"
#include "frames.h"
#include "wire.h"

namespace probe {

Outcome Ok(const std::string &detail) { return {Status::Ok, detail, "", {}}; }
Outcome Fail(const std::string &detail, const std::string &advice) {
    return {Status::Fail, detail, advice, {}};
}

namespace {

// "#3 > 0001000000060503000a0001": the connection's number, > for a request sent, < for a reply
// received, the bytes as quorvel-host's --trace writes them; on standard error, so that the
// report (a JSON object too) stays alone on standard output.
void TraceLine(int connection, Traffic traffic, const std::string &bytes) {
    std::string line = "#" + std::to_string(connection) + (traffic == Traffic::Sent ? " > " : " < ");
    AppendHex(&line, bytes.data(), bytes.size());
    if (traffic == Traffic::ReceivedIncomplete) line += " (incomplete)";
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

bool Session::Open(Connection &c, std::string *problem) {
    if (options_.trace) {
        const int number = ++connections_;
        c.Observe([number](Traffic t, const std::string &bytes) { TraceLine(number, t, bytes); });
    }
    return c.Open(options_.host, options_.port, options_.timeoutMs, problem);
}

std::string Session::Await(Connection &c, std::string *reply) {
    const Received got = c.ReceiveFrame(options_.timeoutMs, reply);
    if (got == Received::Frame) return "";
    std::string what = got == Received::Closed ? "the connection closed" : "no reply";
    if (reply->size() >= mbap::kHeaderSize) {
        const size_t whole = mbap::FrameSize(reply->data(), reply->size());
        what = "only " + std::to_string(reply->size()) + " of its " + std::to_string(whole) +
               " bytes arrived" + (got == Received::Closed ? " before the connection closed" : "");
    } else if (!reply->empty()) {
        what += " (after " + std::to_string(reply->size()) + " bytes)";
    }
    return what + " within " + std::to_string(options_.timeoutMs) + " ms";
}

std::string Session::Ask(Connection &c, const std::string &request, std::string *reply) {
    if (!c.Send(request)) return "the request could not be sent: the connection closed";
    return Await(c, reply);
}

bool Session::Quiet(Connection &c, std::string *reply) {
    return c.ReceiveFrame(std::max(options_.timeoutMs / 2, 50), reply) == Received::Timeout &&
           reply->empty();
}

uint16_t Session::AddressFor(uint32_t count) const {
    const uint32_t last = static_cast<uint32_t>(kLastAddress) + 1 - count;
    return static_cast<uint16_t>(std::min<uint32_t>(options_.address, last));
}

std::string Session::Read(uint8_t function, uint16_t quantity) {
    return TwoFieldRequest(Next(), unit(), function, AddressFor(quantity), quantity);
}

std::string At(uint16_t address) { return "at address " + std::to_string(address); }

std::string CodeName(uint8_t function) { return "code " + std::to_string(function); }

Outcome ReplyFault(const std::string &what, const std::string &request, const std::string &reply,
                   const std::string &fault) {
    return Fail(what + ": " + fault,
                ExceptionOf(request, reply) >= 0 ? kAdviseNotQuorvel : kAdviseMalformed);
}

bool ReadOk(Session &s, Connection &c, const std::string &request, const std::string &what,
            const std::string &noReplyAdvice, std::string *reply, Outcome *failure,
            bool alreadySent) {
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

}  // namespace probe
