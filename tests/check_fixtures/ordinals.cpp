// A DLL that exports by ordinal only (check_fixtures/ordinals.def), for the tests of how
// quorvel-check looks up a DLL's imports by ordinal: ordinals 5 and 123 are there, no other.
extern "C" {

int QuorvelCheckFifth() { return 5; }

int QuorvelCheckHundredTwentyThird() { return 123; }

}  // extern "C"
