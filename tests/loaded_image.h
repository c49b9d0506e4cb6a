// What the operating system says about the plug-in's library and this process, on Linux and on
// Windows: the names a library file exports, whether it is still loaded, and this process's
// handle count and heap, for the load and unload tests.
#ifndef QUORVEL_TESTS_LOADED_IMAGE_H
#define QUORVEL_TESTS_LOADED_IMAGE_H

#include <set>
#include <string>

// The names the library file exports: the dynamic symbol table of an ELF file (as nm reads it),
// the export name table of a PE file.
std::set<std::string> ExportedNames(const std::string &library);

// Whether the library at this path is mapped into this process.
bool IsLoaded(const std::string &library);

struct Footprint {
    long handles;    // open descriptors on Linux, kernel object handles on Windows
    long heapBytes;  // allocated from the C runtime's heap (which Qt uses too) and not freed
};
Footprint CurrentFootprint();

#endif  // QUORVEL_TESTS_LOADED_IMAGE_H
