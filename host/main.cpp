// quorvel-host: a stand-in for the host application. It loads the plug-in, owns the settings
// record and the two 65536-entry tables, and serves Modbus TCP clients through the plug-in.
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "plugin_library.h"
#include "preset.h"
#include "server.h"

namespace {

const int kTableEntries = 65536;

std::string BesideThisProgram(const char *name) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return name;
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

// Up to --max-connections sockets, plus the process's own: lift the soft limit to the hard one.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One line: the totals, then each loop's connections/requests when there are several.
void PrintSummary(const std::vector<ServerStats> &threads) {
    ServerStats stats;
    for (const ServerStats &t : threads) stats.Add(t);
    std::string perThread;
    if (threads.size() > 1) {
        perThread = "; per thread (connections/requests):";
        for (const ServerStats &t : threads)
            perThread += " " + std::to_string(t.connections) + "/" + std::to_string(t.requests);
    }
    std::printf(
        "quorvel-host: stopped: %llu connections, %llu requests, %llu replies, "
        "exceptions 1:%llu 2:%llu 3:%llu 8:%llu; closed: %llu idle, %llu evicted, "
        "%llu not reading, %llu not allowed, %llu shed%s\n",
        static_cast<unsigned long long>(stats.connections),
        static_cast<unsigned long long>(stats.requests),
        static_cast<unsigned long long>(stats.replies),
        static_cast<unsigned long long>(stats.exceptions[1]),
        static_cast<unsigned long long>(stats.exceptions[2]),
        static_cast<unsigned long long>(stats.exceptions[3]),
        static_cast<unsigned long long>(stats.exceptions[8]),
        static_cast<unsigned long long>(stats.timedOut),
        static_cast<unsigned long long>(stats.evicted),
        static_cast<unsigned long long>(stats.overflowed),
        static_cast<unsigned long long>(stats.disallowed),
        static_cast<unsigned long long>(stats.shed), perThread.c_str());
}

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
    if (options.plugin.empty()) options.plugin = BesideThisProgram("Quorvel.so");

    // The host's process data: one entry per Modbus address, as the plug-in's contract asks.
    std::vector<quint8> bits(kTableEntries);
    std::vector<quint16> registers(kTableEntries);
    if (!options.preset.empty() && !LoadPreset(options.preset, &bits, &registers, &error))
        return Fail(error, 2);

    ComInfo info{};
    info.stationNumber = options.station;
    PluginLibrary plugin;
    if (!plugin.Open(options.plugin, &error)) return Fail(error, 1);
    plugin.SetComInfo(&info);
    plugin.FlashLocalRegister(bits.data(), registers.data(), kTableEntries);
    plugin.RegistCallBackFuncIntf(nullptr, nullptr);

    RaiseDescriptorLimit();
    std::vector<ServerStats> threads;
    {
        Server server(options, plugin);
        if (!server.Listen(&error)) return Fail(error, 1);
        const bool v6 = options.bind.find(':') != std::string::npos;
        std::printf("quorvel-host: listening on %s%s%s:%d, station %d, %d thread%s, plug-in %s\n",
                    v6 ? "[" : "", options.bind.c_str(), v6 ? "]" : "", server.port(),
                    options.station, options.threads, options.threads == 1 ? "" : "s",
                    options.plugin.c_str());
        if (!server.Run(&error)) return Fail(error, 1);
        threads = server.ThreadStats();
    }
    plugin.Close();  // the plug-in's instance is destroyed once, after every loop has ended
    PrintSummary(threads);
    return 0;
}
