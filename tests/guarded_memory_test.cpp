// The guards themselves: one access just outside a guarded table or frame ends the process, and
// the message names the memory, the byte and the side. Each row touches one byte in a child
// process (a death test); the Windows build, run under Wine, leaves them out.
#include "guarded_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "modbus/types.h"

namespace {

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)

// A read of the byte at `offset` from the start of the memory, which the compiler must make.
void Touch(const void *start, long long offset) {
    const uintptr_t address = static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(start) + offset);
    const char value = *reinterpret_cast<const volatile char *>(address);
    (void)value;
}

struct Overrun {
    const char *name;
    size_t size;       // of the guarded bytes
    long long offset;  // of the byte read
    const char *message;
};

void PrintTo(const Overrun &row, std::ostream *out) { *out << row.name; }

const Overrun kOverruns[] = {
    {"one_register_past_the_table", kTableEntries * sizeof(quint16),
     kTableEntries * sizeof(quint16),
     "an access at byte 131072 of the guarded memory, which holds 131072 bytes: past its end"},
    {"one_byte_before_the_table", kTableEntries, -1,
     "an access at byte -1 of the guarded memory, which holds 65536 bytes: before its start"},
    {"one_byte_past_a_frame", 12, 12,
     "an access at byte 12 of the guarded memory, which holds 12 bytes: past its end"},
};

class GuardedMemory : public ::testing::TestWithParam<Overrun> {};

TEST_P(GuardedMemory, FaultsAtOnceAndNamesTheOverrun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Overrun &row = GetParam();
    const GuardedRegion region(row.size, "the guarded memory");
    Touch(region.Bytes(), 0);
    Touch(region.Bytes(), static_cast<long long>(row.size) - 1);
    EXPECT_DEATH(Touch(region.Bytes(), row.offset), row.message);
}

INSTANTIATE_TEST_SUITE_P(Overruns, GuardedMemory, ::testing::ValuesIn(kOverruns),
                         [](const ::testing::TestParamInfo<Overrun> &row) {
                             return std::string(row.param.name);
                         });

#endif

}  // namespace
