// The exported default constructor, called as a host calls it: by its decorated name, on memory
// that the host owns, in the host compiler's calling convention for member functions.
#include <gtest/gtest.h>

#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdlib>
#include <cstring>

#include "plugin/host_records/host_records.h"
#include "plugin/quorvel.h"
#include "plugin_harness.h"

namespace {

// The host's view of class Quorvel: its members in declaration order. An empty Qt container is
// one pointer to Qt's shared empty block, so comparing pointers tells an empty one.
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

void *SharedEmpty(const void *container) { return *static_cast<void *const *>(container); }

TEST(ExportedConstructor, QUORVEL_CONSTRUCTOR_TEST) {
    LoadedPlugin plugin;
    const Constructor construct =
        reinterpret_cast<Constructor>(plugin.FindSymbol("_ZN7QuorvelC1Ev"));
    ASSERT_NE(construct, nullptr);

    // Host memory, filled with a pattern so that every field the constructor sets shows.
    void *memory = std::malloc(sizeof(HostViewOfQuorvel));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 0xCD, sizeof(HostViewOfQuorvel));
    construct(memory);
    const HostViewOfQuorvel &object = *static_cast<const HostViewOfQuorvel *>(memory);

    EXPECT_EQ(object.bitTable, nullptr);
    EXPECT_EQ(object.registerTable, nullptr);
    EXPECT_EQ(object.tableCount, 0);
    EXPECT_EQ(object.settings, nullptr) << "no settings record";
    const QList<VarRecord> emptyList;
    const QList<ComPacket> emptyQueue;
    for (void *list : object.lists) EXPECT_EQ(list, SharedEmpty(&emptyList));
    EXPECT_EQ(object.replyQueue, SharedEmpty(&emptyQueue)) << "no reply queued";
    const QString emptyString;
    EXPECT_EQ(SharedEmpty(&object.scratchVar.hostString24), SharedEmpty(&emptyString));
    EXPECT_EQ(object.callback1, nullptr);
    EXPECT_EQ(object.callback2, nullptr);
    EXPECT_EQ(object.busy, 0) << "not busy";
    // Empty Qt containers own no allocation: the host may give the memory back as it is.
    std::free(memory);
}

}  // namespace
