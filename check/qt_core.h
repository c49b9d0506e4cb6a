// The host's Qt Core as quorvel-check sees it: loaded from the host's folder as the host loads
// it, the compiler that built it, its version, and the shared empty blocks that the objects
// Quorvel.dll builds must point to.
#ifndef QUORVEL_CHECK_QT_CORE_H
#define QUORVEL_CHECK_QT_CORE_H

#include <windows.h>

#include <string>
#include <vector>

#include "conventions.h"
#include "plugin/qt4_abi.h"

extern const char kQtCoreFile[];  // QtCore4.dll
// The remedies for a QtCore4.dll that is not the host's Qt Core 4, or none that works.
extern const char kUseTheHostsFolder[];
extern const char kNotTheHostsQtCore[];

struct QtCore {
    HMODULE module = nullptr;
    std::string path;
    QByteArray::Data *bytesEmpty = nullptr;
    QString::Data *stringEmpty = nullptr;
    QListData::Data *listEmpty = nullptr;
    MemberConvention convention = MemberConvention::Unknown;
};

// Loads the folder's QtCore4.dll; false, reported, when it does not load.
bool LoadQtCore(const std::string &folder, QtCore *qt);
// True, reported, when MSVC built it: its C++ names are then decorated as MSVC decorates them,
// not as MinGW does, and neither Quorvel.dll can link to it.
bool BuiltByMsvc(const QtCore &qt);
// Of a DLL's export names: one that MSVC decorated, to show (qVersion's if it is there), when
// they hold such names and none that MinGW decorated; empty otherwise.
std::string MsvcDecoratedName(const std::vector<std::string> &names);
// Reports Qt's version, from qVersion.
void CheckVersion(const QtCore &qt);
// Looks up the shared empty blocks; those missing stay null (the imports' check names them).
void FindSharedEmptyBlocks(QtCore &qt);

#endif  // QUORVEL_CHECK_QT_CORE_H
