// A QtCore4.dll as quorvel-check sees one that MSVC built: what the Qt 4 functions and data that
// the plug-in and the check use are called in its export table (msvc_names.def). It is not a
// working Qt Core and nothing in it is meant to be called: the check must know such a build by
// its names and call none of them. Each export leads to a harmless definition all the same.
extern "C" {

const char *QuorvelStandInMsvcVersion() { return "4.8-standin (not Qt; MSVC's names)"; }

int QuorvelStandInMsvcNothing() { return 0; }

// The shared empty blocks: room enough for any of Qt 4's, count 1, the rest zero.
int QuorvelStandInMsvcEmptyBlock[8] = {1};

}  // extern "C"
