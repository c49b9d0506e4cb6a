// What every check shares: the session (the options, the transaction identifiers, bounded waits
// for replies), the outcome a check returns, and the helpers that judge a reply and word its
// failure.
#ifndef QUORVEL_PROBE_SESSION_H
#define QUORVEL_PROBE_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "connection.h"
#include "options.h"
#include "report.h"

namespace probe {

// What a check found: ok with what was seen, or a failure with what to do about it.
struct Outcome {
    Status status = Status::Ok;
    std::string detail;
    std::string advice;
    std::vector<Figure> figures;
};

Outcome Ok(const std::string &detail);
Outcome Fail(const std::string &detail, const std::string &advice);

// What the checks share: the options, the transaction identifiers, bounded waits.
class Session {
  public:
    explicit Session(const Options &options) : options_(options) {}

    const Options &options() const { return options_; }
    uint8_t unit() const { return static_cast<uint8_t>(options_.station); }
    uint16_t Next() { return ++transaction_; }
    bool silent = false;  // the station answered no read: the rest cannot be judged

    // Opens c to the host, traced with its own number when the options ask for a trace.
    bool Open(Connection &c, std::string *problem);
    // The next frame: "" when one came, else what happened instead.
    std::string Await(Connection &c, std::string *reply);
    std::string Ask(Connection &c, const std::string &request, std::string *reply);
    // Half the reply timeout of silence; false with what came instead in *reply.
    bool Quiet(Connection &c, std::string *reply);
    // The requested address, moved down as far as count entries need to end by 0xFFFF.
    uint16_t AddressFor(uint32_t count) const;
    // A read of quantity entries by this code at AddressFor(quantity), with the next identifier.
    std::string Read(uint8_t function, uint16_t quantity);

  private:
    const Options &options_;
    uint16_t transaction_ = 0;
    int connections_ = 0;  // opened so far, which numbers them in a trace
};

std::string At(uint16_t address);
std::string CodeName(uint8_t function);

// A fault in a reply's contents: a refusal where Quorvel serves, or a reply not as it builds it.
Outcome ReplyFault(const std::string &what, const std::string &request, const std::string &reply,
                   const std::string &fault);

// A read's reply, judged: true with the reply, or false with the outcome of the failure. The
// request is sent first unless it has been already (alreadySent).
bool ReadOk(Session &s, Connection &c, const std::string &request, const std::string &what,
            const std::string &noReplyAdvice, std::string *reply, Outcome *failure,
            bool alreadySent = false);

// Sends a request that must get this exception: "" when it does, else what came instead
// (*unanswered set when nothing did).
std::string ExceptionFault(Session &s, Connection &c, const std::string &request, int exception,
                           bool *unanswered);

}  // namespace probe

#endif  // QUORVEL_PROBE_SESSION_H
