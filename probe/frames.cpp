#include "frames.h"

#include "common/wire/hex.h"
#include "common/wire/mbap_framing.h"
#include "wire.h"

namespace probe {

namespace {

bool IsBitRead(uint8_t function) {
    return function == fc::kReadCoils || function == fc::kReadDiscreteInputs;
}

// The header's faults, common to every normal reply.
std::string HeaderFault(const std::string &request, const std::string &reply) {
    if (reply.size() < static_cast<size_t>(kReplyByteCountAt))
        return "a reply of " + std::to_string(reply.size()) + " bytes: " + Hex(reply);
    if (TransactionOf(reply) != TransactionOf(request))
        return "the transaction identifier is not the request's: " + Hex(reply);
    if (Be16At(reply, kProtocolAt) != 0) return "protocol identifier not 0: " + Hex(reply);
    if (Be16At(reply, kLengthAt) + kLengthFieldBase !=
        reply.size())
        return "the length field disagrees with the reply's size: " + Hex(reply);
    if (reply[kUnitAt] != request[kUnitAt])
        return "the unit identifier is not the request's: " + Hex(reply);
    const int exception = ExceptionOf(request, reply);
    if (exception >= 0) return "exception " + std::to_string(exception) + ": " + Hex(reply);
    if (FunctionOf(reply) != FunctionOf(request))
        return "the function code is not the request's: " + Hex(reply);
    return "";
}

}  // namespace

std::string Frame(uint16_t transaction, uint8_t unit, uint8_t function, const std::string &data) {
    // The length field counts the unit identifier, the function code and the data.
    const size_t counted = 2 + data.size();
    return Be16(transaction) + Be16(0) + Be16(static_cast<uint16_t>(counted)) +
           static_cast<char>(unit) + static_cast<char>(function) + data;
}

std::string Fields(uint16_t first, uint16_t second) { return Be16(first) + Be16(second); }

std::string TwoFieldRequest(uint16_t transaction, uint8_t unit, uint8_t function, uint16_t first,
                            uint16_t second) {
    return Frame(transaction, unit, function, Fields(first, second));
}

std::string WriteCoilsRequest(uint16_t transaction, uint8_t unit, uint16_t address,
                              const std::vector<bool> &values) {
    std::string packed((values.size() + kBitsPerByte - 1) / kBitsPerByte, '\0');
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i])
            packed[i / kBitsPerByte] |= static_cast<char>(1 << (i % kBitsPerByte));
    return Frame(transaction, unit, fc::kWriteMultipleCoils,
                 Fields(address, static_cast<uint16_t>(values.size())) +
                     static_cast<char>(packed.size()) + packed);
}

std::string WriteRegistersRequest(uint16_t transaction, uint8_t unit, uint16_t address,
                                  const std::vector<uint16_t> &values) {
    std::string data;
    for (uint16_t v : values) data += Be16(v);
    return Frame(transaction, unit, fc::kWriteMultipleRegisters,
                 Fields(address, static_cast<uint16_t>(values.size())) +
                     static_cast<char>(data.size()) + data);
}

uint16_t TransactionOf(const std::string &frame) {
    return frame.size() >= 2 ? Be16At(frame, kTransactionAt) : 0;
}

uint8_t FunctionOf(const std::string &frame) {
    return frame.size() > static_cast<size_t>(kFunctionAt)
               ? static_cast<uint8_t>(frame[kFunctionAt])
               : 0;
}

int ExceptionOf(const std::string &request, const std::string &reply) {
    return mbap::ExceptionCode(request.data(), request.size(), reply.data(), reply.size());
}

size_t ReadReplySize(uint8_t function, uint16_t quantity) {
    const size_t data = IsBitRead(function)
                            ? (quantity + kBitsPerByte - 1u) / kBitsPerByte
                            : static_cast<size_t>(quantity) * kBytesPerRegister;
    return kReplyDataAt + data;
}

std::string ReadReplyFault(const std::string &request, const std::string &reply) {
    const std::string header = HeaderFault(request, reply);
    if (!header.empty()) return header;
    const uint16_t quantity = Be16At(request, kQuantityAt);
    const size_t wanted = ReadReplySize(FunctionOf(request), quantity);
    const size_t byteCount = static_cast<uint8_t>(reply[kReplyByteCountAt]);
    if (byteCount + kReplyDataAt != wanted)
        return "byte count " + std::to_string(byteCount) + " for " + std::to_string(quantity) +
               " entries: " + Hex(reply);
    if (reply.size() != wanted)
        return "the byte count disagrees with the reply's size: " + Hex(reply);
    return "";
}

std::string WriteAckFault(const std::string &request, const std::string &reply) {
    const std::string header = HeaderFault(request, reply);
    if (!header.empty()) return header;
    if (reply.size() != kWriteAckSize ||
        reply.compare(kAddressAt, kWriteEchoBytes, request,
                      kAddressAt, kWriteEchoBytes) != 0)
        return "the acknowledgement does not repeat the write's address and value or quantity: " +
               Hex(reply);
    return "";
}

std::vector<bool> BitsOf(const std::string &reply, uint16_t quantity) {
    std::vector<bool> bits(quantity);
    for (size_t i = 0; i < quantity; ++i)
        bits[i] = (static_cast<uint8_t>(reply[kReplyDataAt + i / kBitsPerByte]) >>
                   (i % kBitsPerByte)) &
                  1u;
    return bits;
}

std::vector<uint16_t> RegistersOf(const std::string &reply) {
    std::vector<uint16_t> values;
    for (size_t at = kReplyDataAt; at + 1 < reply.size(); at += kBytesPerRegister)
        values.push_back(Be16At(reply, at));
    return values;
}

std::string Hex(const std::string &bytes, size_t shown) {
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < shown; ++i) {
        if (i != 0) text += ' ';
        AppendHex(&text, bytes.data() + i, 1);
    }
    if (bytes.size() > shown) text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text.empty() ? "nothing" : text;
}

}  // namespace probe
