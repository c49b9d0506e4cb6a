// The host's view of class Quorvel: its members in declaration order, as a host that
// constructs an instance on its own memory sees them (quorvel-check and the constructor's tests
// build objects of their own through it, quorvel-host.exe too in the check's steps; otherwise
// quorvel-host only calls the exports). An empty Qt
// container is one pointer to Qt Core's shared empty block of its class, whose count the
// constructor raised.
#ifndef QUORVEL_COMMON_TESTING_QUORVEL_VIEW_H
#define QUORVEL_COMMON_TESTING_QUORVEL_VIEW_H

#include "plugin/host_records/host_records.h"
#include "plugin/quorvel.h"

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

// Shared empty blocks an instance holds: the lists and reply queue, the scratch record's two
// strings and its byte array.
const int kConstructedListHolds = 5;
const int kConstructedStringHolds = 2;
const int kConstructedByteArrayHolds = 1;

#endif  // QUORVEL_COMMON_TESTING_QUORVEL_VIEW_H
