// A stand-in for the host's Qt Core 4, for the tests only: it is not Qt. It defines exactly the
// symbols the plug-in imports from Qt Core 4, with Qt 4's names and block layouts (declared in
// plugin/qt4_abi.h), so the plug-in can be linked and run as the host would run it, and it adds
// what the tests need: allocation counters, a switch that makes allocations fail, and checks for
// blocks freed twice, freed while still held, or shared empty blocks whose counts run out.
#include <stdio.h>
#include <stdlib.h>

#include <set>

#include "plugin/qt4_abi.h"
#include "standin_hooks.h"

QByteArray::Data QByteArray::shared_null = {1, 0, 0, QByteArray::shared_null.array, {0}};
QString::Data QString::shared_null = {1, 0, 0, QString::shared_null.array, 0, {0}};
QListData::Data QListData::shared_null = {1, 0, 0, 0, 1, {0}};

namespace {

// The set of live blocks, under a spin lock: the server's loops allocate from several threads.
class Registry {
  public:
    void Lock() {
        while (__sync_lock_test_and_set(&locked_, 1)) {
        }
    }
    void Unlock() { __sync_lock_release(&locked_); }
    std::set<void *> live;
    long allocations = 0;
    long succeeding = 0;  // before the failures start
    long failing = 0;
    long faults = 0;

  private:
    volatile int locked_ = 0;
};

Registry &Blocks() {
    static Registry *registry = new Registry;  // never destroyed: blocks may outlive main
    return *registry;
}

void Fault(const char *what, const void *block) {
    fprintf(stderr, "Qt Core stand-in: %s (%p)\n", what, block);
    Registry &r = Blocks();
    __sync_fetch_and_add(&r.faults, 1);
}

bool IsSharedEmpty(const void *block) {
    return block == &QByteArray::shared_null || block == &QString::shared_null ||
           block == &QListData::shared_null;
}

}  // namespace

void *qMalloc(size_t size) {
    Registry &r = Blocks();
    r.Lock();
    if (r.succeeding > 0) {
        --r.succeeding;
    } else if (r.failing > 0) {
        --r.failing;
        r.Unlock();
        return nullptr;
    }
    void *block = malloc(size);
    if (block != nullptr) {
        // Qt's qMalloc never throws: with no memory left for the registry, neither does this.
        try {
            r.live.insert(block);
            ++r.allocations;
        } catch (...) {
            free(block);
            block = nullptr;
        }
    }
    r.Unlock();
    return block;
}

void qFree(void *block) {
    if (block == nullptr) return;
    if (IsSharedEmpty(block)) return Fault("a shared empty block freed", block);
    Registry &r = Blocks();
    r.Lock();
    const bool known = r.live.erase(block) == 1;
    r.Unlock();
    if (!known) return Fault("a block freed twice, or not allocated by qMalloc", block);
    // Every block of Qt 4's containers starts with its count.
    if (*static_cast<const int *>(block) != 0)
        Fault("a block freed while its count is not zero", block);
    free(block);
}

// QUORVEL_STANDIN_WITHOUT_STRING_FREE builds a Qt Core that lacks one of the plug-in's imports,
// for quorvel-check to name.
#if !defined(QUORVEL_STANDIN_WITHOUT_STRING_FREE)
void QString::free(Data *block) { qFree(block); }
#endif

// Every Qt 4 exports qVersion (a C++ name); the stand-in's says it is not Qt.
QUORVEL_QT_API const char *qVersion();
const char *qVersion() { return "4.8-standin (not Qt)"; }

int QuorvelStandInParseInt(const void *block, bool *ok, int base) {
    const QByteArray::Data *array = static_cast<const QByteArray::Data *>(block);
    char *end = nullptr;
    const long value = strtol(array->data, &end, base);
    if (ok != nullptr) *ok = array->size > 0 && end == array->data + array->size;
    return static_cast<int>(value);
}

extern "C" {

long QuorvelStandInAllocations() {
    Registry &r = Blocks();
    r.Lock();
    const long n = r.allocations;
    r.Unlock();
    return n;
}

long QuorvelStandInLiveBlocks() {
    Registry &r = Blocks();
    r.Lock();
    const long n = static_cast<long>(r.live.size());
    r.Unlock();
    return n;
}

void QuorvelStandInFailAllocations(long after, long count) {
    Registry &r = Blocks();
    r.Lock();
    r.succeeding = after;
    r.failing = count;
    r.Unlock();
}

long QuorvelStandInFaults() {
    if (QByteArray::shared_null.ref < 1 || QString::shared_null.ref < 1 ||
        QListData::shared_null.ref < 1)
        Fault("a shared empty block's count fell below 1", nullptr);
    return __sync_fetch_and_add(&Blocks().faults, 0);
}

}  // extern "C"
