// What the suites of quorvel-host share. They meet it as a user does: started on a free loopback
// port with the plug-in just built (server_process.h), driven by libmodbus, mbpoll and raw
// sockets, and stopped by its process id.
#ifndef QUORVEL_TESTS_HOST_TEST_H
#define QUORVEL_TESTS_HOST_TEST_H

#include <string>
#include <vector>

// One holding register read, the request most of the suites send.
inline const std::string kReadOne = "0001 0000 0006 01 03 0000 0001";

// quorvel-host's arguments: the plug-in just built, then the extra ones.
inline std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--plugin", QUORVEL_PLUGIN_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

#endif  // QUORVEL_TESTS_HOST_TEST_H
