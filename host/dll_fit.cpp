#include "dll_fit.h"

#include "check/plugin_constructor.h"
#include "check/conventions.h"
#include "check/qt_core.h"
#include "check/report.h"
#include "common/testing/whole_plugin.h"

DllFit CheckDllFit(const std::string &qtFolder, const std::string &dll) {
    QtCore qt;
    if (!LoadQtCore(qtFolder, &qt) || BuiltByMsvc(qt)) return DllFit::kRefused;
    CheckHostConvention(qt);
    FindSharedEmptyBlocks(qt);
    // The constructor's objects are compared with these blocks; without them there is nothing
    // to compare with.
    if (qt.bytesEmpty == nullptr || qt.stringEmpty == nullptr || qt.listEmpty == nullptr) {
        Fail(qt.path + " lacks a shared empty block of Qt 4's containers", kNotTheHostsQtCore);
        return DllFit::kRefused;
    }
    if (AnyProblems()) return DllFit::kRefused;
    WholePlugin plugin;
    std::string error;
    if (!plugin.Open(dll, &error)) return DllFit::kNotLoaded;
    CheckPluginConvention(qt, plugin);
    return AnyProblems() ? DllFit::kRefused : DllFit::kFits;
}
