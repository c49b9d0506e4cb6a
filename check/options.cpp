#include "options.h"

const char kUsage[] =
    "usage: quorvel-check [HOST_FOLDER] [--dll-folder FOLDER]\n"
    "  HOST_FOLDER          the folder of the host's program and its QtCore4.dll; by default\n"
    "                       the folder quorvel-check.exe is in\n"
    "  --dll-folder FOLDER  the folder the host loads Quorvel.dll from, when it is not\n"
    "                       HOST_FOLDER\n"
    "  --help               this text\n"
    "exit status: 0 all is well, 1 problems found, 2 nothing checked (no Qt Core to check\n"
    "against, or used wrongly), 3 stopped by a fault\n";

namespace {

const char kDllFolder[] = "--dll-folder";

}  // namespace

bool ParseOptions(int argc, const char *const *argv, CheckOptions *options, std::string *error) {
    *options = CheckOptions();
    bool hostFolderGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string withValue = std::string(kDllFolder) + "=";
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            options->help = true;
        } else if (argument == kDllFolder ||
                   argument.compare(0, withValue.size(), withValue) == 0) {
            std::string value;
            if (argument == kDllFolder) {
                if (i + 1 < argc) value = argv[++i];
            } else {
                value = argument.substr(withValue.size());
            }
            if (value.empty()) {
                *error = std::string(kDllFolder) + " needs a folder";
                return false;
            }
            options->dllFolder = value;
        } else if (argument.size() > 1 && argument[0] == '-') {
            *error = "unknown option " + argument;
            return false;
        } else if (hostFolderGiven) {
            *error = "one host folder only (a second: " + argument +
                     "; the DLL's folder is given with " + kDllFolder + ")";
            return false;
        } else {
            options->hostFolder = argument;
            hostFolderGiven = true;
        }
    }
    return true;
}
