// quorvel-check's command line: the host's folder, the folder Quorvel.dll is in when it is not
// beside the host's QtCore4.dll, and --help.
#ifndef QUORVEL_CHECK_OPTIONS_H
#define QUORVEL_CHECK_OPTIONS_H

#include <string>

extern const char kUsage[];

struct CheckOptions {
    bool help = false;
    std::string hostFolder;  // empty: the folder quorvel-check.exe is in
    std::string dllFolder;   // empty: the host's folder
};

// False, with the reason, for an unknown option, a second host folder or an option without its
// value.
bool ParseOptions(int argc, const char *const *argv, CheckOptions *options, std::string *error);

#endif  // QUORVEL_CHECK_OPTIONS_H
