// Memory of the tests' host that ends flush against a page no access is allowed to (PROT_NONE
// by mmap and mprotect; PAGE_NOACCESS by VirtualAlloc and VirtualProtect on Windows), in every
// build: a read or write one byte past the end faults at once, in the test that made it, as a
// memory checker would report it but without one. The first such fault in a guard prints what was
// overrun and by how far (on standard error), then takes its ordinary course: the process ends
// (under AddressSanitizer, with its report of the access).
#ifndef QUORVEL_TESTS_GUARDED_MEMORY_H
#define QUORVEL_TESTS_GUARDED_MEMORY_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "modbus/types.h"

// `size` zeroed bytes whose last byte is the last of a page, with a guard page after them and one
// in front of the pages they take: flush against the bytes' start too when size is a whole
// number of pages. `what` (a literal) names the memory in the fault's message.
class GuardedRegion {
  public:
    GuardedRegion(size_t size, const char *what);
    ~GuardedRegion();
    GuardedRegion(const GuardedRegion &) = delete;
    GuardedRegion &operator=(const GuardedRegion &) = delete;

    char *Bytes() const { return bytes_; }
    size_t Size() const { return size_; }

  private:
    char *mapping_;
    size_t mappingSize_;
    char *bytes_;
    size_t size_;
};

// One of the host's tables, kTableEntries entries, guarded at both ends (its size is a whole
// number of pages): an index of -1 or kTableEntries faults. Reads and compares as the vector it
// replaces.
template <typename T>
class GuardedTable {
  public:
    explicit GuardedTable(const char *what) : region_(kTableEntries * sizeof(T), what) {}

    T *data() const { return reinterpret_cast<T *>(region_.Bytes()); }
    size_t size() const { return kTableEntries; }
    T &operator[](size_t i) const { return data()[i]; }
    operator std::vector<T>() const { return std::vector<T>(data(), data() + size()); }
    bool operator==(const std::vector<T> &other) const {
        return other.size() == size() && std::equal(other.begin(), other.end(), data());
    }

  private:
    GuardedRegion region_;
};

#endif  // QUORVEL_TESTS_GUARDED_MEMORY_H
