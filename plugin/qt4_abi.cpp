#include "qt4_abi.h"

#include <string.h>

namespace qt4 {

namespace {

// Qt 4 changes a block's count with locked instructions; the host may hold the same blocks on
// other threads, so the plug-in changes them the same way.
inline void Ref(int *count) { __sync_fetch_and_add(count, 1); }
// True while the block has holders left.
inline bool Deref(int *count) { return __sync_sub_and_fetch(count, 1) != 0; }

// A count read alone, to tell whether a block has other holders: one that is 1 can only be
// raised by this value's holder.
inline int ReadCount(const int *count) { return *static_cast<const volatile int *>(count); }

QByteArray::Data *SharedEmptyBytes() {
    Ref(&QByteArray::shared_null.ref);
    return &QByteArray::shared_null;
}

void ReleaseBytes(QByteArray::Data *block) {
    if (!Deref(&block->ref)) qFree(block);
}

// A block with room for `capacity` bytes and none used, or null.
QByteArray::Data *NewBytes(int capacity) {
    QByteArray::Data *block =
        static_cast<QByteArray::Data *>(qMalloc(sizeof(QByteArray::Data) + capacity));
    if (block == 0) return 0;
    block->ref = 1;
    block->alloc = capacity;
    block->size = 0;
    block->data = block->array;
    block->array[0] = '\0';
    return block;
}

QString::Data *SharedEmptyString() {
    Ref(&QString::shared_null.ref);
    return &QString::shared_null;
}

void ReleaseString(QString::Data *block) {
    if (!Deref(&block->ref)) QString::free(block);
}

const size_t kListHeader = offsetof(QListData::Data, array);
const int kFirstListRoom = 4;

}  // namespace

ByteArray::ByteArray() : d(SharedEmptyBytes()) {}

ByteArray::~ByteArray() { ReleaseBytes(d); }

void ByteArray::Clear() {
    if (d == &QByteArray::shared_null) return;
    QByteArray::Data *old = d;
    d = SharedEmptyBytes();
    ReleaseBytes(old);
}

char *ByteArray::OwnBuffer(int capacity) {
    if (OwnsRoomFor(capacity)) return d->data;
    QByteArray::Data *block = NewBytes(capacity);
    if (block == 0) return 0;
    QByteArray::Data *old = d;
    d = block;
    ReleaseBytes(old);
    return block->data;
}

void ByteArray::SetSize(int size) {
    d->size = size;
    d->data[size] = '\0';
}

bool ByteArray::Assign(const char *bytes, int size) {
    QByteArray::Data *block = NewBytes(size);
    if (block == 0) return false;
    if (size > 0) memcpy(block->data, bytes, size);
    QByteArray::Data *old = d;
    d = block;
    SetSize(size);
    ReleaseBytes(old);
    return true;
}

void ByteArray::Share(const ByteArray &other) {
    Ref(&other.d->ref);
    QByteArray::Data *old = d;
    d = other.d;
    ReleaseBytes(old);
}

BorrowedBytes::BorrowedBytes(const char *bytes, int size) : pointer_(&block_) {
    block_.ref = 1;  // the caller's; never released
    block_.alloc = size;
    block_.size = size;
    block_.data = const_cast<char *>(bytes);
    block_.array[0] = '\0';
}

String::String() : d(SharedEmptyString()) {}

String::~String() { ReleaseString(d); }

void String::Clear() {
    if (IsSharedEmpty()) return;
    QString::Data *old = d;
    d = SharedEmptyString();
    ReleaseString(old);
}

bool String::Assign(const char *latin1) {
    const int size = static_cast<int>(strlen(latin1));
    QString::Data *block = static_cast<QString::Data *>(
        qMalloc(sizeof(QString::Data) + size * sizeof(unsigned short)));
    if (block == 0) return false;
    block->ref = 1;
    block->alloc = size;
    block->size = size;
    block->data = block->array;
    block->flags = 0;
    for (int i = 0; i < size; ++i) block->array[i] = static_cast<unsigned char>(latin1[i]);
    block->array[size] = 0;
    QString::Data *old = d;
    d = block;
    ReleaseString(old);
    return true;
}

QListData::Data *SharedEmptyList() {
    Ref(&QListData::shared_null.ref);
    return &QListData::shared_null;
}

void ReleaseList(QListData::Data *block, void (*destroy)(void *element)) {
    if (Deref(&block->ref)) return;
    // Qt destroys the elements from the last to the first.
    for (int i = block->end; i-- > block->begin;) destroy(block->array[i]);
    qFree(block);
}

void ShareList(QListData::Data *&block, QListData::Data *other, void (*destroy)(void *element)) {
    Ref(&other->ref);
    QListData::Data *old = block;
    block = other;
    ReleaseList(old, destroy);
}

bool AppendToList(QListData::Data *&block, void *element) {
    QListData::Data *list = block;
    const bool empty = list == &QListData::shared_null;
    if (!empty && ReadCount(&list->ref) != 1) return false;
    if (empty || list->end == list->alloc) {
        const int count = list->end - list->begin;
        const int room = count < kFirstListRoom ? kFirstListRoom : 2 * count;
        QListData::Data *grown =
            static_cast<QListData::Data *>(qMalloc(kListHeader + room * sizeof(void *)));
        if (grown == 0) return false;
        grown->ref = 1;
        grown->alloc = room;
        grown->begin = 0;
        grown->end = count;
        grown->sharable = 1;
        if (count > 0) memcpy(grown->array, list->array + list->begin, count * sizeof(void *));
        block = grown;
        // The elements moved to the new block: only the old block itself goes.
        if (empty) {
            Deref(&list->ref);
        } else {
            list->ref = 0;
            qFree(list);
        }
        list = grown;
    }
    list->array[list->end++] = element;
    return true;
}

}  // namespace qt4
