// The host's half of the Qt 4 container module: what the project's own host stand-in, tests,
// fuzzer and benchmarks do with Qt 4's blocks that the plug-in never does. They make blocks with
// content, share them as Qt's copy constructors do, and lend a frame without a copy. None of it is
// built into the plug-in (a build test reads the shipped binaries' symbols for it).
#ifndef QUORVEL_COMMON_QT4_HOST_SIDE_H
#define QUORVEL_COMMON_QT4_HOST_SIDE_H

#include "plugin/qt4_abi.h"

namespace qt4 {

// A block of the array's own holding a copy of the bytes; false (nothing changed) when memory
// runs out.
bool Assign(ByteArray &array, const char *bytes, int size);
// The array takes the other's block, as Qt's copy constructor does.
void Share(ByteArray &array, const ByteArray &other);
// A block of the array's own made as QByteArray::fromRawData makes one: a header from qMalloc
// whose data points at bytes the caller keeps, unchanged, while the array holds them; alloc is
// size, and no terminating zero is promised after them. False (nothing changed) when memory runs
// out.
bool AssignRawData(ByteArray &array, const char *bytes, int size);

// A test host's view of the room in an array's block, to watch what a writer leaves past the
// bytes: data[0] to data[alloc] (the terminating zero's byte included) of a block that owns its
// bytes; none (null, 0) for raw data or a shared empty block, whose bytes are not the array's.
// soleHolder: no other array holds the block, so the room may be written.
struct Room {
    char *bytes;
    int size;
    bool soleHolder;
};
Room RoomOf(const ByteArray &array);

// A block of the string's own holding a Latin-1 text; false (nothing changed) when memory runs
// out.
bool Assign(String &string, const char *latin1);

void ShareList(QListData::Data *&block, QListData::Data *other, void (*destroy)(void *element));
// The list takes the other's block, as Qt's copy constructor does.
template <typename T>
void Share(List<T> &list, const List<T> &other) {
    ShareList(list.d, other.d, &List<T>::Destroy);
}

// A frame handed over without a copy, as QByteArray::fromRawData does, but with its header on
// the caller's stack: the plug-in only reads a frame and never releases it.
class BorrowedBytes {
  public:
    BorrowedBytes(const char *bytes, int size);
    const ByteArray *Array() const { return reinterpret_cast<const ByteArray *>(&pointer_); }

  private:
    QByteArray::Data block_;
    QByteArray::Data *pointer_;
};

}  // namespace qt4

#endif  // QUORVEL_COMMON_QT4_HOST_SIDE_H
