// quorvel-check: tells a host integrator, on the host's own machine, whether the Quorvel.dll in
// the host's folder fits that host. Usage: quorvel-check [FOLDER], FOLDER being the folder of the
// host's program, its QtCore4.dll and Quorvel.dll (by default the folder quorvel-check.exe is
// in). It loads that QtCore4.dll and that Quorvel.dll as the host would, names a Qt Core built
// by MSVC (which no Quorvel.dll fits), prints Qt's version, names any import of Quorvel.dll that
// does not resolve, tells which MinGW convention the host's Qt Core gives member functions and
// whether Quorvel.dll's constructor takes `this` the same way, and drives the exports through a
// table of requests with tables of its own. Exit status 0 only when all is well (report.h).
//
// It writes only to memory of its own (and the shared empty blocks' counts, which it gives back).
// A fault in foreign code stops it with the fault reported as a failure (fault_filter.h).
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "common/testing/whole_plugin.h"
#include "conventions.h"
#include "fault_filter.h"
#include "plugin_constructor.h"
#include "plugin_imports.h"
#include "qt_core.h"
#include "report.h"
#include "requests.h"

namespace {

const char kPluginFile[] = "Quorvel.dll";

// The folder given, made absolute (the loader looks for a DLL's dependencies beside it only when
// given a full path), or the one quorvel-check.exe is in.
std::string Folder(int argc, char **argv) {
    char path[MAX_PATH] = "";
    if (argc > 1) {
        const DWORD length = GetFullPathNameA(argv[1], sizeof path, path, nullptr);
        return length > 0 && length < sizeof path ? std::string(path, length) : argv[1];
    }
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

int Check(const std::string &folder) {
    std::printf("quorvel-check: the host folder %s\n", folder.c_str());
    QtCore qt;
    if (!LoadQtCore(folder, &qt)) return StopWithoutQtCore();
    if (BuiltByMsvc(qt))
        return StopAfterProblems("no Quorvel.dll fits a host on a Qt Core built by MSVC");
    CheckVersion(qt);
    FindSharedEmptyBlocks(qt);
    CheckHostConvention(qt);

    const std::string pluginPath = folder + "\\" + kPluginFile;
    if (GetFileAttributesA(pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Fail("there is no " + pluginPath,
             std::string("put Quorvel.dll into the host's folder: the one from ") +
                 (qt.convention == MemberConvention::Unknown ? "the folder for the host's MinGW"
                                                             : FolderFor(qt.convention)));
        return StopAfterProblems("there is no Quorvel.dll to check");
    }
    const bool importsResolve = CheckImports(qt, pluginPath);
    if (qt.bytesEmpty == nullptr || qt.stringEmpty == nullptr || qt.listEmpty == nullptr) {
        // Without them the objects the DLL builds cannot be checked; CheckImports named them.
        return StopAfterProblems("this Quorvel.dll cannot work with this Qt Core");
    }

    WholePlugin plugin;
    std::string error;
    static const Step loading = {"loading Quorvel.dll",
                                 "put the Quorvel.dll for this host into the folder"};
    bool loaded;
    {
        During during(loading);
        loaded = plugin.Open(pluginPath, &error);
    }
    if (!loaded) {
        Fail("the loader refuses it: " + error,
             importsResolve ? "put a Quorvel.dll of this release into the folder"
                            : "see the missing imports above");
        return StopAfterProblems("Quorvel.dll does not load");
    }
    if (!importsResolve) {
        // Some loaders leave a missing import unresolved instead of refusing the DLL; then it
        // must not be called.
        Fail("the loader loaded it with imports unresolved: the exports are not called",
             "see the missing imports above");
        return StopAfterProblems("Quorvel.dll's exports cannot be called");
    }
    Pass("Quorvel.dll loads, with all twelve functions");
    CheckPluginConvention(qt, plugin);
    DriveExports(qt, plugin);
    plugin.Close();
    return Verdict();
}

}  // namespace

int main(int argc, char **argv) {
    InstallFaultFilter();
    // No message box for a missing DLL: the loader's error comes back to the check.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        const int status = Check(Folder(argc, argv));
        std::fflush(stdout);
        return status;
    } catch (const std::exception &e) {
        return StopOnError(e.what());
    } catch (...) {
        return StopOnError("an exception of unknown type");
    }
}
