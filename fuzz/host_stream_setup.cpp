#include "fuzz/host_stream_setup.h"

#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_checks.h"

namespace host_stream {

Fixture &Shared() {
    static Fixture *fixture = [] {
        auto *f = new Fixture;
        for (int a = 0; a < kTableEntries; ++a) {
            f->initial.bits[a] = static_cast<uint8_t>(a * 7 % 5);  // some entries not 0 or 1
            f->initial.registers[a] = static_cast<uint16_t>(a * 40503u);
        }
        f->host = f->model = f->initial;
        std::string error;
        if (!f->exchange.Open(QUORVEL_PLUGIN_PATH, kStation, f->host.bits.data(),
                              f->host.registers.data(), kTableEntries, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        // The client's sends to a closed peer must fail, not kill the process.
        std::signal(SIGPIPE, SIG_IGN);
        return f;
    }();
    return *fixture;
}

int SendBuffer(int fd, int asked) {
    if (asked > 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
    int size = 0;
    socklen_t length = sizeof size;
    CHECK(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0);
    return size;
}

}  // namespace host_stream
