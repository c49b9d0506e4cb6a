// runtime_allocations.h on Windows: the plug-in DLL links its C++ runtime in, and that runtime's
// operator new, like the plug-in's own code, calls malloc and free of msvcrt.dll through the
// DLL's import slots. Those slots of each loaded plug-in are pointed at the wrappers here, which
// count while counting is on, fail those they were asked to (QuorvelFailRuntimeAllocations) and
// call msvcrt.dll's own functions otherwise; nothing else in the process goes through them.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime_allocations.h"

namespace {

volatile LONG g_counting = 0, g_patched = 0;
volatile LONG g_mallocs = 0, g_frees = 0;
volatile LONG g_succeeding = 0, g_failing = 0;

bool Counting() { return InterlockedCompareExchange(&g_counting, 0, 0) != 0; }
void Count(volatile LONG &counter) {
    if (Counting()) InterlockedIncrement(&counter);
}
// Whether this allocation is one of those made to fail; the DLL's operator new calls malloc, so
// it fails with it.
bool Fails() {
    if (!Counting()) return false;
    if (InterlockedCompareExchange(&g_succeeding, 0, 0) > 0) {
        InterlockedDecrement(&g_succeeding);
        return false;
    }
    if (InterlockedCompareExchange(&g_failing, 0, 0) > 0) {
        InterlockedDecrement(&g_failing);
        return true;
    }
    return false;
}
// A failed allocation, as msvcrt.dll reports one.
void *Refused() {
    errno = ENOMEM;
    return nullptr;
}
void *__cdecl CountedMalloc(size_t size) {
    Count(g_mallocs);
    return Fails() ? Refused() : std::malloc(size);
}
void *__cdecl CountedCalloc(size_t count, size_t size) {
    Count(g_mallocs);
    return Fails() ? Refused() : std::calloc(count, size);
}
// A realloc that fails leaves the block where it was, so it frees nothing.
void *__cdecl CountedRealloc(void *block, size_t size) {
    if (block == nullptr || size > 0) {
        Count(g_mallocs);
        if (Fails()) return Refused();
    }
    if (block != nullptr) Count(g_frees);
    return std::realloc(block, size);
}
void __cdecl CountedFree(void *block) {
    if (block != nullptr) Count(g_frees);
    std::free(block);
}

}  // namespace

extern "C" {

bool QuorvelRuntimeAllocationsCounted() { return InterlockedCompareExchange(&g_patched, 0, 0); }

void QuorvelCountRuntimeAllocations(int on) { InterlockedExchange(&g_counting, on); }

RuntimeAllocations QuorvelCountedRuntimeAllocations() {
    RuntimeAllocations counted;
    counted.mallocs = InterlockedCompareExchange(&g_mallocs, 0, 0);
    counted.frees = InterlockedCompareExchange(&g_frees, 0, 0);
    return counted;
}

// Through the wrappers, so only the plug-in's own allocations fail. The plug-in makes its records
// with malloc, never through the DLL's operator new: that reports a failed malloc by throwing
// inside its own runtime, which needs memory to do so (host_records.h).
bool QuorvelFailRuntimeAllocations(long after, long count) {
    if (!QuorvelRuntimeAllocationsCounted()) return false;
    InterlockedExchange(&g_succeeding, after);
    InterlockedExchange(&g_failing, count);
    return true;
}

bool QuorvelRuntimeAllocationKindsApart() { return false; }

void QuorvelCountAllocationsOfLibrary(const void *address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char *>(address), &module))
        return;
    HMODULE crt = GetModuleHandleA("msvcrt.dll");
    if (crt == nullptr) return;
    struct Wrapper {
        const char *name;
        void *wrapper;
    };
    const Wrapper wrappers[] = {{"malloc", reinterpret_cast<void *>(&CountedMalloc)},
                                {"calloc", reinterpret_cast<void *>(&CountedCalloc)},
                                {"realloc", reinterpret_cast<void *>(&CountedRealloc)},
                                {"free", reinterpret_cast<void *>(&CountedFree)}};
    unsigned char *base = reinterpret_cast<unsigned char *>(module);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    for (auto *library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
             base + imports.VirtualAddress);
         imports.VirtualAddress != 0 && library->Name != 0; ++library) {
        if (_stricmp(reinterpret_cast<const char *>(base + library->Name), "msvcrt.dll") != 0)
            continue;
        // The bound slots hold msvcrt.dll's addresses: each one of the four is replaced.
        for (auto *slot = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
             slot->u1.Function != 0; ++slot) {
            for (const Wrapper &w : wrappers) {
                if (slot->u1.Function !=
                    reinterpret_cast<ULONG_PTR>(GetProcAddress(crt, w.name)))
                    continue;
                DWORD protection;
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                               &protection);
                slot->u1.Function = reinterpret_cast<ULONG_PTR>(w.wrapper);
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection,
                               &protection);
                ++patched;
            }
        }
    }
    if (patched > 0) InterlockedExchange(&g_patched, 1);
}

}  // extern "C"
