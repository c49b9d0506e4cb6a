// Hints to the compiler on where the request path's code goes: a rare branch kept out of the hot
// function or off its straight line, a hot function at the start of a cache line so that its
// loops sit at the same place in every build whatever comes before them. GCC (MinGW's included)
// and Clang take them; another compiler builds the same code without them.
#ifndef QUORVEL_MODBUS_CODE_PLACEMENT_H
#define QUORVEL_MODBUS_CODE_PLACEMENT_H

#if defined(__GNUC__)
#define QUORVEL_COLD __attribute__((noinline, cold))
#define QUORVEL_LINE_ALIGNED __attribute__((aligned(64)))
#define QUORVEL_LIKELY(condition) __builtin_expect(!!(condition), 1)
#else
#define QUORVEL_COLD
#define QUORVEL_LINE_ALIGNED
#define QUORVEL_LIKELY(condition) (condition)
#endif

#endif  // QUORVEL_MODBUS_CODE_PLACEMENT_H
