// quorvel-check: tells a host integrator, on the host's own machine, whether the Quorvel.dll in
// the host's folder fits that host. Usage: options.cpp's kUsage: the folder of the host's program
// and its QtCore4.dll (by default the folder quorvel-check.exe is in), and that of Quorvel.dll
// when it is elsewhere. It loads that QtCore4.dll and that Quorvel.dll as the host would, names
// a Qt Core built by MSVC (which no Quorvel.dll fits), prints Qt's version, names any import of
// Quorvel.dll that does not resolve, tells which MinGW convention the host's Qt Core gives member
// functions and whether Quorvel.dll's constructor takes `this` the same way, and drives the
// exports through a table of requests with tables of its own. Exit status 0 only when all is
// well (report.h).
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
#include "options.h"
#include "plugin_constructor.h"
#include "plugin_imports.h"
#include "qt_core.h"
#include "report.h"
#include "requests.h"

namespace {

const char kPluginFile[] = "Quorvel.dll";

// A folder given, made absolute (the loader looks for a DLL's dependencies beside it only when
// given a full path).
std::string Absolute(const std::string &folder) {
    char path[MAX_PATH] = "";
    const DWORD length = GetFullPathNameA(folder.c_str(), sizeof path, path, nullptr);
    return length > 0 && length < sizeof path ? std::string(path, length) : folder;
}

// The folder quorvel-check.exe is in.
std::string OwnFolder() {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

int Check(const std::string &folder, const std::string &dllFolder) {
    std::printf("quorvel-check: the host folder %s\n", folder.c_str());
    if (dllFolder != folder)
        std::printf("quorvel-check: Quorvel.dll's folder %s\n", dllFolder.c_str());
    QtCore qt;
    if (!LoadQtCore(folder, &qt)) return StopWithoutQtCore();
    if (BuiltByMsvc(qt))
        return StopAfterProblems("no Quorvel.dll fits a host on a Qt Core built by MSVC");
    CheckVersion(qt);
    FindSharedEmptyBlocks(qt);
    CheckHostConvention(qt);

    const std::string pluginPath = dllFolder + "\\" + kPluginFile;
    if (GetFileAttributesA(pluginPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Fail("there is no " + pluginPath,
             std::string("put Quorvel.dll into the folder the host loads it from (with "
                         "--dll-folder FOLDER if that is not the host's): the one from ") +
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
    // After missing imports the loader's outcome follows from them: noted, not counted again.
    if (!loaded) {
        if (importsResolve)
            Fail("the loader refuses it: " + error,
                 "put a Quorvel.dll of this release into the folder");
        else
            Note("the loader refuses it, for the missing imports above: " + error);
        return StopAfterProblems("Quorvel.dll does not load");
    }
    if (!importsResolve) {
        // Some loaders leave a missing import unresolved instead of refusing the DLL; then it
        // must not be called.
        Note("the loader loaded it with the imports above unresolved: the exports are not called");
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
    CheckOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "quorvel-check: %s\n%s", error.c_str(), kUsage);
        return kExitNoQtCore;
    }
    if (options.help) {
        std::printf("%s", kUsage);
        return kExitAllWell;
    }
    try {
        const std::string folder =
            options.hostFolder.empty() ? OwnFolder() : Absolute(options.hostFolder);
        const std::string dllFolder =
            options.dllFolder.empty() ? folder : Absolute(options.dllFolder);
        const int status = Check(folder, dllFolder);
        std::fflush(stdout);
        return status;
    } catch (const std::exception &e) {
        return StopOnError(e.what());
    } catch (...) {
        return StopOnError("an exception of unknown type");
    }
}
