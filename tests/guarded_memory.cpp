#include "guarded_memory.h"

#include <cstdint>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The live regions, for the fault handler to name the one overrun: a fixed table, so that the
// handler reads nothing that an allocation could be changing. A region made while it is full is
// guarded all the same, only not named.
struct Named {
    uintptr_t mappingStart;
    uintptr_t mappingEnd;
    uintptr_t start;  // the region's bytes
    size_t size;
    const char *what;  // null: a free slot
};
const int kNamedRegions = 256;
Named g_named[kNamedRegions];

// A line of text built without allocating, for the fault handler.
class Line {
  public:
    void Add(const char *text) {
        while (*text != '\0' && length_ < sizeof text_) text_[length_++] = *text++;
    }
    void Add(long long value) {
        char digits[24];
        int n = 0;
        unsigned long long magnitude = value < 0 ? 0ULL - value : value;
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) Add("-");
        while (n > 0 && length_ < sizeof text_) text_[length_++] = digits[--n];
    }
    const char *Text() const { return text_; }
    size_t Length() const { return length_; }

  private:
    char text_[256];
    size_t length_ = 0;
};

// Whether the faulting address lies in a guard page of a live region; if so, the line that says
// which memory was overrun, where and by how far.
bool Describe(uintptr_t address, Line &line) {
    for (const Named &region : g_named) {
        if (region.what == nullptr || address < region.mappingStart || address >= region.mappingEnd)
            continue;
        // Inside the mapping and faulting: in the guard after the bytes or the one before them.
        // Signed before the subtraction: with a 32-bit uintptr_t (i386, the Windows build) an
        // address in front would wrap to a large positive offset.
        const long long offset =
            static_cast<long long>(address) - static_cast<long long>(region.start);
        line.Add("guarded memory: an access at byte ");
        line.Add(offset);
        line.Add(" of ");
        line.Add(region.what);
        line.Add(", which holds ");
        line.Add(static_cast<long long>(region.size));
        line.Add(offset < 0 ? " bytes: before its start\n" : " bytes: past its end\n");
        return true;
    }
    return false;
}

#if defined(_WIN32)
size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

char *MapInaccessible(size_t size) {
    return static_cast<char *>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
}
bool MakeAccessible(char *start, size_t size) {
    DWORD previous;
    return VirtualProtect(start, size, PAGE_READWRITE, &previous) != 0;
}
void Unmap(char *start, size_t) { VirtualFree(start, 0, MEM_RELEASE); }

// First in line for every exception: an access violation in a guard is named, and the process
// ends there with a failing status (no debugger is there to take it, and a MinGW test program
// has no handler of its own for it).
LONG CALLBACK OnAccessViolation(EXCEPTION_POINTERS *exception) {
    const EXCEPTION_RECORD *record = exception->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    Line line;
    if (!Describe(static_cast<uintptr_t>(record->ExceptionInformation[1]), line))
        return EXCEPTION_CONTINUE_SEARCH;
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.Text(), static_cast<DWORD>(line.Length()),
              &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

void WatchFaults() { AddVectoredExceptionHandler(1, &OnAccessViolation); }
#else
size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

char *MapInaccessible(size_t size) {
    void *mapping = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapping == MAP_FAILED ? nullptr : static_cast<char *>(mapping);
}
bool MakeAccessible(char *start, size_t size) {
    return mprotect(start, size, PROT_READ | PROT_WRITE) == 0;
}
void Unmap(char *start, size_t size) { munmap(start, size); }

struct sigaction g_previousHandler;

// Names a fault in a guard, then puts the handler that was there before back and returns: the
// access runs again and ends the process as it would have (AddressSanitizer reports it first).
void OnSegmentationFault(int signal, siginfo_t *info, void *) {
    Line line;
    if (Describe(reinterpret_cast<uintptr_t>(info->si_addr), line)) {
        const ssize_t written = write(STDERR_FILENO, line.Text(), line.Length());
        (void)written;
    }
    sigaction(signal, &g_previousHandler, nullptr);
}

void WatchFaults() {
    struct sigaction action = {};
    action.sa_sigaction = &OnSegmentationFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previousHandler);
}
#endif

}  // namespace

GuardedRegion::GuardedRegion(size_t size, const char *what) : size_(size) {
    static const bool watching = (WatchFaults(), true);
    (void)watching;
    const size_t page = PageSize();
    const size_t pages = (size + page - 1) / page;
    mappingSize_ = (pages + 2) * page;
    mapping_ = MapInaccessible(mappingSize_);
    if (mapping_ == nullptr) throw std::bad_alloc();
    if (pages > 0 && !MakeAccessible(mapping_ + page, pages * page)) {
        Unmap(mapping_, mappingSize_);
        throw std::bad_alloc();
    }
    bytes_ = mapping_ + page + pages * page - size;
    for (Named &slot : g_named) {
        if (slot.what != nullptr) continue;
        slot.mappingStart = reinterpret_cast<uintptr_t>(mapping_);
        slot.mappingEnd = slot.mappingStart + mappingSize_;
        slot.start = reinterpret_cast<uintptr_t>(bytes_);
        slot.size = size;
        slot.what = what;
        break;
    }
}

GuardedRegion::~GuardedRegion() {
    for (Named &slot : g_named)
        if (slot.what != nullptr && slot.mappingStart == reinterpret_cast<uintptr_t>(mapping_))
            slot.what = nullptr;
    Unmap(mapping_, mappingSize_);
}
