// Qt 4 functions that the stand-in exports for quorvel-check only (the plug-in imports neither):
// qVersion, and one member function, QByteArray::toInt, by which quorvel-check learns the
// convention the host's compiler gives member functions. The stand-in is built once with each:
// QUORVEL_STANDIN_CDECL_MEMBERS gives the member `this` on the stack, as MinGW before GCC 4.7
// does; without it, today's compiler passes it in ECX.
//
// This file's QByteArray is its own view of the class, holding only the block pointer that
// toInt reads: plugin/qt4_abi.h, which declares the class for the rest of the stand-in, is not
// included here, and the block's layout is read in qtcore4.cpp.
#include "standin_hooks.h"

#if defined(QUORVEL_STANDIN_CDECL_MEMBERS) && defined(_WIN32) && defined(__i386__)
#define QUORVEL_STANDIN_MEMBER_CONVENTION __attribute__((cdecl))
#else
#define QUORVEL_STANDIN_MEMBER_CONVENTION
#endif

class QByteArray {
  public:
    QUORVEL_STANDIN_API QUORVEL_STANDIN_MEMBER_CONVENTION int toInt(bool *ok = 0,
                                                                    int base = 10) const;

  private:
    const void *d;
};

// QUORVEL_STANDIN_FAULTING_MEMBER builds a Qt Core whose member faults, for quorvel-check to
// report.
int QByteArray::toInt(bool *ok, int base) const {
#if defined(QUORVEL_STANDIN_FAULTING_MEMBER)
    const int *volatile nowhere = nullptr;
    return *nowhere + base + (ok != nullptr);
#else
    return QuorvelStandInParseInt(d, ok, base);
#endif
}
