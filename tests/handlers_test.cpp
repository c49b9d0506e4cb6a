// Every function code through the exports: the reply bytes, and the whole of both tables after
// the request, so a stray write or a write before a refusal shows.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "plugin_harness.h"

namespace {

using Entries = std::vector<std::pair<int, int>>;  // address, value

struct HandlerCase {
    const char *name;
    const char *request;
    const char *reply;
    Entries bitsBefore;
    Entries registersBefore;
    Entries bitsAfter;  // the entries the request must change, and nothing else
    Entries registersAfter;
};

void PrintTo(const HandlerCase &c, std::ostream *out) { *out << c.request; }

class HandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerTest, RepliesAndChangesExactlyWhatItShould) {
    const HandlerCase &c = GetParam();
    Host host;
    for (auto &e : c.bitsBefore) host.bits[e.first] = static_cast<quint8>(e.second);
    for (auto &e : c.registersBefore) host.registers[e.first] = static_cast<quint16>(e.second);
    std::vector<quint8> bits = host.bits;
    std::vector<quint16> registers = host.registers;
    for (auto &e : c.bitsAfter) bits[e.first] = static_cast<quint8>(e.second);
    for (auto &e : c.registersAfter) registers[e.first] = static_cast<quint16>(e.second);

    const Host::Exchange exchange = host.Send(c.request);
    EXPECT_EQ(exchange.accepted, 1);
    EXPECT_EQ(exchange.reply, ToHex(FromHex(c.reply)));
    EXPECT_TRUE(host.bits == bits) << "bit table differs";
    EXPECT_TRUE(host.registers == registers) << "register table differs";
}

std::string CaseName(const ::testing::TestParamInfo<HandlerCase> &info) { return info.param.name; }

