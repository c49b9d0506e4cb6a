// The exported default constructor, called as a host calls it: by its decorated name, on memory
// that the host owns, in the host compiler's calling convention for member functions. Each row
// is one DLL and the convention of the hosts it is for; every word of the object it builds is
// checked, because a constructor called the wrong way round returns all the same, having written
// through whatever the register or stack slot it reads held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/testing/quorvel_view.h"
#include "plugin_harness.h"
#include "runtime_allocations.h"
#include "common/qt_standin/standin_hooks.h"

namespace {

enum class Convention {
    ThisInEcx,         // thiscall: MinGW GCC 4.7 and later, as MSVC
    ThisOnStack,       // cdecl: MinGW before GCC 4.7; the caller pops `this`
    ThisFirstArgument  // the System V ABIs: like a plain function's first argument
};

struct ConstructorCase {
    const char *name;
    const char *library;
    Convention convention;
};

// Rows print by name (their padding bytes hold nothing to show).
void PrintTo(const ConstructorCase &row, std::ostream *out) { *out << row.name; }

void Construct(void *constructor, Convention convention, void *self) {
    switch (convention) {
#if defined(_WIN32) && defined(__i386__)
        case Convention::ThisInEcx:
            reinterpret_cast<void(__attribute__((thiscall)) *)(void *)>(constructor)(self);
            return;
        case Convention::ThisOnStack:
            reinterpret_cast<void(__attribute__((cdecl)) *)(void *)>(constructor)(self);
            return;
#endif
        default:
            reinterpret_cast<void (*)(void *)>(constructor)(self);
    }
}

class ExportedConstructor : public ::testing::TestWithParam<ConstructorCase> {};

TEST_P(ExportedConstructor, BuildsEveryFieldOnHostMemory) {
    LoadedPlugin plugin(GetParam().library);
    void *constructor = plugin.FindSymbol("_ZN7QuorvelC1Ev");
    ASSERT_NE(constructor, nullptr);

    // Host memory, filled with a pattern so that every field the constructor sets shows, with
    // room past the object that must stay as it was.
    const size_t room = sizeof(HostViewOfQuorvel) + 64;
    unsigned char *memory = static_cast<unsigned char *>(std::malloc(room));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0xCD, room);
    const int lists = QListData::shared_null.ref, strings = QString::shared_null.ref,
              bytes = QByteArray::shared_null.ref;
    const long qtBlocks = QuorvelStandInAllocations();
    const RuntimeAllocations runtime = QuorvelCountedRuntimeAllocations();
    {
        const CountedCalls counted;
        Construct(constructor, GetParam().convention, memory);
    }
    // The constructor allocates nothing: the host may give the memory back as it is.
    EXPECT_EQ(QuorvelStandInAllocations(), qtBlocks) << "the constructor made a Qt block";
    ExpectNoRuntimeAllocationSince(runtime, "the constructor");
    const HostViewOfQuorvel &object = *reinterpret_cast<const HostViewOfQuorvel *>(memory);

    EXPECT_EQ(object.bitTable, nullptr);
    EXPECT_EQ(object.registerTable, nullptr);
    EXPECT_EQ(object.tableCount, 0);
    EXPECT_EQ(object.settings, nullptr) << "no settings record";
    for (void *list : object.lists) EXPECT_EQ(list, &QListData::shared_null);
    EXPECT_EQ(object.replyQueue, &QListData::shared_null) << "no reply queued";
    EXPECT_EQ(QListData::shared_null.ref, lists + kConstructedListHolds);
    const VarRecord &var = object.scratchVar;
    EXPECT_EQ(var.hostString24.d, &QString::shared_null);
    EXPECT_EQ(var.hostString28.d, &QString::shared_null);
    EXPECT_EQ(QString::shared_null.ref, strings + kConstructedStringHolds);
    EXPECT_EQ(var.hostBytes56.d, &QByteArray::shared_null);
    EXPECT_EQ(QByteArray::shared_null.ref, bytes + kConstructedByteArrayHolds);
    // The host will give the memory back as it is, and with it the instance's holds on the shared
    // empty blocks, which Qt never frees: they are taken off here, so that the counts the tests
    // check across every load and every test stay exact.
    __sync_sub_and_fetch(&QListData::shared_null.ref, kConstructedListHolds);
    __sync_sub_and_fetch(&QString::shared_null.ref, kConstructedStringHolds);
    __sync_sub_and_fetch(&QByteArray::shared_null.ref, kConstructedByteArrayHolds);
    for (qint32 word : var.hostData0) EXPECT_EQ(word, 0);
    for (qint32 word : var.hostData32) EXPECT_EQ(word, 0);
    EXPECT_EQ(object.callback1, nullptr);
    EXPECT_EQ(object.callback2, nullptr);
    EXPECT_EQ(object.busy, 0) << "not busy";
    for (size_t i = sizeof(HostViewOfQuorvel); i < room; ++i)
        ASSERT_EQ(memory[i], 0xCD) << "written past the object, at offset " << i;
    std::free(memory);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExportedConstructor,
                         ::testing::Values(
#if defined(_WIN32) && defined(__i386__)
                             ConstructorCase{"MinGwGcc47AndLater_ThisInEcx",
                                             QUORVEL_DLL_GCC_4_7_AND_LATER, Convention::ThisInEcx},
                             ConstructorCase{"MinGwBeforeGcc47_ThisOnTheStack",
                                             QUORVEL_DLL_BEFORE_GCC_4_7, Convention::ThisOnStack}
#else
        ConstructorCase{"ThisAsFirstArgument", QUORVEL_PLUGIN_PATH,
                        Convention::ThisFirstArgument}
#endif
                             ),
                         [](const ::testing::TestParamInfo<ConstructorCase> &row) {
                             return row.param.name;
                         });

}  // namespace
