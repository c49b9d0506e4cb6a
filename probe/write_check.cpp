#include "write_check.h"

#include <string>
#include <vector>

#include "advice.h"
#include "connection.h"
#include "frames.h"
#include "wire.h"

namespace probe {

namespace {

// A value other than FF00 or 0000 for code 5, which Quorvel refuses without writing.
const uint16_t kBadCoilValue = 0x1234;
const uint16_t kRegisterFlip = 0xA5A5;

// One write check's state: its connection, the values found, what the last read of the range
// held, and the first fault. Every step is a method that stops with false at a fault, which it
// leaves in failure_ (or the outcome it is given).
class WriteCheck {
  public:
    WriteCheck(Session &s, const WriteArea &area);
    Result Run();

  private:
    // Reads the range into bits_ and registers_: false with the failure filled in.
    bool ReadRange(Outcome *failure);
    // A write sent and acknowledged as Quorvel acknowledges it.
    bool Acknowledged(const std::string &request, const std::string &what, Outcome *failure);
    // A write acknowledged, then the range read back.
    bool WrittenAndRead(const std::string &request, const std::string &what);
    // Records that the range read back otherwise than the acknowledged write `what` must leave
    // it. Always false, so that a step ends `return holds || ReadBackOtherwise(what);`.
    bool ReadBackOtherwise(const std::string &what);
    // A write Quorvel refuses: its exception, and the range as the last read found it.
    bool RefusedUnwritten(uint8_t function, uint16_t address, uint16_t value, int exception,
                          const std::string &what);
    bool WriteCoils();
    bool WriteRegisters();
    Result Failed(const std::string &detail, const std::string &advice);

