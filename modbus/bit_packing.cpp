#include "bit_packing.h"

#include <cstring>

#include "code_placement.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace modbus {

namespace {

// C++98 has no 64-bit literals: each 64-bit constant is joined from its 32-bit halves, which is
// still a constant expression.
#define QUORVEL_WORD64(high, low) ((static_cast<quint64>(high##u) << 32) | low##u)

const quint64 kLowBitOfEachByte = QUORVEL_WORD64(0x01010101, 0x01010101);
// Multiplying the masked word by this moves the low bit of byte i to bit 56 + i; the products
// land on distinct bits, so nothing carries into the top byte.
const quint64 kGatherLowBits = QUORVEL_WORD64(0x01020408, 0x10204080);
const int kTopByteShift = 56;

// Eight entries in memory order as one little-endian word.
inline quint64 LoadEightEntries(const quint8 *entries) {
#if QUORVEL_LITTLE_ENDIAN
    quint64 word;
    std::memcpy(&word, entries, sizeof word);
    return word;
#else
    quint64 word = 0;
    for (int b = 0; b < 8; ++b) word |= static_cast<quint64>(entries[b]) << (8 * b);
    return word;
#endif
}

inline char PackEight(const quint8 *entries) {
    return static_cast<char>(((LoadEightEntries(entries) & kLowBitOfEachByte) * kGatherLowBits) >>
                             kTopByteShift);
}

// The last, partial byte: only the first `count` (< 8) entries are read.
inline char PackTail(const quint8 *entries, quint32 count) {
    quint8 byte = 0;
    for (quint32 b = 0; b < count; ++b) byte |= static_cast<quint8>((entries[b] & 1u) << b);
    return static_cast<char>(byte);
}

#if defined(__SSE2__)
const quint32 kEntriesPerMask = 16;  // one SSE2 register of entries
const quint32 kEntriesPerWord = 64;  // four masks, one 64-bit store

// Bit i of the result is the low bit of entries[i], i < 16. Shifting each 16-bit lane left by 7
// puts every byte's low bit in that byte's top bit, which movemask gathers. The mask is widened
// from 32 bits, not 16: movemask leaves the upper bits zero, and a 16-bit cast costs a
// zero-extension per mask, which made the loop slower and its speed depend on where it falls in
// the code.
inline quint32 MaskOfSixteen(const quint8 *entries) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries));
    return static_cast<quint32>(_mm_movemask_epi8(_mm_slli_epi16(v, 7)));
}

// Four masks to the 8 bytes of 64 entries, as one word.
inline quint64 PackSixtyFour(const quint8 *entries) {
    quint64 word = 0;
    for (quint32 part = 0; part < kEntriesPerWord / kEntriesPerMask; ++part)
        word |= static_cast<quint64>(MaskOfSixteen(entries + kEntriesPerMask * part))
                << (kEntriesPerMask * part);
    return word;
}

// The word's bytes in memory order, lowest first.
inline void StoreWord(char *out, quint64 word) {
#if QUORVEL_LITTLE_ENDIAN
    std::memcpy(out, &word, sizeof word);
#else
    for (int b = 0; b < 8; ++b) out[b] = static_cast<char>(word >> (8 * b));
#endif
}
#endif

}  // namespace

void PackBitsPortable(const quint8 *entries, quint32 count, char *out) {
    quint32 done = 0;
    for (; done + 8 <= count; done += 8) *out++ = PackEight(entries + done);
    if (done < count) *out = PackTail(entries + done, count - done);
}

QUORVEL_LINE_ALIGNED void PackBits(const quint8 *entries, quint32 count, char *out) {
#if defined(__SSE2__)
    // Two words a step: the two are independent, so the processor overlaps them, and the loop's
    // own counting is paid once per 128 entries (FC1 x 2000 took about 2 ns less than with one
    // word a step).
    const quint8 *const pairsEnd = entries + (count & ~(2 * kEntriesPerWord - 1));
    for (; entries != pairsEnd; entries += 2 * kEntriesPerWord, out += 2 * sizeof(quint64)) {
        StoreWord(out, PackSixtyFour(entries));
        StoreWord(out + sizeof(quint64), PackSixtyFour(entries + kEntriesPerWord));
    }
    if (count & kEntriesPerWord) {
        StoreWord(out, PackSixtyFour(entries));
        entries += kEntriesPerWord;
        out += sizeof(quint64);
    }
    count &= kEntriesPerWord - 1;
    for (; count >= kEntriesPerMask; count -= kEntriesPerMask) {
        const quint32 mask = MaskOfSixteen(entries);
        out[0] = static_cast<char>(mask & 0xFF);
        out[1] = static_cast<char>(mask >> 8);
        entries += kEntriesPerMask;
        out += kEntriesPerMask / kBitsPerByte;
    }
    // Fewer than 16 left: at most one whole byte and one partial, without a loop of its own.
    if (count >= static_cast<quint32>(kBitsPerByte)) {
        *out++ = PackEight(entries);
        entries += kBitsPerByte;
        count -= kBitsPerByte;
    }
    if (count != 0) *out = PackTail(entries, count);
#else
    PackBitsPortable(entries, count, out);
#endif
}

namespace {

// Spreads one packed byte over eight entries: the multiply copies it into every byte of a word,
// the mask keeps bit j in byte j, and adding 0x7F to each byte carries a set bit into bit 7
// (never out of the byte), which the shift brings down to bit 0.
inline quint64 SpreadEight(quint8 packed) {
    const quint64 isolated = (packed * kLowBitOfEachByte) & QUORVEL_WORD64(0x80402010, 0x08040201);
    return ((isolated + QUORVEL_WORD64(0x7F7F7F7F, 0x7F7F7F7F)) >> 7) & kLowBitOfEachByte;
}

}  // namespace

void UnpackBits(const char *packed, quint32 count, quint8 *entries) {
    quint32 done = 0;
#if QUORVEL_LITTLE_ENDIAN
    for (; done + 8 <= count; done += 8) {
        const quint64 word = SpreadEight(static_cast<quint8>(packed[done / 8]));
        std::memcpy(entries + done, &word, sizeof word);
    }
#endif
    for (; done < count; ++done)
        entries[done] =
            static_cast<quint8>((static_cast<quint8>(packed[done / 8]) >> (done % 8)) & 1u);
}

}  // namespace modbus
