#include "conventions.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "fault_filter.h"
#include "qt_core.h"
#include "report.h"

const char kGcc47Folder[] = "mingw-gcc-4.7-and-later";
const char kBeforeGcc47Folder[] = "mingw-before-gcc-4.7";

namespace {

// The two numbers CallToIntBothWays's objects spell: the one a thiscall callee reads (in ECX)
// and the one a cdecl callee reads (on the stack).
const char kDigitsInEcx[] = "123";
const int kNumberInEcx = 123;
const char kDigitsOnStack[] = "456";
const int kNumberOnStack = 456;

}  // namespace

const char *HostsOf(MemberConvention convention) {
    return convention == MemberConvention::ThisInEcx ? "MinGW GCC 4.7 or later"
                                                     : "MinGW before GCC 4.7";
}

const char *FolderFor(MemberConvention convention) {
    return convention == MemberConvention::ThisInEcx ? kGcc47Folder : kBeforeGcc47Folder;
}

const char *WhereThisGoes(MemberConvention convention) {
    return convention == MemberConvention::ThisInEcx ? "in ECX" : "on the stack";
}

std::string PutEitherDll() {
    return std::string("put the Quorvel.dll for this host into the folder, from ") + kGcc47Folder +
           " or " + kBeforeGcc47Folder;
}

// QByteArray::toInt, in every Qt 4, called with an array in each place. The arrays are blocks of
// the check's own with count 1, which nothing frees; a thiscall callee writes its bool into the
// pointer object on the stack, which is scratch memory here.
void CheckHostConvention(QtCore &qt) {
    static const Step step = {"the host's convention (QByteArray::toInt)", kNotTheHostsQtCore};
    void *toInt = reinterpret_cast<void *>(GetProcAddress(qt.module, "_ZNK10QByteArray5toIntEPbi"));
    if (toInt == nullptr) {
        Fail(
            qt.path + " exports no QByteArray::toInt(bool*, int): cannot tell how it passes `this`",
            kUseTheHostsFolder);
        return;
    }
    struct Array {
        QByteArray::Data block;
        char room[8];  // the digits run on from block.array
        QByteArray::Data *d;
    };
    static Array inEcx, onStack;
    Array *arrays[] = {&inEcx, &onStack};
    const char *digits[] = {kDigitsInEcx, kDigitsOnStack};
    for (int i = 0; i < 2; ++i) {
        Array &array = *arrays[i];
        const int size = static_cast<int>(std::strlen(digits[i]));
        array.block.ref = 1;
        array.block.alloc = size;
        array.block.size = size;
        array.block.data = array.block.array;
        std::memcpy(reinterpret_cast<char *>(&array.block) + offsetof(QByteArray::Data, array),
                    digits[i], size + 1);
        array.d = &array.block;
    }
    int number;
    {
        During during(step);
        number = CallToIntBothWays(toInt, &inEcx.d, &onStack.d);
    }
    if (number == kNumberInEcx) {
        qt.convention = MemberConvention::ThisInEcx;
    } else if (number == kNumberOnStack) {
        qt.convention = MemberConvention::ThisOnStack;
    } else {
        Fail("QByteArray::toInt read neither array (it returned " + std::to_string(number) + ")",
             kNotTheHostsQtCore);
        return;
    }
    Pass(std::string("the host's Qt Core takes `this` ") + WhereThisGoes(qt.convention) +
         ": it was built by " + HostsOf(qt.convention) + "; the DLL for it is in " +
         FolderFor(qt.convention));
}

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
