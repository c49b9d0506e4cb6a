// The vector and the portable bit packers against a bit-by-bit reference, at every length and
// alignment that the word-at-a-time loops split differently.
#include "modbus/bit_packing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<char> Reference(const std::vector<quint8> &entries, size_t offset, quint32 count) {
    std::vector<char> out((count + 7) / 8, 0);
    for (quint32 k = 0; k < count; ++k)
        if (entries[offset + k] & 1) out[k / 8] = static_cast<char>(out[k / 8] | (1 << (k % 8)));
    return out;
}

TEST(BitPacking, BothPackersMatchTheReference) {
    std::mt19937 random(7);
    std::vector<quint8> entries(4096 + 64);
    for (auto &e : entries) e = static_cast<quint8>(random());
    for (size_t offset : {0, 1, 7, 15}) {
        for (quint32 count = 0; count <= 2040; count += (count < 70 ? 1 : 37)) {
            const std::vector<char> expected = Reference(entries, offset, count);
            std::vector<char> vector(expected.size() + 1, 'x'), portable(expected.size() + 1, 'x');
            modbus::PackBits(entries.data() + offset, count, vector.data());
            modbus::PackBitsPortable(entries.data() + offset, count, portable.data());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), vector.begin()))
                << "PackBits count " << count << " offset " << offset;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), portable.begin()))
                << "PackBitsPortable count " << count << " offset " << offset;
            EXPECT_EQ(vector.back(), 'x') << "wrote past the byte count";
            EXPECT_EQ(portable.back(), 'x') << "wrote past the byte count";
        }
    }
}

TEST(BitPacking, UnpackMatchesTheReferenceAndWritesNothingPastCount) {
    std::mt19937 random(11);
    std::vector<char> packed(256);
    for (auto &p : packed) p = static_cast<char>(random());
    for (quint32 count = 0; count <= 1968; count += (count < 40 ? 1 : 29)) {
        std::vector<quint8> entries(count + 9, 0x55);
        modbus::UnpackBits(packed.data(), count, entries.data());
        for (quint32 i = 0; i < count; ++i)
            ASSERT_EQ(entries[i], (static_cast<quint8>(packed[i / 8]) >> (i % 8)) & 1)
                << count << " " << i;
        for (quint32 i = count; i < entries.size(); ++i) ASSERT_EQ(entries[i], 0x55) << count;
    }
}

TEST(BitPacking, UnpackStoresExactlyZeroOrOne) {
    const char packed[] = {static_cast<char>(0xcd), static_cast<char>(0xff)};
    std::vector<quint8> entries(16, 0x55);
    modbus::UnpackBits(packed, 10, entries.data());
    const std::vector<quint8> expected = {1, 0, 1,    1,    0,    0,    1,    1,
                                          1, 1, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(entries, expected);
}

}  // namespace