    Session &s_;
    const WriteArea &area_;
    const std::string range_;  // "coils 40 to 51"
    const bool holdsLast_;     // the range ends at 0xFFFF
    Connection c_;
    std::string reply_;
    std::vector<bool> foundBits_, bits_;
    std::vector<uint16_t> foundRegisters_, registers_;
    Outcome failure_;
    Result result_;
};

WriteCheck::WriteCheck(Session &s, const WriteArea &area)
    : s_(s),
      area_(area),
      range_(std::string(area.coils ? "coils " : "registers ") + std::to_string(area.address) +
             " to " + std::to_string(area.address + area.count - 1)),
      holdsLast_(area.address + area.count - 1u == kLastAddress) {
    result_.name = "writes: " + range_;
    result_.reliesOn = area.coils ? "a coil value other than FF00/0000 gets exception 3, unwritten"
                       : holdsLast_ ? "code 6 at 0xFFFF gets exception 2, unwritten"
                                    : "";
}

Result WriteCheck::Failed(const std::string &detail, const std::string &advice) {
    result_.status = Status::Fail;
    result_.detail = detail;
    result_.advice = advice;
    return result_;
}

bool WriteCheck::ReadRange(Outcome *failure) {
    const uint8_t readCode = area_.coils ? fc::kReadCoils : fc::kReadHoldingRegisters;
    const std::string request =
        TwoFieldRequest(s_.Next(), s_.unit(), readCode, area_.address, area_.count);
    if (!ReadOk(s_, c_, request, "reading " + range_, kAdviseStation, &reply_, failure))
        return false;
    bits_ = BitsOf(reply_, area_.count);
    registers_ = RegistersOf(reply_);
    return true;
}

bool WriteCheck::Acknowledged(const std::string &request, const std::string &what,
                              Outcome *failure) {
    const std::string problem = s_.Ask(c_, request, &reply_);
    if (!problem.empty()) {
        *failure = Fail(what + ": " + problem, kAdviseUnsent);
        return false;
    }
    const std::string fault = WriteAckFault(request, reply_);
    if (!fault.empty()) {
        *failure = ReplyFault(what, request, reply_, fault);
        return false;
    }
    return true;
}

bool WriteCheck::WrittenAndRead(const std::string &request, const std::string &what) {
    return Acknowledged(request, what, &failure_) && ReadRange(&failure_);
}

bool WriteCheck::ReadBackOtherwise(const std::string &what) {
    failure_ =
        Fail(what + " was acknowledged but " + range_ + " read back otherwise", kAdviseWrites);
    return false;
}

bool WriteCheck::RefusedUnwritten(uint8_t function, uint16_t address, uint16_t value, int exception,
                                  const std::string &what) {
    const std::vector<bool> bitsBefore = bits_;
    const std::vector<uint16_t> registersBefore = registers_;
    bool unanswered = false;
    const std::string fault =
        ExceptionFault(s_, c_, TwoFieldRequest(s_.Next(), s_.unit(), function, address, value),
                       exception, &unanswered);
    if (!fault.empty()) {
        failure_ = Fail(what + ": " + fault, unanswered ? kAdviseUnsent : kAdviseNotQuorvel);
        return false;
    }
    if (!ReadRange(&failure_)) return false;
    if (bits_ != bitsBefore || registers_ != registersBefore) {
        failure_ = Fail(what + " was refused but " + range_ + " changed", kAdviseNotQuorvel);
        return false;
    }
    return true;
}

bool WriteCheck::WriteCoils() {
    const uint16_t value = foundBits_[0] ? kCoilOff : kCoilOn;
    const std::string single = "code 5 at " + std::to_string(area_.address);
    if (!WrittenAndRead(
            TwoFieldRequest(s_.Next(), s_.unit(), fc::kWriteSingleCoil, area_.address, value),
            single))
        return false;
    if (bits_[0] == foundBits_[0]) return ReadBackOtherwise(single);
    if (!RefusedUnwritten(fc::kWriteSingleCoil, area_.address, kBadCoilValue,
                          exception::kIllegalDataValue, "code 5 with value 0x1234"))
        return false;
    std::vector<bool> flipped(foundBits_);
    flipped.flip();
    const std::string multiple = "code 15 over " + range_;
    if (!WrittenAndRead(WriteCoilsRequest(s_.Next(), s_.unit(), area_.address, flipped), multiple))
        return false;
    return bits_ == flipped || ReadBackOtherwise(multiple);
}

bool WriteCheck::WriteRegisters() {
    // Quorvel refuses code 6 at 0xFFFF, so a range there is written by code 16 alone.
    if (area_.address != kLastAddress) {
        const uint16_t value = static_cast<uint16_t>(foundRegisters_[0] ^ kRegisterFlip);
        const std::string single = "code 6 at " + std::to_string(area_.address);
        if (!WrittenAndRead(TwoFieldRequest(s_.Next(), s_.unit(), fc::kWriteSingleRegister,
                                            area_.address, value),
                            single))
            return false;
        if (registers_[0] != value) return ReadBackOtherwise(single);
    }
    if (holdsLast_ &&
        !RefusedUnwritten(fc::kWriteSingleRegister, kLastAddress, kRegisterFlip,
                          exception::kIllegalDataAddress, "code 6 at 0xFFFF"))
        return false;
    std::vector<uint16_t> flipped(foundRegisters_);
    for (uint16_t &v : flipped) v = static_cast<uint16_t>(~v);
    const std::string multiple = "code 16 over " + range_;
    if (!WrittenAndRead(WriteRegistersRequest(s_.Next(), s_.unit(), area_.address, flipped),
                        multiple))
        return false;
    return registers_ == flipped || ReadBackOtherwise(multiple);
}

Result WriteCheck::Run() {
    std::string problem;
    if (!s_.Open(c_, &problem)) return Failed(problem, kAdviseStation);
    Outcome failure;
    if (!ReadRange(&failure)) return Failed(failure.detail, failure.advice);
    foundBits_ = bits_;
    foundRegisters_ = registers_;

    // The writes, stopping at the first fault; the values are put back whatever happened.
    const bool written = area_.coils ? WriteCoils() : WriteRegisters();

    // Put back what was found, on a fresh connection if the host closed this one.
    Outcome restoreFailure;
    c_.Close();
    bool restored = s_.Open(c_, &problem);
    const std::string restore =
        area_.coils ? WriteCoilsRequest(s_.Next(), s_.unit(), area_.address, foundBits_)
                    : WriteRegistersRequest(s_.Next(), s_.unit(), area_.address, foundRegisters_);
    restored = restored && Acknowledged(restore, "putting back " + range_, &restoreFailure) &&
               ReadRange(&restoreFailure) &&
               (area_.coils ? bits_ == foundBits_ : registers_ == foundRegisters_);
    if (!restored) {
        // The values found, as the restoring write carries them.
        const std::string found = Hex(restore.substr(kWriteDataAt), restore.size());
        return Failed((written ? std::string() : failure_.detail + "; ") + "could not put back " +
                          range_ + " as found (" + found + ")" +
                          (restoreFailure.detail.empty() ? "" : ": " + restoreFailure.detail),
                      (written ? std::string() : failure_.advice + "; ") + kAdviseRestore);
    }
    if (!written)
        return Failed(failure_.detail + "; " + range_ + " put back as found", failure_.advice);
    result_.detail =
        area_.coils
            ? "codes 5 and 15 written and read back, code 5 with 0x1234 refused, "
            : std::string(area_.address != kLastAddress ? "codes 6 and 16" : "code 16") +
                  " written and read back, " + (holdsLast_ ? "code 6 at 0xFFFF refused, " : "");
    result_.detail += "the values found put back";
    return result_;
}

}  // namespace

Result Writes(Session &s, const WriteArea &area) { return WriteCheck(s, area).Run(); }

}  // namespace probe
