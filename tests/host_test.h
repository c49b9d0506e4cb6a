// What the suites of quorvel-host share. They meet it as a user does: started on a free loopback
// port with the plug-in just built (server_process.h), driven by libmodbus, mbpoll and raw
// sockets, and stopped by its process id. What they write goes in a folder of the test's own.
#ifndef QUORVEL_TESTS_HOST_TEST_H
#define QUORVEL_TESTS_HOST_TEST_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/testing/request_frames.h"
#include "server_process.h"

// One holding register read, the request most of the suites send, and the reply to it from a
// zeroed table, as hex.
inline const std::string kReadOne = "0001 0000 0006 01 03 0000 0001";
inline const std::string kReadOneReply = "0001000000050103020000";

// quorvel-host's arguments: the plug-in just built, then the extra ones.
inline std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--plugin", QUORVEL_PLUGIN_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The read of one register with this transaction, answered in order on the client's connection.
inline bool Answered(RawClient &client, int transaction, int timeoutMs = 2000) {
    return client.Send(ReadOneRequest(transaction)) &&
           client.Receive(11, timeoutMs) == ReadOneReply(transaction);
}

// A folder of the test's own under TMPDIR (/tmp when that is not set), made by mkdtemp and
// removed with what is in it at the end: a suite run beside another never meets its files.
class TestFolder {
  public:
    TestFolder() {
        const char *base = getenv("TMPDIR");
        std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                           "/quorvel-test-XXXXXX";
        if (mkdtemp(&name[0]) != nullptr) path_ = name;
    }
    ~TestFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    bool made() const { return !path_.empty(); }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

#endif  // QUORVEL_TESTS_HOST_TEST_H
