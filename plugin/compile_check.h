// A compile-time check for C++98 and later: a false condition stops the build with the check's
// name in the message (static_assert where it exists, a negative array size before C++11).
#ifndef QUORVEL_COMPILE_CHECK_H
#define QUORVEL_COMPILE_CHECK_H

#if __cplusplus >= 201103L
#define QUORVEL_COMPILE_CHECK(condition, name) static_assert(condition, #name)
#else
#define QUORVEL_COMPILE_CHECK(condition, name) \
    typedef char quorvel_check_failed_##name[(condition) ? 1 : -1]
#endif

#endif  // QUORVEL_COMPILE_CHECK_H
