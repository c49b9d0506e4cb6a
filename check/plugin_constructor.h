// Which convention Quorvel.dll's constructor takes `this` in, and whether it is the host's: the
// constructor is called with an object of the check's own in each place it may take `this` from
// (see conventions.h), and must build exactly one of them, word for word, and write nothing past
// it.
#ifndef QUORVEL_CHECK_PLUGIN_CONSTRUCTOR_H
#define QUORVEL_CHECK_PLUGIN_CONSTRUCTOR_H

#include "common/testing/whole_plugin.h"
#include "qt_core.h"

void CheckPluginConvention(const QtCore &qt, const WholePlugin &plugin);

#endif  // QUORVEL_CHECK_PLUGIN_CONSTRUCTOR_H