// The case tables keep one case to a row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    ReadBits, HandlerTest,
    ::testing::Values(
        HandlerCase{"quantity_0_empty_reply", "0001 0000 0006 01 01 0005 0000",
                    "0001 0000 0003 01 01 00"},
        HandlerCase{"quantity_1_set", "0001 0000 0006 01 01 0005 0001", "0001 0000 0004 01 01 01 01",
                    {{5, 1}}},
        HandlerCase{"entries_read_through_lowest_bit", "0001 0000 0006 01 01 0005 0003",
                    "0001 0000 0004 01 01 01 06", {{5, 2}, {6, 3}, {7, 0xff}}},
        HandlerCase{"quantity_10_packs_lsb_first", "0001 0000 0006 01 01 0010 000a",
                    "0001 0000 0005 01 01 02 8d 03",
                    {{0x10, 1}, {0x12, 1}, {0x13, 1}, {0x17, 1}, {0x18, 1}, {0x19, 1}}},
        HandlerCase{"quantity_9_padding_bits_zero", "0001 0000 0006 01 01 0000 0009",
                    "0001 0000 0005 01 01 02 ff 01",
                    {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                     {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}}},
        HandlerCase{"discrete_inputs_same_bits", "0001 0000 0006 01 02 0010 000a",
                    "0001 0000 0005 01 02 02 8d 03",
                    {{0x10, 1}, {0x12, 1}, {0x13, 1}, {0x17, 1}, {0x18, 1}, {0x19, 1}}},
        HandlerCase{"identifiers_copied", "abcd 1234 0006 01 02 0005 0001",
                    "abcd 1234 0004 01 02 01 01", {{5, 1}}},
        HandlerCase{"trailing_bytes_ignored", "0001 0000 0008 01 01 0005 0001 ffff",
                    "0001 0000 0004 01 01 01 01", {{5, 1}}},
        HandlerCase{"last_address", "0001 0000 0006 01 01 ffff 0001", "0001 0000 0004 01 01 01 01",
                    {{0xffff, 1}}},
        HandlerCase{"range_past_last_address", "0001 0000 0006 01 01 ffff 0002",
                    "0001 0000 0003 01 81 02"},
        HandlerCase{"quantity_2041_byte_count_overflows", "0001 0000 0006 01 01 0000 07f9",
                    "0001 0000 0003 01 81 03"},
        HandlerCase{"quantity_checked_before_range", "0001 0000 0006 01 02 ffff ffff",
                    "0001 0000 0003 01 82 03"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    ReadRegisters, HandlerTest,
    ::testing::Values(
        HandlerCase{"quantity_0_empty_reply", "0001 0000 0006 01 03 0005 0000",
                    "0001 0000 0003 01 03 00"},
        HandlerCase{"quantity_1_big_endian", "0001 0000 0006 01 03 0005 0001",
                    "0001 0000 0005 01 03 02 1234", {}, {{5, 0x1234}}},
        HandlerCase{"value_ffff", "0001 0000 0006 01 03 0005 0002",
                    "0001 0000 0007 01 03 04 ffff 0001", {}, {{5, 0xffff}, {6, 1}}},
        HandlerCase{"input_registers_same_values", "0001 0000 0006 01 04 0005 0001",
                    "0001 0000 0005 01 04 02 1234", {}, {{5, 0x1234}}},
        HandlerCase{"identifiers_copied", "abcd 1234 0006 01 03 0005 0001",
                    "abcd 1234 0005 01 03 02 1234", {}, {{5, 0x1234}}},
        HandlerCase{"trailing_bytes_ignored", "0001 0000 0007 01 03 0005 0001 99",
                    "0001 0000 0005 01 03 02 1234", {}, {{5, 0x1234}}},
        HandlerCase{"last_address", "0001 0000 0006 01 04 ffff 0001",
                    "0001 0000 0005 01 04 02 beef", {}, {{0xffff, 0xbeef}}},
        HandlerCase{"range_past_last_address", "0001 0000 0006 01 03 ff84 007d",
                    "0001 0000 0003 01 83 02"},
        HandlerCase{"quantity_128_byte_count_overflows", "0001 0000 0006 01 03 0000 0080",
                    "0001 0000 0003 01 83 03"},
        HandlerCase{"quantity_checked_before_range", "0001 0000 0006 01 04 ffff ffff",
                    "0001 0000 0003 01 84 03"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    WriteRegisters, HandlerTest,
    ::testing::Values(
        HandlerCase{"single_register", "0001 0000 0006 01 06 0010 1234",
                    "0001 0000 0006 01 06 0010 1234", {}, {}, {}, {{0x10, 0x1234}}},
        HandlerCase{"single_value_ffff", "0001 0000 0006 01 06 0010 ffff",
                    "0001 0000 0006 01 06 0010 ffff", {}, {}, {}, {{0x10, 0xffff}}},
        HandlerCase{"single_at_ffff_refused", "0001 0000 0006 01 06 ffff 1234",
                    "0001 0000 0003 01 86 02"},
        HandlerCase{"single_trailing_bytes_ignored", "0001 1234 0008 01 06 0010 1234 5678",
                    "0001 1234 0006 01 06 0010 1234", {}, {}, {}, {{0x10, 0x1234}}},
        HandlerCase{"multiple", "0001 0000 000b 01 10 0001 0002 04 000a 0102",
                    "0001 0000 0006 01 10 0001 0002", {}, {}, {}, {{1, 0x000a}, {2, 0x0102}}},
        HandlerCase{"multiple_identifiers_copied", "abcd 1234 000b 01 10 0001 0002 04 000a 0102",
                    "abcd 1234 0006 01 10 0001 0002", {}, {}, {}, {{1, 0x000a}, {2, 0x0102}}},
        HandlerCase{"multiple_one_byte_short", "0001 0000 000a 01 10 0001 0002 04 000a 01",
                    "0001 0000 0003 01 90 03"},
        HandlerCase{"multiple_without_byte_count", "0001 0000 0006 01 10 0001 0000",
                    "0001 0000 0003 01 90 03"},
        HandlerCase{"multiple_quantity_0", "0001 0000 0007 01 10 0001 0000 00",
                    "0001 0000 0006 01 10 0001 0000"},
        HandlerCase{"multiple_extra_data_ignored", "0001 0000 000b 01 10 0001 0001 04 000a 0102",
                    "0001 0000 0006 01 10 0001 0001", {}, {}, {}, {{1, 0x000a}}},
        HandlerCase{"multiple_quantity_needs_more_than_byte_count",
                    "0001 0000 000a 01 10 0001 0002 03 000a 01", "0001 0000 0003 01 90 03"},
        HandlerCase{"multiple_quantity_124_in_a_261_byte_frame",
                    "0001 0000 00ff 01 10 0000 007c f8"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "0000000000000000000000000000000000000000000000000000000000000000"
                    "000000000000000000000000000000000000000000000000",
                    "0001 0000 0006 01 10 0000 007c", {}, {{0x7b, 0x5555}, {0x7c, 0x5555}}, {},
                    {{0x7b, 0}}},
        HandlerCase{"multiple_at_last_address", "0001 0000 0009 01 10 ffff 0001 02 abcd",
                    "0001 0000 0006 01 10 ffff 0001", {}, {}, {}, {{0xffff, 0xabcd}}},
        HandlerCase{"multiple_past_last_address", "0001 0000 000b 01 10 ffff 0002 04 abcd 0102",
                    "0001 0000 0003 01 90 02"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    WriteCoils, HandlerTest,
    ::testing::Values(
        HandlerCase{"single_on", "0001 0000 0006 01 05 0007 ff00", "0001 0000 0006 01 05 0007 ff00",
                    {{7, 0x55}}, {}, {{7, 1}}},
        HandlerCase{"single_off", "0001 0000 0006 01 05 0007 0000", "0001 0000 0006 01 05 0007 0000",
                    {{7, 0x55}}, {}, {{7, 0}}},
        HandlerCase{"single_value_00ff", "0001 0000 0006 01 05 0007 00ff",
                    "0001 0000 0003 01 85 03", {{7, 0x55}}},
        HandlerCase{"single_value_ff01", "0001 0000 0006 01 05 0007 ff01",
                    "0001 0000 0003 01 85 03", {{7, 0x55}}},
        HandlerCase{"single_value_0100", "0001 0000 0006 01 05 0007 0100",
                    "0001 0000 0003 01 85 03"},
        HandlerCase{"single_value_1234", "0001 0000 0006 01 05 0007 1234",
                    "0001 0000 0003 01 85 03"},
        HandlerCase{"single_trailing_bytes_ignored", "0001 0000 0008 01 05 0007 ff00 0000",
                    "0001 0000 0006 01 05 0007 ff00", {}, {}, {{7, 1}}},
        HandlerCase{"single_at_last_address", "0001 0000 0006 01 05 ffff ff00",
                    "0001 0000 0006 01 05 ffff ff00", {}, {}, {{0xffff, 1}}},
        HandlerCase{"multiple", "5555 0000 0009 01 0f 0014 000a 02 cd 01",
                    "5555 0000 0006 01 0f 0014 000a", {}, {},
                    {{20, 1}, {22, 1}, {23, 1}, {26, 1}, {27, 1}, {28, 1}}},
        HandlerCase{"multiple_bits_past_quantity_ignored", "0001 0000 0009 01 0f 0014 000a 02 cd ff",
                    "0001 0000 0006 01 0f 0014 000a", {{30, 7}, {35, 7}}, {},
                    {{20, 1}, {22, 1}, {23, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}}},
        HandlerCase{"multiple_writes_exact_bytes", "0001 0000 0008 01 0f 0000 0008 01 80",
                    "0001 0000 0006 01 0f 0000 0008", {{0, 9}, {3, 0xff}}, {},
                    {{0, 0}, {3, 0}, {7, 1}}},
        HandlerCase{"multiple_identifiers_copied", "abcd 1234 0008 01 0f 0000 0001 01 01",
                    "abcd 1234 0006 01 0f 0000 0001", {}, {}, {{0, 1}}},
        HandlerCase{"multiple_one_byte_short", "0001 0000 0008 01 0f 0014 000a 02 cd",
                    "0001 0000 0003 01 8f 03"},
        HandlerCase{"multiple_without_byte_count", "0001 0000 0006 01 0f 0014 0000",
                    "0001 0000 0003 01 8f 03"},
        HandlerCase{"multiple_quantity_0", "0001 0000 0007 01 0f 0014 0000 00",
                    "0001 0000 0006 01 0f 0014 0000"},
        HandlerCase{"multiple_quantity_needs_more_than_byte_count",
                    "0001 0000 0008 01 0f 0014 0009 01 ff", "0001 0000 0003 01 8f 03"},
        HandlerCase{"multiple_at_last_address", "0001 0000 0008 01 0f ffff 0001 01 01",
                    "0001 0000 0006 01 0f ffff 0001", {}, {}, {{0xffff, 1}}},
        HandlerCase{"multiple_past_last_address", "0001 0000 0008 01 0f ffff 0002 01 03",
                    "0001 0000 0003 01 8f 02"}),
    CaseName);

// clang-format on

// A reference packer for the long reads, written bit by bit.
std::string PackedHex(const std::vector<quint8> &bits, int start, int count) {
    std::string packed((count + 7) / 8, '\0');
    for (int k = 0; k < count; ++k)
        if (bits[start + k] & 1) packed[k / 8] = static_cast<char>(packed[k / 8] | (1 << (k % 8)));
    return ToHex(packed);
}

std::string Hex16(int value) {
    char text[5];
    snprintf(text, sizeof text, "%04x", value & 0xffff);
    return text;
}

std::string Hex8(int value) { return Hex16(value).substr(2); }

TEST(ReadBits, LongReadsUpToTheByteCountLimit) {
    Host host;
    for (int a = 0; a < kTableEntries; ++a) host.bits[a] = static_cast<quint8>((a * 7 + a / 3) % 5);
    for (int quantity : {2000, 2033, 2039, 2040}) {
        for (int start : {0, 3, kTableEntries - quantity}) {
            const int byteCount = (quantity + 7) / 8;
            const std::string reply =
                host.Send("0001 0000 0006 01 01 " + Hex16(start) + Hex16(quantity)).reply;
            EXPECT_EQ(reply, "00010000" + Hex16(byteCount + 3) + "0101" + Hex8(byteCount) +
                                 PackedHex(host.bits, start, quantity))
                << "quantity " << quantity << " start " << start;
        }
    }
}

TEST(ReadRegisters, LongReadsUpToTheByteCountLimit) {
    Host host;
    for (int a = 0; a < kTableEntries; ++a) host.registers[a] = static_cast<quint16>(a * 40503u);
    for (int quantity : {125, 127}) {
        const int start = kTableEntries - quantity;
        std::string data;
        for (int i = 0; i < quantity; ++i) data += Hex16(host.registers[start + i]);
        EXPECT_EQ(host.Send("0001 0000 0006 01 04 " + Hex16(start) + Hex16(quantity)).reply,
                  "00010000" + Hex16(2 * quantity + 3) + "0104" + Hex8(2 * quantity) + data);
    }
}

// The lengths at which the register copy splits its work differently (none, a few registers
// alone, one vector, a vector and more, whole vectors, the longest reads), each read once from
// address 1 and once ending at the table's last register, against the guard page after it.
struct RunCase {
    const char *name;
    int quantity;
};

void PrintTo(const RunCase &c, std::ostream *out) { *out << c.quantity << " registers"; }

class RegisterRunTest : public ::testing::TestWithParam<RunCase> {};

std::string RunName(const ::testing::TestParamInfo<RunCase> &info) { return info.param.name; }

TEST_P(RegisterRunTest, CopiesEveryRegisterHighByteFirstAndNothingPastTheRun) {
    const int quantity = GetParam().quantity;
    Host host;
    for (int a = 0; a < kTableEntries; ++a) host.registers[a] = static_cast<quint16>(a * 40503u);
    for (int start : {1, kTableEntries - quantity}) {
        std::string data;
        for (int i = 0; i < quantity; ++i) data += Hex16(host.registers[start + i]);
        EXPECT_EQ(host.Send("0001 0000 0006 01 03 " + Hex16(start) + Hex16(quantity)).reply,
                  "00010000" + Hex16(2 * quantity + 3) + "0103" + Hex8(2 * quantity) + data)
            << "start " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadRegisters, RegisterRunTest,
    ::testing::Values(RunCase{"no_register", 0}, RunCase{"one_register", 1},
                      RunCase{"seven_registers_less_than_a_vector", 7},
                      RunCase{"eight_registers_one_vector", 8},
                      RunCase{"nine_registers_a_vector_and_an_overlapping_one", 9},
                      RunCase{"fifteen_registers", 15}, RunCase{"sixteen_registers_two_vectors", 16},
                      RunCase{"125_registers", 125}, RunCase{"127_registers_the_longest_read", 127}),
    RunName);

TEST(ReadRegisters, EachReadSeesTheTableAtItsOwnMoment) {
    Host host;
    host.registers[10] = 1;
    EXPECT_EQ(host.Send("0001 0000 0006 01 03 0009 0002").reply,
              "00010000000701030400000001");
    host.registers[10] = 2;
    EXPECT_EQ(host.Send("0002 0000 0006 01 03 000a 0001").reply,
              "0002000000050103020002");
}

TEST(WriteRegisters, ByteCountsFrom128To255AreUnsigned) {
    Host host;
    std::string data;
    for (int i = 0; i < 100; ++i) data += Hex16(0x8000 + i);
    const std::string request = "0001 0000 00cf 01 10 0100 0064 c8 " + data;
    EXPECT_EQ(host.Send(request).reply, "000100000006011001000064");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(host.registers[0x100 + i], 0x8000 + i);
    EXPECT_EQ(host.registers[0x100 + 100], 0);
    // One data byte short of the byte count: refused, nothing written.
    Host other;
    EXPECT_EQ(
        other.Send("0001 0000 00ce 01 10 0100 0064 c8 " + data.substr(0, data.size() - 2)).reply,
        "000100000003019003");
    EXPECT_EQ(other.registers[0x100], 0);
}

TEST(WriteCoils, ByteCountsFrom128To255AreUnsigned) {
    Host host;
    std::string data;
    for (int i = 0; i < 200; ++i) data += Hex8(i * 37);
    const std::string packed = FromHex(data);
    EXPECT_EQ(host.Send("0001 0000 00cf 01 0f 0000 0640 c8 " + data).reply,
              "000100000006010f00000640");
    for (int i = 0; i < 1600; ++i)
        ASSERT_EQ(host.bits[i], (static_cast<quint8>(packed[i / 8]) >> (i % 8)) & 1) << i;
    Host other;
    EXPECT_EQ(
        other.Send("0001 0000 00ce 01 0f 0000 0640 c8 " + data.substr(0, data.size() - 2)).reply,
        "000100000003018f03");
}

// Without tables (none handed over yet, or null ones) every request for that table gets
// exception 2; a bad quantity or coil value is still reported as 3 first.
TEST(MissingTables, RequestsGetIllegalDataAddress) {
    struct Row {
        const char *request;
        const char *reply;
    } rows[] = {
        {"0001 0000 0006 01 01 0000 0001", "000100000003018102"},
        {"0001 0000 0006 01 02 0000 0000", "000100000003018202"},
        {"0001 0000 0006 01 03 0000 0001", "000100000003018302"},
        {"0001 0000 0006 01 04 0000 0000", "000100000003018402"},
        {"0001 0000 0006 01 05 0000 ff00", "000100000003018502"},
        {"0001 0000 0006 01 06 0000 0001", "000100000003018602"},
        {"0001 0000 0008 01 0f 0000 0001 01 01", "000100000003018f02"},
        {"0001 0000 0009 01 10 0000 0001 02 0001", "000100000003019002"},
        {"0001 0000 0006 01 01 0000 07f9", "000100000003018103"},
        {"0001 0000 0006 01 03 0000 0080", "000100000003018303"},
        {"0001 0000 0006 01 05 0000 1234", "000100000003018503"},
        {"0001 0000 0006 01 06 ffff 0001", "000100000003018602"},
        {"0001 0000 0008 01 0f 0000 0009 01 01", "000100000003018f03"},
    };
    LoadedPlugin plugin;
    ComInfo info{};
    info.stationNumber = 1;
    plugin.SetComInfo(&info);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) plugin.FlashLocalRegister(nullptr, nullptr, 0);
        for (const Row &row : rows) {
            const HostFrame frame(row.request);
            ASSERT_EQ(plugin.DataCom(&frame.array), 1);
            const ComPacket *reply = plugin.ComCommunication();
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(ToHex(reply->frame), row.reply) << row.request << " pass " << pass;
        }
    }
}

TEST(Tables, ASecondFlashLocalRegisterMovesRequestsToTheNewTables) {
    Host host;
    GuardedTable<quint8> bits{"the second bit table"};
    GuardedTable<quint16> registers{"the second register table"};
    registers[3] = 0x4242;
    host.plugin.FlashLocalRegister(bits.data(), registers.data(), kTableEntries);
    EXPECT_EQ(host.Send("0001 0000 0006 01 03 0003 0001").reply, "0001000000050103024242");
    host.Send("0001 0000 0006 01 06 0004 0007");
    host.Send("0001 0000 0006 01 05 0004 ff00");
    EXPECT_EQ(registers[4], 7);
    EXPECT_EQ(bits[4], 1);
    EXPECT_EQ(host.registers[4], 0);
    EXPECT_EQ(host.bits[4], 0);
}

}  // namespace
