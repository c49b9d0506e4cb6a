#include "fault_filter.h"

#include <windows.h>

#include <cstdio>

#include "report.h"

namespace {

const Step *volatile g_step = nullptr;

// The file of the module that holds the address, into `path`.
void ModuleOf(const void *address, char *path, DWORD size) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module) ||
        GetModuleFileNameA(module, path, size) == 0)
        std::snprintf(path, size, "no module");
}

LONG WINAPI OnFault(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    const Step *step = g_step;
    char module[MAX_PATH] = "";
    ModuleOf(record->ExceptionAddress, module, sizeof module);
    char line[2 * MAX_PATH];
    std::snprintf(line, sizeof line, "%s: exception 0x%08lX at %p (in %s)",
                  step != nullptr ? step->what : "quorvel-check",
                  static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
                  module);
    PrintFailure(line, step != nullptr ? step->advice : kAdviseReport);
    std::printf("quorvel-check: stopped by a fault\n");
    std::fflush(stdout);
    // Nothing more runs in this process: not even the DLLs' detach code, which could fault again.
    TerminateProcess(GetCurrentProcess(), kExitFault);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void InstallFaultFilter() {
    // After the C runtime's own filter: faults in the code called are reported, not debugged.
    SetUnhandledExceptionFilter(OnFault);
}

During::During(const Step &step) { g_step = &step; }
During::~During() { g_step = nullptr; }
