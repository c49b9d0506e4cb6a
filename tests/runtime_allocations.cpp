// The interposer behind runtime_allocations.h, a shared object linked into the test programs
// ahead of the C and C++ runtimes, so that the plug-in's calls of operator new and malloc reach
// it. Each definition forwards to glibc's own allocator (its __libc_* entry points, which need
// no lookup and so never recurse), counts while counting is on, and fails those it was asked to
// (QuorvelFailRuntimeAllocations) as glibc fails them. Nothing here allocates.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

#include <new>

#include "runtime_allocations.h"

namespace {

int g_counting = 0;
long g_news = 0, g_deletes = 0, g_mallocs = 0, g_frees = 0;

bool Counting() { return __atomic_load_n(&g_counting, __ATOMIC_RELAXED) != 0; }
void Count(long &counter) {
    if (Counting()) __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
}

}  // namespace

extern "C" {

void QuorvelCountRuntimeAllocations(int on) { __atomic_store_n(&g_counting, on, __ATOMIC_SEQ_CST); }

RuntimeAllocations QuorvelCountedRuntimeAllocations() {
    RuntimeAllocations counted;
    counted.news = __atomic_load_n(&g_news, __ATOMIC_SEQ_CST);
    counted.deletes = __atomic_load_n(&g_deletes, __ATOMIC_SEQ_CST);
    counted.mallocs = __atomic_load_n(&g_mallocs, __ATOMIC_SEQ_CST);
    counted.frees = __atomic_load_n(&g_frees, __ATOMIC_SEQ_CST);
    return counted;
}

// Whether a call of malloc reaches this object (or the sanitizer's hooks): Valgrind replaces
// every malloc, and the counts would stay 0 whatever the plug-in did.
bool QuorvelRuntimeAllocationsCounted() {
    static const bool counted = [] {
        void *(*volatile allocate)(size_t) = &malloc;
        const long before = __atomic_load_n(&g_mallocs, __ATOMIC_SEQ_CST);
        QuorvelCountRuntimeAllocations(1);
        free(allocate(1));
        QuorvelCountRuntimeAllocations(0);
        return __atomic_load_n(&g_mallocs, __ATOMIC_SEQ_CST) != before;
    }();
    return counted;
}

}  // extern "C"

#if defined(__SANITIZE_ADDRESS__)

// AddressSanitizer's allocator serves malloc and operator new, and a definition of either here
// would come after its own; it reports both to these hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t), void (*free_hook)(const volatile void *));

namespace {
void OnMalloc(const volatile void *, size_t) { Count(g_mallocs); }
void OnFree(const volatile void *) { Count(g_frees); }
__attribute__((constructor)) void InstallHooks() {
    __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
}
}  // namespace

extern "C" bool QuorvelFailRuntimeAllocations(long, long) { return false; }
extern "C" bool QuorvelRuntimeAllocationKindsApart() { return false; }

#else

namespace {

long g_succeeding = 0, g_failing = 0;

// Whether this allocation, by operator new or by malloc, calloc or realloc, is one of those made
// to fail: one switch for both, so a record fails however the plug-in makes it.
bool Fails() {
    if (!Counting()) return false;
    if (__atomic_load_n(&g_succeeding, __ATOMIC_RELAXED) > 0) {
        __atomic_sub_fetch(&g_succeeding, 1, __ATOMIC_RELAXED);
        return false;
    }
    if (__atomic_load_n(&g_failing, __ATOMIC_RELAXED) > 0) {
        __atomic_sub_fetch(&g_failing, 1, __ATOMIC_RELAXED);
        return true;
    }
    return false;
}

// A failed allocation of the C heap, as glibc reports one.
void *Refused() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

bool QuorvelFailRuntimeAllocations(long after, long count) {
    if (!QuorvelRuntimeAllocationsCounted()) return false;
    __atomic_store_n(&g_succeeding, after, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_failing, count, __ATOMIC_SEQ_CST);
    return true;
}
bool QuorvelRuntimeAllocationKindsApart() { return true; }

void *malloc(size_t size) {
    Count(g_mallocs);
    return Fails() ? Refused() : __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    Count(g_mallocs);
    return Fails() ? Refused() : __libc_calloc(count, size);
}
// A realloc that fails leaves the block where it was, so it frees nothing.
void *realloc(void *block, size_t size) {
    if (block == nullptr || size > 0) {
        Count(g_mallocs);
        if (Fails()) return Refused();
    }
    if (block != nullptr) Count(g_frees);
    return __libc_realloc(block, size);
}
void free(void *block) {
    if (block != nullptr) Count(g_frees);
    __libc_free(block);
}
}  // extern "C"

namespace {

void *New(size_t size, size_t alignment) {
    Count(g_news);
    if (Fails()) return nullptr;
    if (size == 0) size = 1;
    return alignment <= alignof(max_align_t) ? __libc_malloc(size)
                                             : __libc_memalign(alignment, size);
}
void *NewOrThrow(size_t size, size_t alignment) {
    void *block = New(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void Delete(void *block) {
    if (block == nullptr) return;
    Count(g_deletes);
    __libc_free(block);
}
const size_t kPlain = alignof(max_align_t);

}  // namespace

// Every replaceable form, nothrow, sized and aligned included.
void *operator new(size_t size) { return NewOrThrow(size, kPlain); }
void *operator new[](size_t size) { return NewOrThrow(size, kPlain); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return New(size, kPlain); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return New(size, kPlain); }
void *operator new(size_t size, std::align_val_t a) { return NewOrThrow(size, size_t(a)); }
void *operator new[](size_t size, std::align_val_t a) { return NewOrThrow(size, size_t(a)); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return New(size, size_t(a));
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return New(size, size_t(a));
}
void operator delete(void *block) noexcept { Delete(block); }
void operator delete[](void *block) noexcept { Delete(block); }
void operator delete(void *block, size_t) noexcept { Delete(block); }
void operator delete[](void *block, size_t) noexcept { Delete(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { Delete(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { Delete(block); }
void operator delete(void *block, std::align_val_t) noexcept { Delete(block); }
void operator delete[](void *block, std::align_val_t) noexcept { Delete(block); }
void operator delete(void *block, size_t, std::align_val_t) noexcept { Delete(block); }
void operator delete[](void *block, size_t, std::align_val_t) noexcept { Delete(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    Delete(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    Delete(block);
}

#endif
