// Which convention Quorvel.dll's constructor takes `this` in, and whether it is the host's: the
// constructor is called with an object of the check's own in each place it may take `this` from
// (see conventions.h), and must build exactly one of them, word for word, and write nothing past
// it.
#ifndef QUORVEL_CHECK_PLUGIN_CONSTRUCTOR_H
#define QUORVEL_CHECK_PLUGIN_CONSTRUCTOR_H

#include "common/testing/quorvel_view.h"
#include "common/testing/whole_plugin.h"
#include "qt_core.h"

// An object for the constructor to build, and room after it that must stay as it was. Both are
// raw memory seen through the host's view, filled with kUntouchedByte and never constructed by
// the check.
struct GuardedObject {
    HostViewOfQuorvel object;
    unsigned char room[64];
};
const unsigned char kUntouchedByte = 0xCD;

// Every byte still kUntouchedByte.
bool Untouched(const GuardedObject &guarded);
// The object built word for word as this release's constructor builds it, on qt's shared empty
// blocks, and the room after it untouched.
bool Built(const GuardedObject &guarded, const QtCore &qt);

void CheckPluginConvention(const QtCore &qt, const WholePlugin &plugin);

#endif  // QUORVEL_CHECK_PLUGIN_CONSTRUCTOR_H
