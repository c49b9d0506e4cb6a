#include "byte_order.h"

#if QUORVEL_WIDE_RUNS
#include <immintrin.h>

namespace modbus {

namespace {

// Each 16-bit lane's two bytes exchanged, in both halves of the vector.
#define QUORVEL_SWAP_LANES 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14

__attribute__((target("avx2"))) inline void WriteBe16Sixteen(char *out, const quint16 *values,
                                                             __m256i swap) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(values));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_shuffle_epi8(v, swap));
}

bool AskForWideRuns() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace

bool g_wideRuns = AskForWideRuns();

__attribute__((target("avx2"))) void WriteBe16RunWide(char *out, const quint16 *values,
                                                      quint32 count) {
    const __m256i swap = _mm256_setr_epi8(QUORVEL_SWAP_LANES, QUORVEL_SWAP_LANES);
    const quint32 kLanes = sizeof(__m256i) / sizeof(quint16);
    for (quint32 done = 0; done + kLanes < count; done += kLanes)
        WriteBe16Sixteen(out + sizeof(quint16) * done, values + done, swap);
    WriteBe16Sixteen(out + sizeof(quint16) * (count - kLanes), values + (count - kLanes), swap);
}

}  // namespace modbus

#endif  // QUORVEL_WIDE_RUNS
