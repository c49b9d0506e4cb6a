#include "plugin_constructor.h"

#include <cstring>
#include <string>

#include "conventions.h"
#include "fault_filter.h"
#include "report.h"

namespace {

alignas(GuardedObject) unsigned char g_objectInEcx[sizeof(GuardedObject)];
alignas(GuardedObject) unsigned char g_objectOnStack[sizeof(GuardedObject)];

}  // namespace

bool Untouched(const GuardedObject &guarded) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&guarded);
    for (size_t i = 0; i < sizeof guarded; ++i)
        if (bytes[i] != kUntouchedByte) return false;
    return true;
}

bool Built(const GuardedObject &guarded, const QtCore &qt) {
    const HostViewOfQuorvel &o = guarded.object;
    bool built = o.bitTable == nullptr && o.registerTable == nullptr && o.tableCount == 0 &&
                 o.settings == nullptr && o.replyQueue == qt.listEmpty && o.callback1 == nullptr &&
                 o.callback2 == nullptr && o.busy == 0 &&
                 o.scratchVar.hostString24.d == qt.stringEmpty &&
                 o.scratchVar.hostString28.d == qt.stringEmpty &&
                 o.scratchVar.hostBytes56.d == qt.bytesEmpty;
    for (void *list : o.lists) built = built && list == qt.listEmpty;
    for (qint32 word : o.scratchVar.hostData0) built = built && word == 0;
    for (qint32 word : o.scratchVar.hostData32) built = built && word == 0;
    for (unsigned char kept : guarded.room) built = built && kept == kUntouchedByte;
    return built;
}

void CheckPluginConvention(const QtCore &qt, const WholePlugin &plugin) {
    static const Step step = {"Quorvel.dll's constructor",
                              "put the Quorvel.dll for this host into the folder"};
    void *constructor = plugin.FindSymbol("_ZN7QuorvelC1Ev");
    if (constructor == nullptr) {
        Fail(
            "Quorvel.dll exports no constructor Quorvel::Quorvel()",
            "this is not a Quorvel.dll of this release: put the one for this host into the folder");
        return;
    }
    std::memset(g_objectInEcx, kUntouchedByte, sizeof g_objectInEcx);
    std::memset(g_objectOnStack, kUntouchedByte, sizeof g_objectOnStack);
    GuardedObject &inEcx = *reinterpret_cast<GuardedObject *>(g_objectInEcx);
    GuardedObject &onStack = *reinterpret_cast<GuardedObject *>(g_objectOnStack);
    {
        During during(step);
        CallConstructorBothWays(constructor, &inEcx, &onStack);
    }
    MemberConvention convention = MemberConvention::Unknown;
    GuardedObject *built = nullptr;
    if (Built(inEcx, qt) && Untouched(onStack)) {
        convention = MemberConvention::ThisInEcx;
        built = &inEcx;
    } else if (Built(onStack, qt) && Untouched(inEcx)) {
        convention = MemberConvention::ThisOnStack;
        built = &onStack;
    }
    if (built == nullptr) {
        Fail("Quorvel.dll's constructor built neither object as this release's constructor does",
             PutEitherDll());
        return;
    }
    // The object is the check's and goes unused: the holds it took on the shared empty blocks
    // are given back, as its destructor would.
    __sync_sub_and_fetch(&qt.listEmpty->ref, kConstructedListHolds);
    __sync_sub_and_fetch(&qt.stringEmpty->ref, kConstructedStringHolds);
    __sync_sub_and_fetch(&qt.bytesEmpty->ref, kConstructedByteArrayHolds);

    const std::string takes = std::string("Quorvel.dll's constructor takes `this` ") +
                              WhereThisGoes(convention) + " (the DLL from " +
                              FolderFor(convention) + ", for hosts built by " +
                              HostsOf(convention) + ")";
    if (qt.convention == MemberConvention::Unknown) {
        // The host's side failed above, and is counted there.
        Note(takes + "; not compared: the host's convention is unknown (see above)");
    } else if (convention == qt.convention) {
        Pass(takes + ", as the host's Qt Core does");
    } else {
        Fail(takes + ", but the host's Qt Core takes it " + WhereThisGoes(qt.convention) +
                 ": the host would build its Quorvel object through a wrong pointer",
             std::string("take Quorvel.dll from ") + FolderFor(qt.convention) + " instead");
    }
}
