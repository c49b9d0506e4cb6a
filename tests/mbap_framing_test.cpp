// Where quorvel-host's framing says a frame ends, and which replies it counts as exceptions.
#include "common/wire/mbap_framing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "server_process.h"

namespace {

struct FramingCase {
    const char *name;
    const char *bytes;  // hex, as received so far
    size_t frameSize;   // FrameSize: 0 until the header is in
    size_t complete;    // CompleteFrameSize: 0 until the whole frame is in
};

void PrintTo(const FramingCase &row, std::ostream *out) { *out << row.name; }

class MbapFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(MbapFraming, FindsTheEndOfTheFirstFrame) {
    const FramingCase &row = GetParam();
    const std::string bytes = FromHex(row.bytes);
    EXPECT_EQ(mbap::FrameSize(bytes.data(), bytes.size()), row.frameSize);
    EXPECT_EQ(mbap::CompleteFrameSize(bytes.data(), bytes.size()), row.complete);
}

INSTANTIATE_TEST_SUITE_P(
    , MbapFraming,
    ::testing::Values(
        FramingCase{"NothingYet", "", 0, 0}, FramingCase{"HeaderNotYetIn", "0001 0000 0006", 0, 0},
        FramingCase{"ExactlyOneRequest", "0001 0000 0006 01 03 0000 0001", 12, 12},
        FramingCase{"OneByteShort", "0001 0000 0006 01 03 0000 00", 12, 0},
        FramingCase{"TheNextFrameIsNotPartOfThisOne",
                    "0001 0000 0006 01 06 0000 0001 0002 0000 0006", 12, 12},
        // A length of 0 cannot cover the unit identifier: the header alone is the frame.
        FramingCase{"LengthZeroIsABareHeader", "0001 0000 0000 01 03", 7, 7},
        FramingCase{"LengthOneIsTheHeader", "0001 0000 0001 01 03", 7, 7},
        // The length is big-endian and read unsigned.
        FramingCase{"LargestLength", "0001 0000 ffff 01 03 0000 0001", 6 + 0xFFFF, 0},
        FramingCase{"HighLengthByte", "0001 0000 0100 01", 6 + 0x100, 0}),
    [](const ::testing::TestParamInfo<FramingCase> &tested) {
        return std::string(tested.param.name);
    });

struct ExceptionCase {
    const char *name;
    const char *request;
    const char *reply;
    int code;  // -1: not an exception reply
};

void PrintTo(const ExceptionCase &row, std::ostream *out) { *out << row.name; }

class MbapExceptions : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(MbapExceptions, AreRecognisedForEveryFunctionCode) {
    const ExceptionCase &row = GetParam();
    const std::string request = FromHex(row.request), reply = FromHex(row.reply);
    EXPECT_EQ(mbap::ExceptionCode(request.data(), request.size(), reply.data(), reply.size()),
              row.code);
}

INSTANTIATE_TEST_SUITE_P(
    , MbapExceptions,
    ::testing::Values(
        ExceptionCase{"IllegalFunction", "0001 0000 0006 01 07 0000 0001",
                      "0001 0000 0003 01 87 01", 1},
        ExceptionCase{"IllegalAddress", "0001 0000 0006 01 03 ffff 0002", "0001 0000 0003 01 83 02",
                      2},
        // The flag added to a code that already has the high bit wraps, as the plug-in does.
        ExceptionCase{"CodeWithTheHighBit", "0001 0000 0006 01 81 0000 0001",
                      "0001 0000 0003 01 01 01", 1},
        ExceptionCase{"CodeFF", "0001 0000 0006 01 ff 0000 0001", "0001 0000 0003 01 7f 01", 1},
        // Nine bytes whose function byte is not the request's with the flag: a normal reply.
        ExceptionCase{"ReadOfOneCoilIsNotAnException", "0001 0000 0006 01 01 0000 0001",
                      "0001 0000 0004 01 01 01 01", -1},
        ExceptionCase{"FlagOnTheWrongCode", "0001 0000 0006 01 03 0000 0001",
                      "0001 0000 0003 01 84 01", -1},
        ExceptionCase{"NormalReplyToHighCode", "0001 0000 0006 01 81 0000 0001",
                      "0001 0000 0003 01 81 01", -1},
        ExceptionCase{"LongerThanAnException", "0001 0000 0006 01 03 0000 0001",
                      "0001 0000 0005 01 83 02 0000", -1}),
    [](const ::testing::TestParamInfo<ExceptionCase> &tested) {
        return std::string(tested.param.name);
    });

}  // namespace
