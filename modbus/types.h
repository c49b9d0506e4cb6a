// The host interface's basic names: its fixed-width integer types (the names of its own
// declarations, defined here so that no source needs the host's headers for them) and the size
// of the tables it hands over.
#ifndef QUORVEL_MODBUS_TYPES_H
#define QUORVEL_MODBUS_TYPES_H

#include <stdint.h>

typedef signed char qint8;
typedef unsigned char quint8;
typedef short qint16;
typedef unsigned short quint16;
typedef int qint32;
typedef unsigned int quint32;
// Through the C library's header: C++98 itself has no 64-bit integer type.
typedef uint64_t quint64;

// Every table the host hands over holds one entry per Modbus address, 0 to 0xFFFF: the one place
// this size is stated.
const int kTableEntries = 65536;

// The byte order of the machine the core runs on, from the compiler.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || defined(_M_IX86) || \
    defined(_M_X64)
#define QUORVEL_LITTLE_ENDIAN 1
#else
#define QUORVEL_LITTLE_ENDIAN 0
#endif

#endif  // QUORVEL_MODBUS_TYPES_H
