// The exported default constructor, called as a host calls it: by its decorated name, on memory
// that the host owns, in the host compiler's calling convention for member functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "plugin/host_records/host_records.h"
#include "plugin/quorvel.h"
#include "plugin_harness.h"

namespace {

// The host's view of class Quorvel: its members in declaration order. An empty Qt container is
// one pointer to Qt Core's shared empty block of its class, whose count it raised.
struct HostViewOfQuorvel {
    quint8 *bitTable;
    quint16 *registerTable;
    qint32 tableCount;
    ComInfo *settings;
    void *lists[4];  // read, write, once-read and changed variables
    void *replyQueue;
    VarRecord scratchVar;
    void *callback1;
    void *callback2;
    qint32 busy;
};
static_assert(sizeof(HostViewOfQuorvel) == sizeof(Quorvel), "the host's view of the class");

// MinGW GCC 4.7 and later pass `this` in ECX (thiscall), as MSVC does; the System V ABIs pass it
// as the first argument, like a plain function's.
#if defined(_WIN32) && defined(__i386__)
typedef void(__attribute__((thiscall)) * Constructor)(void *self);
#define QUORVEL_CONSTRUCTOR_TEST ConstructsOnHostMemoryCalledAsThiscallLikeAGcc47MinGWHost
#else
typedef void (*Constructor)(void *self);
#define QUORVEL_CONSTRUCTOR_TEST ConstructsOnHostMemoryCalledWithThisAsFirstArgument
#endif

TEST(ExportedConstructor, QUORVEL_CONSTRUCTOR_TEST) {
    LoadedPlugin plugin;
    const Constructor construct =
        reinterpret_cast<Constructor>(plugin.FindSymbol("_ZN7QuorvelC1Ev"));
    ASSERT_NE(construct, nullptr);

    // Host memory, filled with a pattern so that every field the constructor sets shows.
    void *memory = std::malloc(sizeof(HostViewOfQuorvel));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0xCD, sizeof(HostViewOfQuorvel));
    const int lists = QListData::shared_null.ref, strings = QString::shared_null.ref,
              bytes = QByteArray::shared_null.ref;
    construct(memory);
    const HostViewOfQuorvel &object = *static_cast<const HostViewOfQuorvel *>(memory);

    EXPECT_EQ(object.bitTable, nullptr);
    EXPECT_EQ(object.registerTable, nullptr);
    EXPECT_EQ(object.tableCount, 0);
    EXPECT_EQ(object.settings, nullptr) << "no settings record";
    for (void *list : object.lists) EXPECT_EQ(list, &QListData::shared_null);
    EXPECT_EQ(object.replyQueue, &QListData::shared_null) << "no reply queued";
    EXPECT_EQ(QListData::shared_null.ref, lists + 5);
    const VarRecord &var = object.scratchVar;
    EXPECT_EQ(var.hostString24.d, &QString::shared_null);
    EXPECT_EQ(var.hostString28.d, &QString::shared_null);
    EXPECT_EQ(QString::shared_null.ref, strings + 2);
    EXPECT_EQ(var.hostBytes56.d, &QByteArray::shared_null);
    EXPECT_EQ(QByteArray::shared_null.ref, bytes + 1);
    for (qint32 word : var.hostData0) EXPECT_EQ(word, 0);
    for (qint32 word : var.hostData32) EXPECT_EQ(word, 0);
    EXPECT_EQ(object.callback1, nullptr);
    EXPECT_EQ(object.callback2, nullptr);
    EXPECT_EQ(object.busy, 0) << "not busy";
    // The constructor allocates nothing: the host may give the memory back as it is.
    std::free(memory);
}

}  // namespace
