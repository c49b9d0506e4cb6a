// Qt Core 4's containers as they cross the host boundary. The host's records hold QByteArray,
// QString and QList values, each one pointer to a shared block whose layout Qt 4 froze for every
// 4.x release; this file pair declares those layouts, and it and the host's half beside it
// (common/qt4_host_side/, never built into the plug-in) are the only files that touch a block's
// fields. The plug-in handles the blocks itself and takes from the host's Qt Core only what every
// Qt 4 exports as plain symbols: qMalloc and qFree, QString::free (static) and the three shared
// empty blocks. So it calls no Qt member function (whose calling convention depends on the host's
// compiler), needs no Qt release newer than the host's, and runs no Qt code on the request path
// that could throw.
//
// The blocks are declared under Qt's own class names so that the compiler gives the imports
// Qt's own symbol names; nothing else of Qt is declared.
#ifndef QUORVEL_PLUGIN_QT4_ABI_H
#define QUORVEL_PLUGIN_QT4_ABI_H

#include <stddef.h>

#include "plugin/compile_check.h"

#if defined(_WIN32) && defined(QUORVEL_QT_STANDIN)
#define QUORVEL_QT_API __declspec(dllexport)
#elif defined(_WIN32)
// Data is reached through its import slot; the build forbids ld's automatic data imports.
#define QUORVEL_QT_API __declspec(dllimport)
#else
#define QUORVEL_QT_API __attribute__((visibility("default")))
#endif

// qMalloc and qFree are Qt's calls of the C runtime's malloc and free.
QUORVEL_QT_API void *qMalloc(size_t size);
QUORVEL_QT_API void qFree(void *block);

class QByteArray {
  public:
    // A block that owns its bytes has data == array, alloc bytes of room after the header's
    // one-byte array, and keeps data[size] == '\0'. One made by QByteArray::fromRawData points
    // data elsewhere, with alloc == size.
    struct Data {
        int ref;  // QBasicAtomicInt: changed only atomically
        int alloc;
        int size;
        char *data;
        char array[1];
    };
    QUORVEL_QT_API static Data shared_null;  // {1, 0, 0, shared_null.array, {0}}
};

class QString {
  public:
    struct Data {
        int ref;
        int alloc;
        int size;
        unsigned short *data;
        // clean, simpletext, righttoleft, asciiCache, capacity: one bit each, 11 reserved.
        unsigned short flags;
        unsigned short array[1];
    };
    QUORVEL_QT_API static Data shared_null;
    // Frees a block whose count reached zero, with any cache a Qt build keeps for it.
    QUORVEL_QT_API static void free(Data *block);
};

struct QListData {
    // Elements are array[begin] to array[end - 1]; a block is allocated with
    // qMalloc(offsetof(Data, array) + alloc * sizeof(void *)).
    struct Data {
        int ref;
        int alloc;
        int begin;
        int end;
        unsigned int sharable;  // a one-bit field in Qt: bit 0 of this word
        void *array[1];
    };
    QUORVEL_QT_API static Data shared_null;  // {1, 0, 0, 0, true, {0}}
};

// Qt 4's offsets, on the host's 32-bit word size and on 64-bit.
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QUORVEL_COMPILE_CHECK(offsetof(QByteArray::Data, data) == 12, QByteArray_data);
QUORVEL_COMPILE_CHECK(offsetof(QByteArray::Data, array) == 16, QByteArray_array);
QUORVEL_COMPILE_CHECK(sizeof(QByteArray::Data) == 20, QByteArray_header);
QUORVEL_COMPILE_CHECK(offsetof(QString::Data, data) == 12, QString_data);
QUORVEL_COMPILE_CHECK(offsetof(QString::Data, flags) == 16, QString_flags);
QUORVEL_COMPILE_CHECK(offsetof(QString::Data, array) == 18, QString_array);
QUORVEL_COMPILE_CHECK(sizeof(QString::Data) == 20, QString_header);
QUORVEL_COMPILE_CHECK(offsetof(QListData::Data, sharable) == 16, QListData_sharable);
QUORVEL_COMPILE_CHECK(offsetof(QListData::Data, array) == 20, QListData_array);
#else
QUORVEL_COMPILE_CHECK(offsetof(QByteArray::Data, data) == 16, QByteArray_data);
QUORVEL_COMPILE_CHECK(offsetof(QByteArray::Data, array) == 24, QByteArray_array);
QUORVEL_COMPILE_CHECK(sizeof(QByteArray::Data) == 32, QByteArray_header);
QUORVEL_COMPILE_CHECK(offsetof(QString::Data, data) == 16, QString_data);
QUORVEL_COMPILE_CHECK(offsetof(QString::Data, flags) == 24, QString_flags);
QUORVEL_COMPILE_CHECK(offsetof(QString::Data, array) == 26, QString_array);
QUORVEL_COMPILE_CHECK(sizeof(QString::Data) == 32, QString_header);
QUORVEL_COMPILE_CHECK(offsetof(QListData::Data, sharable) == 16, QListData_sharable);
QUORVEL_COMPILE_CHECK(offsetof(QListData::Data, array) == 24, QListData_array);
#endif

