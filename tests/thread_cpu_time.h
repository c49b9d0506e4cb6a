// What the in-process loop tests ask of a loop's thread: the CPU time it has used, so that a
// test can tell a sleeping loop from one that spins.
#ifndef QUORVEL_TESTS_THREAD_CPU_TIME_H
#define QUORVEL_TESTS_THREAD_CPU_TIME_H

#include <pthread.h>
#include <time.h>

#include <thread>

// The thread's own CPU time in seconds, or -1 when the system cannot say.
inline double ThreadSeconds(std::thread &thread) {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &used) != 0)
        return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

#endif  // QUORVEL_TESTS_THREAD_CPU_TIME_H
