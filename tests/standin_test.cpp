// The stand-in for Qt Core catches each misuse of a block that standin_hooks.h says it catches:
// each row makes one misuse on purpose, as a faulty plug-in or host would, and expects the fault
// named; then it puts things right, so the audit after the test finds nothing more.
#include <gtest/gtest.h>

#include <string>

#include "plugin/qt4_abi.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

QByteArray::Data *NewArray(int ref, const char *digits) {
    const int size = static_cast<int>(std::char_traits<char>::length(digits));
    auto *block = static_cast<QByteArray::Data *>(qMalloc(sizeof(QByteArray::Data) + size));
    block->ref = ref;
    block->alloc = size;
    block->size = size;
    block->data = block->array;
    std::char_traits<char>::copy(block->array, digits, size + 1);
    return block;
}

void Free(QByteArray::Data *block) {
    block->ref = 0;
    qFree(block);
}

struct Misuse {
    const char *name;
    void (*make)();
    const char *fault;  // what the stand-in's report must say
};

void PrintTo(const Misuse &row, std::ostream *out) { *out << row.name; }

const Misuse kMisuses[] = {
    {"freed_twice_after_malloc_could_reuse_its_address",
     [] {
         QByteArray::Data *block = NewArray(1, "12");
         Free(block);
         QByteArray::Data *next = NewArray(1, "34");  // where malloc would put it again
         qFree(block);
         Free(next);
     },
     "a block freed twice"},
    {"freed_while_held",
     [] {
         QByteArray::Data *block = NewArray(2, "12");
         qFree(block);
     },
     "a block freed while its count is not zero"},
    {"count_lowered_past_zero_and_never_freed",
     [] {
         QByteArray::Data *block = NewArray(1, "12");
         __sync_sub_and_fetch(&block->ref, 2);
         QuorvelStandInEndTest();
         Free(block);
     },
     "a live block whose count is below 1"},
    {"made_and_never_freed",
     [] {
         QByteArray::Data *block = NewArray(1, "12");
         QuorvelStandInEndTest();
         Free(block);
     },
     "a block made during the test and still live at its end"},
#if !defined(__SANITIZE_ADDRESS__)  // there AddressSanitizer reports the write itself
    {"count_lowered_after_it_was_freed",
     [] {
         QByteArray::Data *block = NewArray(1, "12");
         Free(block);
         __sync_sub_and_fetch(&block->ref, 1);
         QuorvelStandInReleaseHeld();
     },
     "a block written after it was freed"},
#endif
    {"not_from_qmalloc",
     [] {
         static QByteArray::Data block = {1, 0, 0, block.array, {0}};
         qFree(&block);
     },
     "a block not allocated by qMalloc"},
    {"shared_empty_freed", [] { qFree(&QString::shared_null); }, "a shared empty block freed"},
    {"to_int_given_a_count_of_zero",
     [] {
         QByteArray::Data *block = NewArray(0, "12");
         bool ok = false;
         EXPECT_EQ(QuorvelStandInParseInt(block, &ok, 10), 12);
     },
     "a byte array whose count is below 1, handed to QByteArray::toInt"},
};

class StandInCatches : public ::testing::TestWithParam<Misuse> {};

TEST_P(StandInCatches, TheMisuseNamed) {
    char text[4096];
    QuorvelStandInTakeFaults(text, sizeof text);
    GetParam().make();
    const long faults = QuorvelStandInTakeFaults(text, sizeof text);
    EXPECT_EQ(faults, 1) << text;
    EXPECT_NE(std::string(text).find(GetParam().fault), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Misuses, StandInCatches, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse> &row) {
                             return std::string(row.param.name);
                         });

// QByteArray::toInt as Qt's: the block is held while read, and left as it was.
TEST(StandIn, ToIntHoldsTheBlockWhileReadingAndLeavesItsCount) {
    QByteArray::Data *block = NewArray(1, "1234");
    bool ok = false;
    EXPECT_EQ(QuorvelStandInParseInt(block, &ok, 10), 1234);
    EXPECT_TRUE(ok);
    EXPECT_EQ(block->ref, 1);
    Free(block);
}

}  // namespace
