#include "qt4_host_side.h"

#include <string.h>

namespace qt4 {

bool Assign(ByteArray &array, const char *bytes, int size) {
    QByteArray::Data *block = NewBytes(size);
    if (block == 0) return false;
    if (size > 0) memcpy(block->data, bytes, size);
    QByteArray::Data *old = array.d;
    array.d = block;
    array.SetSize(size);
    ReleaseBytes(old);
    return true;
}

void Share(ByteArray &array, const ByteArray &other) {
    AddHolder(&other.d->ref);
    QByteArray::Data *old = array.d;
    array.d = other.d;
    ReleaseBytes(old);
}

bool AssignRawData(ByteArray &array, const char *bytes, int size) {
    QByteArray::Data *block = static_cast<QByteArray::Data *>(qMalloc(sizeof(QByteArray::Data)));
    if (block == 0) return false;
    block->ref = 1;
    block->alloc = size;
    block->size = size;
    block->data = const_cast<char *>(bytes);
    block->array[0] = '\0';
    QByteArray::Data *old = array.d;
    array.d = block;
    ReleaseBytes(old);
    return true;
}

Room RoomOf(const ByteArray &array) {
    const QByteArray::Data *block = array.d;
    Room room = {0, 0, false};
    if (block == &QByteArray::shared_null || block->data != block->array) return room;
    room.bytes = block->data;
    room.size = block->alloc + 1;
    room.soleHolder = *static_cast<const volatile int *>(&block->ref) == 1;
    return room;
}

bool Assign(String &string, const char *latin1) {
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
    QString::Data *old = string.d;
    string.d = block;
    ReleaseString(old);
    return true;
}

void ShareList(QListData::Data *&block, QListData::Data *other, void (*destroy)(void *element)) {
    AddHolder(&other->ref);
    QListData::Data *old = block;
    block = other;
    ReleaseList(old, destroy);
}

BorrowedBytes::BorrowedBytes(const char *bytes, int size) : pointer_(&block_) {
    block_.ref = 1;  // the caller's; never released
    block_.alloc = size;
    block_.size = size;
    block_.data = const_cast<char *>(bytes);
    block_.array[0] = '\0';
}

}  // namespace qt4
