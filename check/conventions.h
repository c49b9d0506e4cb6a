// The MinGW conventions for member functions, which DLL is for the hosts of each, and the call
// into the host's Qt Core that tells which one its compiler used.
//
// MinGW GCC 4.7 and later pass `this` in ECX and the callee pops its stack arguments (thiscall);
// older ones push `this` as the first stack argument and the caller pops (cdecl). Each call below
// puts a valid object of the caller's in both places, each leading to a different result, and
// saves ESP in a callee-saved register around the call, so the stack is the same afterwards
// whichever way the callee popped: it tells the convention without knowing it beforehand and
// without a way to go wrong either way.
#ifndef QUORVEL_CHECK_CONVENTIONS_H
#define QUORVEL_CHECK_CONVENTIONS_H

#include <string>

struct QtCore;

enum class MemberConvention { ThisInEcx, ThisOnStack, Unknown };

// The release's folders of the two Quorvel.dll builds.
extern const char kGcc47Folder[];
extern const char kBeforeGcc47Folder[];

// For a known convention: the hosts that use it, the folder of the DLL for them, and where it
// passes `this` ("in ECX", "on the stack").
const char *HostsOf(MemberConvention convention);
const char *FolderFor(MemberConvention convention);
const char *WhereThisGoes(MemberConvention convention);
// The remedy when the convention is not known: one of the two DLLs, either folder named.
std::string PutEitherDll();

// Learns which way the host's Qt Core takes `this`, into qt.convention, and reports it.
void CheckHostConvention(QtCore &qt);

// Calls `int QByteArray::toInt(bool *ok, int base) const` with ECX = inEcx and the stack
// (onStack, null, 10). A cdecl callee reads this = onStack, ok = null, base = 10; a thiscall
// callee reads this = inEcx, ok = onStack (it writes a bool into that object's storage, which
// must be the caller's scratch memory), base = 0, which reads decimal digits as decimal. Returns
// what the callee returned.
int CallToIntBothWays(void *toInt, const void *inEcx, void *onStack);

// Calls a constructor `Class::Class()` with ECX = inEcx and the stack (onStack): a thiscall
// constructor builds its object in inEcx, a cdecl one in onStack.
void CallConstructorBothWays(void *constructor, void *inEcx, void *onStack);

#endif  // QUORVEL_CHECK_CONVENTIONS_H
