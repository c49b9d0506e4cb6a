// The register runs, the 16-byte one and (where this processor has AVX2) the 32-byte one, against
// a register-at-a-time reference: every count up to the longest read, from aligned and unaligned
// places, and not a byte written outside the run.
#include "modbus/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef void (*Run)(char *out, const quint16 *values, quint32 count);

struct RunKind {
    const char *name;
    Run run;
    quint32 minimum;  // the least count it takes
};

void CheckRun(const RunKind &kind) {
    const quint32 kLongest = 127;
    std::vector<quint16> values(kLongest + 16);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<quint16>(0x0102 + i * 0x0303);
    for (size_t from : {0, 1, 7}) {
        for (quint32 count = kind.minimum; count <= kLongest; ++count) {
            std::string expected(2 * count, '\0');
            for (quint32 i = 0; i < count; ++i) {
                expected[2 * i] = static_cast<char>(values[from + i] >> 8);
                expected[2 * i + 1] = static_cast<char>(values[from + i] & 0xFF);
            }
            // One byte of room on each side of the run, odd as the reply's data is.
            std::string room(2 * count + 3, 'x');
            kind.run(&room[1], &values[from], count);
            ASSERT_EQ(room.substr(1, 2 * count), expected) << kind.name << " count " << count;
            ASSERT_EQ(room[0], 'x') << kind.name << " wrote before the run, count " << count;
            ASSERT_EQ(room.substr(2 * count + 1), "xx")
                << kind.name << " wrote past the run, count " << count;
        }
    }
}

TEST(RegisterRuns, EachCopiesHighByteFirstAndNothingOutsideTheRun) {
    CheckRun(RunKind{"WriteBe16RunNarrow", modbus::WriteBe16RunNarrow, 0});
    CheckRun(RunKind{"WriteBe16Run", modbus::WriteBe16Run, 0});
#if QUORVEL_WIDE_RUNS
    if (!modbus::WideRunsAvailable()) GTEST_SKIP() << "this processor has no AVX2";
    CheckRun(RunKind{"WriteBe16RunWide", modbus::WriteBe16RunWide, modbus::kWideRunMinimum});
#endif
}

}  // namespace
