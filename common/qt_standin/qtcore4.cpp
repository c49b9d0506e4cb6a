// A stand-in for the host's Qt Core 4, the one that quorvel-host, the benchmarks, the fuzzers and
// the tests run the plug-in on under Linux: it is not Qt. It defines exactly the symbols the
// plug-in imports from Qt Core 4, with Qt 4's names and block layouts (declared in
// plugin/qt4_abi.h), so the plug-in can be linked and run as the host would run it, and it adds
// what the tests need, as a memory checker would: allocation counters, a switch that makes
// allocations fail, freed blocks held back poisoned, and an audit of the live blocks at the end
// of each test (standin_hooks.h lists what is caught).
//
// Every block carries a header of the stand-in's own in front of it, so that keeping track of
// blocks allocates nothing beyond the block itself: a test that counts the C runtime's
// allocations sees exactly one malloc for each qMalloc, as with Qt's own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/qt4_abi.h"
#include "standin_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

QByteArray::Data QByteArray::shared_null = {1, 0, 0, QByteArray::shared_null.array, {0}};
QString::Data QString::shared_null = {1, 0, 0, QString::shared_null.array, 0, {0}};
QListData::Data QListData::shared_null = {1, 0, 0, 0, 1, {0}};

namespace {

// What the header says of its block; anything else in front of a freed block was not made here.
const unsigned kLive = 0x51b10c4e;
const unsigned kHeld = 0xf2eeb10c;
// The byte a held block is filled with; a block whose bytes changed was written after its free.
const unsigned char kPoison = 0xdb;
// Freed blocks are held until the test ends or they exceed this; then the oldest go first.
const size_t kHeldBytesBound = size_t(16) << 20;

struct Header {
    unsigned state;            // kLive or kHeld
    unsigned generation : 31;  // the test that made it
    unsigned reported : 1;     // its count's fault is reported once
    size_t size;
    Header *prev;
    Header *next;
};
// The header's room, a multiple of malloc's alignment on every target, so the block keeps it.
const size_t kHeaderRoom = 32;
static_assert(sizeof(Header) <= kHeaderRoom, "the header fits in front of the block");

Header *HeaderOf(const void *block) {
    return reinterpret_cast<Header *>(static_cast<char *>(const_cast<void *>(block)) - kHeaderRoom);
}
void *BlockOf(Header *header) { return reinterpret_cast<char *>(header) + kHeaderRoom; }
// Every block of Qt 4's containers starts with its count.
int CountOf(const Header *header) {
    return *reinterpret_cast<const volatile int *>(reinterpret_cast<const char *>(header) +
                                                   kHeaderRoom);
}

// A doubly linked list of headers, oldest first.
struct Chain {
    Header *first = nullptr;
    Header *last = nullptr;
    long length = 0;
    void Append(Header *h) {
        h->prev = last;
        h->next = nullptr;
        (last != nullptr ? last->next : first) = h;
        last = h;
        ++length;
    }
    void Remove(Header *h) {
        (h->prev != nullptr ? h->prev->next : first) = h->next;
        (h->next != nullptr ? h->next->prev : last) = h->prev;
        --length;
    }
};

// The fault descriptions since they were last taken, in room of their own: a fault may be found
// with no memory left.
const size_t kFaultTextRoom = 4096;

// The live and held blocks, under a spin lock: the server's loops allocate from several threads.
class Registry {
  public:
    void Lock() {
        while (__sync_lock_test_and_set(&locked_, 1)) {
        }
    }
    void Unlock() { __sync_lock_release(&locked_); }
    Chain live;
    Chain held;
    size_t heldBytes = 0;
    unsigned generation = 0;
    long allocations = 0;
    long succeeding = 0;  // before the failures start
    long failing = 0;
    long faults = 0;
    long untakenFaults = 0;
    char faultText[kFaultTextRoom] = {};
    size_t faultTextLength = 0;

