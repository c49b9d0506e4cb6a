// Quorvel.dll's exports driven as the host drives them, on tables and a settings record of the
// check's own: the plain functions, then a table of requests of every kind the plug-in serves,
// refuses or ignores, each reply checked byte for byte and each write in the tables.
#ifndef QUORVEL_CHECK_REQUESTS_H
#define QUORVEL_CHECK_REQUESTS_H

#include "common/testing/whole_plugin.h"
#include "qt_core.h"

void DriveExports(const QtCore &qt, WholePlugin &plugin);

#endif  // QUORVEL_CHECK_REQUESTS_H
