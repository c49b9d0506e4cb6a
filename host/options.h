// quorvel-host's command line.
#ifndef QUORVEL_HOST_OPTIONS_H
#define QUORVEL_HOST_OPTIONS_H

#include <string>
#include <vector>

#include "allow_list.h"

// The plug-in's file, looked for beside the program unless --plugin names another.
#if defined(_WIN32)
#define QUORVEL_PLUGIN_FILE_NAME "Quorvel.dll"
#else
#define QUORVEL_PLUGIN_FILE_NAME "Quorvel.so"
#endif
const char kPluginFileName[] = QUORVEL_PLUGIN_FILE_NAME;

struct Options {
    std::string plugin;  // empty: kPluginFileName beside the executable
    int station = 1;
    std::string preset;
    std::string bind = "127.0.0.1";
    int port = 1502;  // 0: any free port, printed in the start line
    int threads = 0;  // 0 until parsed: then DefaultThreads()
    int maxConnections = 1024;
    int maxPerAddress = 0;  // 0: no limit
    double idleTimeoutSeconds = 60;
    size_t maxOutputBytes = 16 * 1024;  // the high-water mark of unsent replies
    int busyPollMicroseconds = 0;
    AllowList allow;
    bool trace = false;
};

extern const char kUsage[];

// The event loops when --threads is not given: one per core the process may run on, capped.
int DefaultThreads();

// Parses argv; on failure returns false with a message. Sets *help for --help.
bool ParseOptions(int argc, char **argv, Options *options, bool *help, std::string *error);

#endif  // QUORVEL_HOST_OPTIONS_H
