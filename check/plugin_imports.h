// Every import of Quorvel.dll, read from its import table and looked up where the loader will
// look: Qt Core's in the host's QtCore4.dll, the others in the system's libraries. Each one
// missing is named, Qt Core's with its Qt name.
#ifndef QUORVEL_CHECK_PLUGIN_IMPORTS_H
#define QUORVEL_CHECK_PLUGIN_IMPORTS_H

#include <string>
#include <vector>

#include "pe_tables.h"
#include "qt_core.h"

// True when all of them resolve; reported either way.
bool CheckImports(const QtCore &qt, const std::string &plugin);

// The libraries' imports looked up, QtCore4.dll's in qt.module: a line for each that does not
// resolve (and each library that does not load), and the number looked up in *count.
std::vector<std::string> UnresolvedImports(const QtCore &qt,
                                           const std::vector<ImportedLibrary> &libraries,
                                           int *count);

#endif  // QUORVEL_CHECK_PLUGIN_IMPORTS_H
