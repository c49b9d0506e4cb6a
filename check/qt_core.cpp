#include "qt_core.h"

#include <vector>

#include "fault_filter.h"
#include "pe_tables.h"
#include "report.h"

const char kQtCoreFile[] = "QtCore4.dll";
const char kUseTheHostsFolder[] =
    "run quorvel-check in the folder of the host's program, where its own QtCore4.dll is";
const char kNotTheHostsQtCore[] =
    "the QtCore4.dll in this folder is not a working Qt Core 4: use the host's own";

bool LoadQtCore(const std::string &folder, QtCore *qt) {
    qt->path = folder + "\\" + kQtCoreFile;
    // Its own dependencies (a MinGW Qt's runtime DLLs) are looked for beside it, as the host's.
    qt->module = LoadLibraryExA(qt->path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (qt->module != nullptr) return true;
    // Not counted as a problem: there is nothing to check against, which the exit status says.
    const std::string line = "cannot load " + qt->path + ": " + LoaderError();
    PrintFailure(line.c_str(),
                 "run quorvel-check in the folder of the host's program, where its QtCore4.dll "
                 "is, or give that folder as its argument");
    return false;
}

// MSVC decorates a C++ name as "?name@scope@@" and its type, MinGW (the Itanium C++ ABI) as
// "_Z" and the name's length and letters: a Qt Core that exports C++ names of the first kind and
// none of the second was built by MSVC (or a compiler that follows it), whose containers and
// constructor names Quorvel.dll does not speak.
std::string MsvcDecoratedName(const std::vector<std::string> &names) {
    const std::string *shown = nullptr;
    for (const std::string &name : names) {
        if (name.compare(0, 2, "_Z") == 0) return std::string();
        if (name.compare(0, 11, "?qVersion@@") == 0 || (shown == nullptr && name[0] == '?'))
            shown = &name;
    }
    return shown != nullptr ? *shown : std::string();
}

bool BuiltByMsvc(const QtCore &qt) {
    std::vector<std::string> names;
    std::string error;
    // A file whose export table does not read is left to the checks that follow.
    if (!ReadExportNames(qt.path, &names, &error)) return false;
    const std::string shown = MsvcDecoratedName(names);
    if (shown.empty()) return false;
    Fail(qt.path + " was built by MSVC: it exports Qt's C++ names as MSVC decorates them (" +
             shown + "), none as MinGW does",
         "no Quorvel.dll fits this host: the records' containers and the constructor's name "
         "follow MinGW's C++ ABI, so the host needs a Qt 4 built by MinGW (and to be built by "
         "MinGW itself)");
    return true;
}

void CheckVersion(const QtCore &qt) {
    static const Step step = {"Qt version (qVersion)", kNotTheHostsQtCore};
    // Qt 4 declares it in C++; look it up under the plain name too, in case a build exports both.
    void *version = reinterpret_cast<void *>(GetProcAddress(qt.module, "qVersion"));
    if (version == nullptr)
        version = reinterpret_cast<void *>(GetProcAddress(qt.module, "_Z8qVersionv"));
    if (version == nullptr) {
        Fail(qt.path + " exports no qVersion: it is not Qt Core 4", kUseTheHostsFolder);
        return;
    }
    const char *text;
    {
        During during(step);
        text = reinterpret_cast<const char *(*)()>(version)();
    }
    const std::string name = text != nullptr ? text : "";
    if (name.compare(0, 2, "4.") != 0) {
        Fail("Qt " + name + " (" + qt.path + "): not Qt 4",
             "Quorvel.dll is for hosts on Qt 4; this folder's Qt Core is another major version");
        return;
    }
    Pass("Qt version " + name + ": " + qt.path);
}

void FindSharedEmptyBlocks(QtCore &qt) {
    qt.bytesEmpty = reinterpret_cast<QByteArray::Data *>(
        GetProcAddress(qt.module, "_ZN10QByteArray11shared_nullE"));
    qt.stringEmpty =
        reinterpret_cast<QString::Data *>(GetProcAddress(qt.module, "_ZN7QString11shared_nullE"));
    qt.listEmpty = reinterpret_cast<QListData::Data *>(
        GetProcAddress(qt.module, "_ZN9QListData11shared_nullE"));
}
