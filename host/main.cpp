// quorvel-host: a stand-in for the host application. It loads the plug-in, owns the settings
// record and the two 65536-entry tables, and serves Modbus TCP clients through the plug-in.
#if defined(_WIN32)
#include <winsock2.h>  // and windows.h, after it: before it, windows.h brings the old Winsock
#else
#include <limits.h>
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "dll_fit.h"
#endif
#include "modbus/types.h"
#include "options.h"
#include "plugin_exchange.h"
#include "preset.h"
#include "server.h"
#include "server_stats.h"
#include "trace_output.h"

namespace {

#if defined(_WIN32)
// The folder of this program, where Windows found the QtCore4.dll it runs on, with its
// separator: a host's folder.
std::string ThisProgramsFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return "";
    const std::string self(path, n);
    return self.substr(0, self.find_last_of("\\/") + 1);
}
#else
std::string ThisProgramsFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1);
}

// Up to --max-connections sockets, plus the process's own: lift the soft limit to the hard one.
// Windows sets no such limit on sockets.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
#endif

// How long the trace lines still buffered at the end, and then the summary, may each wait for a
// standard output that is not being read.
const int kSummaryTimeoutMs = 2000;

int Fail(const std::string &message, int code) {
    std::fprintf(stderr, "quorvel-host: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    bool help = false;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &help, &error)) return Fail(error, 2);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.plugin.empty()) options.plugin = ThisProgramsFolder() + kPluginFileName;

    // The host's process data: one entry per Modbus address, as the plug-in's contract asks.
    std::vector<uint8_t> bits(kTableEntries);
    std::vector<uint16_t> registers(kTableEntries);
    if (!options.preset.empty() && !LoadPreset(options.preset, &bits, &registers, &error))
        return Fail(error, 2);

#if defined(_WIN32)
    // Before any function of the DLL is called as a host calls it: does it fit this Qt Core?
    if (CheckDllFit(ThisProgramsFolder(), options.plugin) == DllFit::kRefused)
        return Fail("not serving through " + options.plugin +
                        ": it does not fit the Qt Core of this folder (see above)",
                    1);
#endif
    PluginExchange plugin;
    if (!plugin.Open(options.plugin, options.station, bits.data(), registers.data(), kTableEntries,
                     &error))
        return Fail(error, 1);

#if !defined(_WIN32)
    RaiseDescriptorLimit();
#endif
    std::unique_ptr<TraceOutput> trace;
    if (options.trace) trace = std::make_unique<TraceOutput>(STDOUT_FILENO);
    std::vector<ServerStats> loops;
    {
        Server server(options, plugin, trace.get());
        if (!server.Listen(&error)) return Fail(error, 1);
        const bool v6 = options.bind.find(':') != std::string::npos;
        std::printf("quorvel-host: listening on %s%s%s:%d, station %d, %d thread%s, plug-in %s\n",
                    v6 ? "[" : "", options.bind.c_str(), v6 ? "]" : "", server.port(),
                    options.station, options.threads, options.threads == 1 ? "" : "s",
                    options.plugin.c_str());
        std::fflush(stdout);
        if (!server.Run(&error)) return Fail(error, 1);
        loops = server.ThreadStats();
    }
    plugin.Close();  // the plug-in's instance is destroyed once, after every loop has ended
    if (trace) trace->Drain(kSummaryTimeoutMs);
    // Not through stdio: an output nobody reads must not keep the server from exiting.
    WriteWithin(STDOUT_FILENO, Summary(loops, options.trace, trace ? trace->dropped() : 0),
                kSummaryTimeoutMs);
    return 0;
}
