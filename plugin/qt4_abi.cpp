#include "qt4_abi.h"

#include <string.h>

namespace qt4 {

namespace {

// True while the block has holders left.
inline bool Deref(int *count) { return __sync_sub_and_fetch(count, 1) != 0; }

// A count read alone, to tell whether a block has other holders: one that is 1 can only be
// raised by this value's holder.
inline int ReadCount(const int *count) { return *static_cast<const volatile int *>(count); }

QByteArray::Data *SharedEmptyBytes() {
    AddHolder(&QByteArray::shared_null.ref);
    return &QByteArray::shared_null;
}

QString::Data *SharedEmptyString() {
    AddHolder(&QString::shared_null.ref);
    return &QString::shared_null;
}

const size_t kListHeader = offsetof(QListData::Data, array);
const int kFirstListRoom = 4;

}  // namespace

void ReleaseBytes(QByteArray::Data *block) {
    if (!Deref(&block->ref)) qFree(block);
}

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

void ReleaseString(QString::Data *block) {
    if (!Deref(&block->ref)) QString::free(block);
}

ByteArray::ByteArray() : d(SharedEmptyBytes()) {}

ByteArray::~ByteArray() { ReleaseBytes(d); }

void ByteArray::ReleaseHeld() {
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

String::String() : d(SharedEmptyString()) {}

String::~String() { ReleaseString(d); }

void String::ReleaseHeld() {
    QString::Data *old = d;
    d = SharedEmptyString();
    ReleaseString(old);
}

QListData::Data *SharedEmptyList() {
    AddHolder(&QListData::shared_null.ref);
    return &QListData::shared_null;
}

void ReleaseList(QListData::Data *block, void (*destroy)(void *element)) {
    if (Deref(&block->ref)) return;
    // Qt destroys the elements from the last to the first.
    for (int i = block->end; i-- > block->begin;) destroy(block->array[i]);
    qFree(block);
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