namespace qt4 {

// A QByteArray: one pointer to its block. Constructed empty, released when destroyed, never
// copied (a record that holds one is made and destroyed in place).
class ByteArray {
  public:
    ByteArray();
    ~ByteArray();

    const char *Bytes() const { return d->data; }
    int Size() const { return d->size; }
    bool IsSharedEmpty() const { return d == &QByteArray::shared_null; }
    // Back to the shared empty block, releasing the one held. Inline: every reply empties the
    // record's host fields, which are nearly always empty already.
    void Clear() {
        if (!IsSharedEmpty()) ReleaseHeld();
    }

    // Whether the block held has room for `capacity` bytes of its own and no other holder: its
    // count is 1 (only this value's holder could raise it), and it is neither borrowed nor small.
    // Every request asks, so the three are tested together (`&`, not `&&`: fewer branches); the
    // fields are all in the block's header, which can always be read.
    bool OwnsRoomFor(int capacity) const {
        return (*static_cast<const volatile int *>(&d->ref) == 1) & (d->data == d->array) &
               (d->alloc >= capacity);
    }
    // The plug-in's reply buffer: writable room for `capacity` bytes in a block that this value
    // alone holds, made (and the old block released) unless OwnsRoomFor(capacity). Null, with
    // nothing changed, when memory runs out.
    char *OwnBuffer(int capacity);
    // The room OwnBuffer made (valid until the block changes hands): the block's own bytes, where
    // OwnsRoomFor has checked that its data points. Taken from the block's address rather than
    // read from data: one load fewer on every request.
    char *Buffer() { return d->array; }
    // Within the capacity of OwnBuffer; keeps the terminating zero.
    void SetSize(int size) {
        d->size = size;
        Buffer()[size] = '\0';
    }

    QByteArray::Data *d;

  private:
    void ReleaseHeld();
    ByteArray(const ByteArray &);
    void operator=(const ByteArray &);
};

// A QString. The plug-in only empties and releases strings.
class String {
  public:
    String();
    ~String();
    bool IsSharedEmpty() const { return d == &QString::shared_null; }
    // As ByteArray::Clear.
    void Clear() {
        if (!IsSharedEmpty()) ReleaseHeld();
    }

    QString::Data *d;

  private:
    void ReleaseHeld();
    String(const String &);
    void operator=(const String &);
};

// The block operations that the containers are built on, and that the host's half of this
// module (common/qt4_host_side/qt4_host_side.h: making blocks with content, sharing them) builds on too.
// Qt 4 changes a block's count with locked instructions; the host may hold the same blocks on
// other threads, so the plug-in changes them the same way.
inline void AddHolder(int *count) { __sync_fetch_and_add(count, 1); }
// A block with room for `capacity` bytes and none used, or null.
QByteArray::Data *NewBytes(int capacity);
void ReleaseBytes(QByteArray::Data *block);
void ReleaseString(QString::Data *block);
QListData::Data *SharedEmptyList();
void ReleaseList(QListData::Data *block, void (*destroy)(void *element));
bool AppendToList(QListData::Data *&block, void *element);

// A QList<T> of a record type: Qt stores such elements (larger than a pointer, not movable) as
// T* made with new, and deletes each one when the last holder of the block lets go. That the
// plug-in may delete what the host's code made rests on both using one C runtime heap.
template <typename T>
class List {
  public:
    List() : d(SharedEmptyList()) {}
    ~List() { ReleaseList(d, &Destroy); }

    bool IsEmpty() const { return d->end == d->begin; }
    int Count() const { return d->end - d->begin; }
    T *At(int i) const { return static_cast<T *>(d->array[d->begin + i]); }
    // As Qt 4's clear(): the list takes the shared empty block, and the block it held loses one
    // holder; its elements are deleted only when it had no other.
    void Clear() {
        QListData::Data *old = d;
        d = SharedEmptyList();
        ReleaseList(old, &Destroy);
    }
    // Takes ownership of element, made with new. False (nothing changed) when memory runs out
    // or the block is shared.
    bool Append(T *element) { return AppendToList(d, element); }
    // How the last holder of a block frees an element.
    static void Destroy(void *element) { delete static_cast<T *>(element); }

    QListData::Data *d;

  private:
    List(const List &);
    void operator=(const List &);
};

}  // namespace qt4

#endif  // QUORVEL_PLUGIN_QT4_ABI_H
