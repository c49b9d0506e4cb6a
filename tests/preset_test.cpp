// The --preset file as quorvel-host reads it: numbers in decimal or after 0x in hex and nothing
// else, each within its field; a bad line named by its number.
#include "host/preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "modbus/types.h"

namespace {

enum class Table { kNone, kCoils, kRegisters };

struct PresetCase {
    const char *name;
    const char *text;   // the file
    int badLine;        // the line named in the error; 0: the file is accepted
    Table table;        // accepted: the one entry written, in this table
    unsigned address;
    unsigned value;     // never 0, so that the entry shows it was written
};

void PrintTo(const PresetCase &row, std::ostream *out) { *out << row.name; }

class Preset : public ::testing::TestWithParam<PresetCase> {};

// A file in UTF-16 is named as such, in either byte order, not by a first line that looks right
// but is refused; one byte of a mark alone is no mark, and its line is refused as any other.
struct EncodingCase {
    const char *name;
    std::string text;  // the file
    bool utf16;        // named as UTF-16; otherwise its first line is refused
};

void PrintTo(const EncodingCase &row, std::ostream *out) { *out << row.name; }

class PresetEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(PresetEncoding, Utf16IsNamedAsSuch) {
    const EncodingCase &row = GetParam();
    std::vector<uint8_t> bits(kTableEntries);
    std::vector<uint16_t> registers(kTableEntries);
    std::istringstream file(row.text);
    std::string error;
    EXPECT_FALSE(LoadPreset(file, "preset.txt", &bits, &registers, &error));
    if (row.utf16) {
        EXPECT_EQ(error, "preset.txt: the file is UTF-16; save it as plain text (ASCII or UTF-8)");
    } else {
        EXPECT_EQ(error.rfind("preset.txt:1: expected", 0), 0u) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PresetEncoding,
    ::testing::Values(
        EncodingCase{"LittleEndianUtf16", std::string("\xFF\xFEr\0e\0g\0\n\0", 10), true},
        EncodingCase{"BigEndianUtf16", std::string("\xFE\xFF\0r\0e\0g\0\n", 10), true},
        EncodingCase{"FirstByteOfTheLittleEndianMarkAlone", "\xFFregister 1 1\n", false},
        EncodingCase{"FirstByteOfTheBigEndianMarkAlone", "\xFEregister 1 1\n", false}),
    [](const ::testing::TestParamInfo<EncodingCase> &tested) {
        return std::string(tested.param.name);
    });

TEST_P(Preset, ReadsNumbersAsTheyLook) {
    const PresetCase &row = GetParam();
    std::vector<uint8_t> bits(kTableEntries);
    std::vector<uint16_t> registers(kTableEntries);
    std::istringstream file(row.text);
    std::string error;
    const bool loaded = LoadPreset(file, "preset.txt", &bits, &registers, &error);
    if (row.badLine != 0) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(error.rfind("preset.txt:" + std::to_string(row.badLine) +
                                  ": expected 'coil ADDRESS 0|1' or 'register ADDRESS VALUE' "
                                  "(ADDRESS 0 to 65535, VALUE 0 to 65535, in decimal or after 0x "
                                  "in hex), got '",
                              0),
                  0u)
            << error;
        EXPECT_EQ(error.find('\r'), std::string::npos) << "the bad line is quoted as it looks";
        return;
    }
    ASSERT_TRUE(loaded) << error;
    const size_t written = static_cast<size_t>(
        std::count_if(bits.begin(), bits.end(), [](uint8_t b) { return b != 0; }) +
        std::count_if(registers.begin(), registers.end(), [](uint16_t r) { return r != 0; }));
    EXPECT_EQ(written, row.table == Table::kNone ? 0u : 1u);
    if (row.table == Table::kCoils) {
        EXPECT_EQ(bits[row.address], row.value);
    } else if (row.table == Table::kRegisters) {
        EXPECT_EQ(registers[row.address], row.value);
    }
}

const Table kCoils = Table::kCoils, kRegisters = Table::kRegisters;

INSTANTIATE_TEST_SUITE_P(
    , Preset,
    ::testing::Values(
        PresetCase{"DecimalRegister", "register 16 4660\n", 0, kRegisters, 16, 4660},
        PresetCase{"HexRegister", "register 0x10 0x1234\n", 0, kRegisters, 16, 0x1234},
        PresetCase{"HexDigitsInEitherCase", "register 0X1f 0xBeEf\n", 0, kRegisters, 31, 0xBEEF},
        // A leading zero is decimal, not octal: 010 is ten, and 09 is nine, not malformed.
        PresetCase{"LeadingZeroAddressIsDecimal", "register 010 5\n", 0, kRegisters, 10, 5},
        PresetCase{"LeadingZeroValueIsDecimal", "register 1 010\n", 0, kRegisters, 1, 10},
        PresetCase{"ZeroNineIsNine", "register 09 1\n", 0, kRegisters, 9, 1},
        PresetCase{"LeadingZeroCoilAddress", "coil 0017 1\n", 0, kCoils, 17, 1},
        PresetCase{"LeadingZeroCoilValue", "coil 3 01\n", 0, kCoils, 3, 1},
        PresetCase{"ManyLeadingZerosStillFit", "register 0x0000000000000000000ffff 07\n", 0,
                   kRegisters, 0xFFFF, 7},
        PresetCase{"LastAddressAndLargestValue", "register 65535 65535\n", 0, kRegisters, 65535,
                   65535},
        PresetCase{"LastCoil", "coil 0xffff 1\n", 0, kCoils, 65535, 1},
        PresetCase{"CommentsBlankLinesAndCrLf",
                   "# initial values\n\n   \nregister 2 3 # the third\r\n", 0, kRegisters, 2, 3},
        PresetCase{"ByteOrderMarkAndCrLf", "\xEF\xBB\xBFregister 4 5\r\n", 0, kRegisters, 4, 5},
        PresetCase{"NothingButComments", "# nothing\n#\n", 0, Table::kNone},
        PresetCase{"AddressPastTheTable", "register 65536 1\n", 1},
        PresetCase{"HexAddressPastTheTable", "coil 0x10000 1\n", 1},
        PresetCase{"ValuePastSixteenBits", "register 1 65536\n", 1},
        PresetCase{"HexValuePastSixteenBits", "register 1 0x10000\n", 1},
        PresetCase{"CoilValueTwo", "coil 1 2\n", 1},
        PresetCase{"DigitsPastAnyWord", "register 1 99999999999999999999999\n", 1},
        PresetCase{"HexDigitsPastAnyWord", "register 0x1000000000000000000000001 1\n", 1},
        PresetCase{"HexPrefixWithoutDigits", "register 0x 1\n", 1},
        PresetCase{"NegativeAddress", "register -1 1\n", 1},
        PresetCase{"PlusSign", "register +1 1\n", 1},
        PresetCase{"SignAfterHexPrefix", "register 0x-1 1\n", 1},
        PresetCase{"SpaceAfterHexPrefix", "register 0x 10 1\n", 1},
        PresetCase{"NotAHexDigit", "register 0x1g 1\n", 1},
        PresetCase{"HexDigitWithoutPrefix", "register 1f 1\n", 1},
        PresetCase{"BinaryPrefix", "register 0b1 1\n", 1},
        PresetCase{"Fraction", "register 1.0 1\n", 1},
        PresetCase{"Exponent", "register 1e3 1\n", 1},
        PresetCase{"ValueMissing", "register 1\n", 1},
        PresetCase{"WordPastTheValue", "register 1 1 1\n", 1},
        PresetCase{"UnknownKind", "relay 1 1\n", 1},
        PresetCase{"BadLineOfACrLfFile", "register 1 2\r\ncoil 1 x\r\n", 2},
        PresetCase{"TheBadLineIsNamed", "coil 1 1\n# fine so far\nregister 09 08\ncoil 1 x\n", 4}),
    [](const ::testing::TestParamInfo<PresetCase> &tested) {
        return std::string(tested.param.name);
    });

}  // namespace
