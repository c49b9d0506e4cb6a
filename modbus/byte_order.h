// The one place where 16-bit wire fields are read and written: Modbus is big-endian.
#ifndef QUORVEL_MODBUS_BYTE_ORDER_H
#define QUORVEL_MODBUS_BYTE_ORDER_H

#include <string.h>

#include "types.h"

#if defined(__SSE2__) && QUORVEL_LITTLE_ENDIAN
#include <emmintrin.h>
#define QUORVEL_SSE2_RUNS 1
#else
#define QUORVEL_SSE2_RUNS 0
#endif

// 32-byte runs where the processor has AVX2, chosen at run time: only in 64-bit x86 builds by a
// compiler that can build one function for AVX2 alone and ask the processor what it has (GCC 5
// or later, Clang). Elsewhere, and on older processors, the 16-byte runs.
#if QUORVEL_SSE2_RUNS && defined(__x86_64__) && \
    (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 5))
#define QUORVEL_WIDE_RUNS 1
#else
#define QUORVEL_WIDE_RUNS 0
#endif

namespace modbus {

// One 16-bit load or store and a byte swap (compilers turn the shifts into one rotate), not
// two byte accesses: the register loops run these a hundred times a request.
inline quint16 SwapBytes(quint16 value) { return static_cast<quint16>(value >> 8 | value << 8); }

inline quint16 ReadBe16(const char *at) {
#if QUORVEL_LITTLE_ENDIAN
    quint16 value;
    memcpy(&value, at, sizeof value);
    return SwapBytes(value);
#else
    return static_cast<quint16>(static_cast<quint8>(at[0]) << 8 | static_cast<quint8>(at[1]));
#endif
}

inline void WriteBe16(char *at, quint16 value) {
#if QUORVEL_LITTLE_ENDIAN
    value = SwapBytes(value);
    memcpy(at, &value, sizeof value);
#else
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value);
#endif
}

#if QUORVEL_SSE2_RUNS
// Eight consecutive values to sixteen wire bytes: each 16-bit lane's bytes exchanged.
inline void WriteBe16Eight(char *out, const quint16 *values) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
}
#endif

// values[0 .. count-1] to out[0 .. 2*count-1], each high byte first: the register reads' copy.
// Nothing outside those ranges is read or written: a run can end at the table's last entry and
// at the end of the reply. With SSE2, eight values a vector, four vectors a step (fewer tests
// between them), then one at a time, and for the rest the last eight of the run once more,
// overlapping bytes already written with the same values: no scalar tail.
inline void WriteBe16RunNarrow(char *out, const quint16 *values, quint32 count) {
#if QUORVEL_SSE2_RUNS
    const quint32 kLanes = sizeof(__m128i) / sizeof(quint16);
    if (count >= kLanes) {
        quint32 done = 0;
        for (; done + 4 * kLanes < count; done += 4 * kLanes)
            for (quint32 k = 0; k < 4 * kLanes; k += kLanes)
                WriteBe16Eight(out + sizeof(quint16) * (done + k), values + done + k);
        for (; done + kLanes < count; done += kLanes)
            WriteBe16Eight(out + sizeof(quint16) * done, values + done);
        WriteBe16Eight(out + sizeof(quint16) * (count - kLanes), values + (count - kLanes));
        return;
    }
#endif
    for (quint32 i = 0; i < count; ++i) WriteBe16(out + sizeof(quint16) * i, values[i]);
}

#if QUORVEL_WIDE_RUNS
// The least count that WriteBe16RunWide takes: one 32-byte vector.
const quint32 kWideRunMinimum = 16;
// The same copy with AVX2, sixteen values a vector, the last sixteen once more for the rest
// (byte_order.cpp); count >= kWideRunMinimum, and only where WideRunsAvailable().
void WriteBe16RunWide(char *out, const quint16 *values, quint32 count);
// Whether this processor runs AVX2 code, as the operating system keeps its registers: asked once
// when the library is loaded (false until then, so nothing runs it before).
extern bool g_wideRuns;
inline bool WideRunsAvailable() { return g_wideRuns; }
#endif

inline void WriteBe16Run(char *out, const quint16 *values, quint32 count) {
#if QUORVEL_WIDE_RUNS
    if (count >= kWideRunMinimum && WideRunsAvailable())
        return WriteBe16RunWide(out, values, count);
#endif
    WriteBe16RunNarrow(out, values, count);
}

inline quint8 ReadByte(const char *at) { return static_cast<quint8>(*at); }

}  // namespace modbus

#endif  // QUORVEL_MODBUS_BYTE_ORDER_H
