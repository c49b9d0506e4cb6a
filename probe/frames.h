// Modbus TCP as the probe's client side: the requests it sends and what it holds a reply to, in
// the probe's own wire constants (wire.h, with the layouts) and the tools' framing
// (common/wire/mbap_framing.h), neither taken from the plug-in.
#ifndef QUORVEL_PROBE_FRAMES_H
#define QUORVEL_PROBE_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace probe {

// A frame of any function code: the header with its length field counting `data`, then data.
std::string Frame(uint16_t transaction, uint8_t unit, uint8_t function, const std::string &data);
// Two 16-bit fields, big-endian: a read's address and quantity, a single write's address and value.
std::string Fields(uint16_t first, uint16_t second);
// A read (codes 1 to 4) or a single write (5, 6): two 16-bit fields after the function code.
std::string TwoFieldRequest(uint16_t transaction, uint8_t unit, uint8_t function, uint16_t first,
                            uint16_t second);
std::string WriteCoilsRequest(uint16_t transaction, uint8_t unit, uint16_t address,
                              const std::vector<bool> &values);
std::string WriteRegistersRequest(uint16_t transaction, uint8_t unit, uint16_t address,
                                  const std::vector<uint16_t> &values);

uint16_t TransactionOf(const std::string &frame);
uint8_t FunctionOf(const std::string &frame);
// The exception code of an exception reply to this request, or -1.
int ExceptionOf(const std::string &request, const std::string &reply);

// What is wrong with reply as the normal reply to a read request, or "" when nothing is: the
// transaction identifier echoed, protocol identifier 0, the length field the frame's size, the
// unit and function echoed, the byte count what the quantity needs and what the frame holds.
std::string ReadReplyFault(const std::string &request, const std::string &reply);
// The same for a write's acknowledgement: the request's first 12 bytes, length field 6.
std::string WriteAckFault(const std::string &request, const std::string &reply);

// The values a well-formed read reply carries.
std::vector<bool> BitsOf(const std::string &reply, uint16_t quantity);
std::vector<uint16_t> RegistersOf(const std::string &reply);

// The bytes of a read reply for this many entries of this code (9 + the byte count).
size_t ReadReplySize(uint8_t function, uint16_t quantity);

// "00 01 ...": the first `shown` bytes, enough to tell what a reply is, and its size if longer.
std::string Hex(const std::string &bytes, size_t shown = 16);

}  // namespace probe

#endif  // QUORVEL_PROBE_FRAMES_H
