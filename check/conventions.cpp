#include "conventions.h"

// ESI holds ESP across the call: both conventions preserve it. ESP is aligned to 16 bytes at
// the call, which either callee may assume; the pushes fill the slots from there.
int CallToIntBothWays(void *toInt, const void *inEcx, void *onStack) {
    int result;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $4, %%esp\n\t"
        "pushl $10\n\t"  // base, for a cdecl callee
        "pushl $0\n\t"   // ok: null for a cdecl callee, base 0 for a thiscall one
        "pushl %[onStack]\n\t"
        "movl %[inEcx], %%ecx\n\t"
        "call *%[function]\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result)
        : [function] "r"(toInt), [inEcx] "r"(inEcx), [onStack] "r"(onStack)
        : "ecx", "edx", "esi", "memory", "cc");
    return result;
}

void CallConstructorBothWays(void *constructor, void *inEcx, void *onStack) {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $12, %%esp\n\t"
        "pushl %[onStack]\n\t"
        "movl %[inEcx], %%ecx\n\t"
        "call *%[function]\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : [function] "r"(constructor), [inEcx] "r"(inEcx), [onStack] "r"(onStack)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
}
