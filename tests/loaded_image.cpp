#include "loaded_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

// Little-endian fields of the PE file at an offset; 0 past the end, so a damaged file reads as
// one without exports.
struct PeFile {
    std::vector<unsigned char> bytes;
    unsigned long U16(size_t at) const {
        return at + 2 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 : 0;
    }
    unsigned long U32(size_t at) const {
        return at + 4 <= bytes.size() ? U16(at) | U16(at + 2) << 16 : 0;
    }
};

}  // namespace

std::set<std::string> ExportedNames(const std::string &library) {
    std::set<std::string> names;
    std::ifstream in(library.c_str(), std::ios::binary);
    PeFile pe{std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>())};
    const size_t header = pe.U32(0x3C);  // "PE\0\0", then the file header
    if (pe.U32(header) != 0x4550) return names;
    const size_t fileHeader = header + 4;
    const size_t sectionCount = pe.U16(fileHeader + 2);
    const size_t optional = fileHeader + 20;
    const size_t sections = optional + pe.U16(fileHeader + 16);
    const unsigned long exportRva = pe.U32(optional + 96);  // PE32 data directory 0
    // A relative virtual address to a file offset, through the section that holds it.
    auto offset = [&](unsigned long rva) -> size_t {
        for (size_t i = 0; i < sectionCount; ++i) {
            const size_t s = sections + i * 40;
            const unsigned long start = pe.U32(s + 12), size = pe.U32(s + 16);
            if (rva >= start && rva < start + size) return rva - start + pe.U32(s + 20);
        }
        return pe.bytes.size();
    };
    if (exportRva == 0) return names;
    const size_t directory = offset(exportRva);
    const unsigned long nameCount = pe.U32(directory + 24);
    const size_t nameTable = offset(pe.U32(directory + 32));
    for (unsigned long i = 0; i < nameCount; ++i) {
        const size_t at = offset(pe.U32(nameTable + 4 * i));
        if (at >= pe.bytes.size()) continue;
        const char *text = reinterpret_cast<const char *>(&pe.bytes[at]);
        names.insert(std::string(text, strnlen(text, pe.bytes.size() - at)));
    }
    return names;
}

bool IsLoaded(const std::string &library) {
    return GetModuleHandleA(library.c_str()) != nullptr;
}

Footprint CurrentFootprint() {
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    long used = 0;
    _HEAPINFO entry = {};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += static_cast<long>(entry._size);
    return Footprint{static_cast<long>(handles), used};
}

#else

std::set<std::string> ExportedNames(const std::string &library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string entry(line);
        names.insert(entry.substr(0, entry.find(' ')));
    }
    pclose(pipe);
    return names;
}

bool IsLoaded(const std::string &library) {
    // RTLD_NOLOAD finds the library only if it is still mapped.
    void *still = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) dlclose(still);
    return still != nullptr;
}

Footprint CurrentFootprint() {
    Footprint footprint = {0, 0};
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++footprint.handles;
        closedir(dir);
        footprint.handles -= 3;  // ., .. and the descriptor of the listing itself
    }
    const struct mallinfo2 heap = mallinfo2();
    footprint.heapBytes = static_cast<long>(heap.uordblks + heap.hblkhd);
    return footprint;
}

#endif