  private:
    volatile int locked_ = 0;
};

Registry &Blocks() {
    static Registry *registry = new Registry;  // never destroyed: blocks may outlive main
    return *registry;
}

// A held block's count is not read: it is poisoned.
const long kCountUnread = -0x7fffffffL - 1;

// With the lock held: counts and records a fault, and prints it.
void FaultLocked(Registry &r, const char *what, const void *block, long size, long count) {
    char line[256];
    if (size >= 0 && count != kCountUnread)
        snprintf(line, sizeof line, "Qt Core stand-in: %s (%p, %ld bytes, count %ld)\n", what,
                 block, size, count);
    else if (size >= 0)
        snprintf(line, sizeof line, "Qt Core stand-in: %s (%p, %ld bytes)\n", what, block, size);
    else
        snprintf(line, sizeof line, "Qt Core stand-in: %s (%p)\n", what, block);
    fputs(line, stderr);
    ++r.faults;
    ++r.untakenFaults;
    const size_t length = strlen(line), room = sizeof r.faultText - 1 - r.faultTextLength;
    const size_t taken = length < room ? length : room;
    memcpy(r.faultText + r.faultTextLength, line, taken);
    r.faultTextLength += taken;
}

void Fault(const char *what, const void *block) {
    Registry &r = Blocks();
    r.Lock();
    FaultLocked(r, what, block, -1, 0);
    r.Unlock();
}

void FaultLocked(Registry &r, const char *what, Header *header) {
    FaultLocked(r, what, BlockOf(header), static_cast<long>(header->size), CountOf(header));
}

bool IsSharedEmpty(const void *block) {
    return block == &QByteArray::shared_null || block == &QString::shared_null ||
           block == &QListData::shared_null;
}

// Whether the header room in front of a block is memory this process may read: under
// AddressSanitizer, in front of a block from anyone else's malloc lies a red zone.
bool HeaderReadable(const void *block) {
#if defined(__SANITIZE_ADDRESS__)
    return !__asan_region_is_poisoned(HeaderOf(block), sizeof(Header));
#else
    (void)block;
    return true;
#endif
}

void Poison(Header *h, bool on) {
#if defined(__SANITIZE_ADDRESS__)
    // A held block is also out of bounds to AddressSanitizer: a late access is reported at once.
    if (on) {
        memset(BlockOf(h), kPoison, h->size);
        ASAN_POISON_MEMORY_REGION(BlockOf(h), h->size);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(BlockOf(h), h->size);
    }
#else
    if (on) memset(BlockOf(h), kPoison, h->size);
#endif
}

// With the lock held: gives the oldest held block back to the C runtime, after checking that
// nothing wrote to it since it was freed (a count lowered after it reached zero, say).
void ReleaseOldestHeld(Registry &r) {
    Header *h = r.held.first;
    r.held.Remove(h);
    r.heldBytes -= h->size;
    Poison(h, false);
    const unsigned char *bytes = static_cast<const unsigned char *>(BlockOf(h));
    for (size_t i = 0; i < h->size; ++i) {
        if (bytes[i] != kPoison) {
            FaultLocked(r, "a block written after it was freed (a count lowered past zero?)",
                        BlockOf(h), static_cast<long>(h->size), CountOf(h));
            break;
        }
    }
    h->state = 0;
    free(h);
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
    Header *h = static_cast<Header *>(malloc(kHeaderRoom + size));
    if (h == nullptr) {
        r.Unlock();
        return nullptr;
    }
    memset(BlockOf(h), kStandInFreshByte, size);
    h->state = kLive;
    h->generation = r.generation;
    h->size = size;
    h->reported = 0;
    r.live.Append(h);
    ++r.allocations;
    r.Unlock();
    return BlockOf(h);
}

void qFree(void *block) {
    if (block == nullptr) return;
    if (IsSharedEmpty(block)) return Fault("a shared empty block freed", block);
    if (!HeaderReadable(block)) return Fault("a block not allocated by qMalloc, freed", block);
    Registry &r = Blocks();
    r.Lock();
    Header *h = HeaderOf(block);
    if (h->state == kHeld) {
        FaultLocked(r, "a block freed twice", block, static_cast<long>(h->size), kCountUnread);
    } else if (h->state != kLive) {
        FaultLocked(r, "a block not allocated by qMalloc, freed", block, -1, 0);
    } else {
        if (CountOf(h) != 0)
            FaultLocked(r, "a block freed while its count is not zero", h);
        r.live.Remove(h);
        h->state = kHeld;
        Poison(h, true);
        r.held.Append(h);
        r.heldBytes += h->size;
        while (r.heldBytes > kHeldBytesBound) ReleaseOldestHeld(r);
    }
    r.Unlock();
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
    QByteArray::Data *array = static_cast<QByteArray::Data *>(const_cast<void *>(block));
    // Qt parses a copy of the array, which shares an owned block (its count raised, then
    // lowered, and the block freed if that was the last holder) and copies borrowed bytes.
    const bool shared = array->data == array->array;
    if (shared && __sync_fetch_and_add(&array->ref, 1) < 1)
        Fault("a byte array whose count is below 1, handed to QByteArray::toInt", block);
    char *end = nullptr;
    const long value = strtol(array->data, &end, base);
    if (ok != nullptr) *ok = array->size > 0 && end == array->data + array->size;
    if (shared && __sync_sub_and_fetch(&array->ref, 1) == 0) qFree(array);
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
    const long n = r.live.length;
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
    Registry &r = Blocks();
    r.Lock();
    const QByteArray::Data *bytes = &QByteArray::shared_null;
    const QString::Data *string = &QString::shared_null;
    const QListData::Data *list = &QListData::shared_null;
    if (bytes->ref < 1) FaultLocked(r, "a shared empty byte array's count fell below 1", bytes, -1, 0);
    if (string->ref < 1) FaultLocked(r, "a shared empty string's count fell below 1", string, -1, 0);
    if (list->ref < 1) FaultLocked(r, "a shared empty list's count fell below 1", list, -1, 0);
    const long n = r.faults;
    r.Unlock();
    return n;
}

void QuorvelStandInSharedCounts(QuorvelSharedCounts *now) {
    now->byteArray = *static_cast<const volatile int *>(&QByteArray::shared_null.ref);
    now->string = *static_cast<const volatile int *>(&QString::shared_null.ref);
    now->list = *static_cast<const volatile int *>(&QListData::shared_null.ref);
}

long QuorvelStandInCheckSharedCounts(const QuorvelSharedCounts *before, const char *span) {
    QuorvelSharedCounts now;
    QuorvelStandInSharedCounts(&now);
    const struct {
        const char *name;
        int before, now;
        const void *block;
    } counts[] = {{"byte array", before->byteArray, now.byteArray, &QByteArray::shared_null},
                  {"string", before->string, now.string, &QString::shared_null},
                  {"list", before->list, now.list, &QListData::shared_null}};
    Registry &r = Blocks();
    r.Lock();
    long found = 0;
    for (const auto &count : counts) {
        if (count.now == count.before) continue;
        char what[200];
        snprintf(what, sizeof what, "the shared empty %s's count changed by %+d %s (%d to %d): %s",
                 count.name, count.now - count.before, span, count.before, count.now,
                 count.now > count.before ? "a hold taken and never given back"
                                          : "a hold given back that was never taken");
        FaultLocked(r, what, count.block, -1, 0);
        ++found;
    }
    r.Unlock();
    return found;
}

void QuorvelStandInReleaseHeld() {
    Registry &r = Blocks();
    r.Lock();
    while (r.held.first != nullptr) ReleaseOldestHeld(r);
    r.Unlock();
}

void QuorvelStandInEndTest() {
    QuorvelStandInFaults();  // the shared empty blocks' counts
    Registry &r = Blocks();
    r.Lock();
    for (Header *h = r.live.first; h != nullptr; h = h->next) {
        if (CountOf(h) < 1) {
            if (h->reported) continue;
            FaultLocked(r, "a live block whose count is below 1 (lowered more often than raised)",
                        h);
            h->reported = 1;
        } else if (h->generation == r.generation) {
            FaultLocked(r, "a block made during the test and still live at its end (leaked)", h);
        }
    }
    while (r.held.first != nullptr) ReleaseOldestHeld(r);
    r.Unlock();
}

void QuorvelStandInBeginTest() {
    Registry &r = Blocks();
    r.Lock();
    ++r.generation;
    r.Unlock();
}

long QuorvelStandInTakeFaults(char *text, size_t size) {
    Registry &r = Blocks();
    r.Lock();
    const long n = r.untakenFaults;
    if (size > 0) {
        const size_t length = r.faultTextLength < size - 1 ? r.faultTextLength : size - 1;
        memcpy(text, r.faultText, length);
        text[length] = '\0';
    }
    r.untakenFaults = 0;
    r.faultTextLength = 0;
    r.Unlock();
    return n;
}

}  // extern "C"
