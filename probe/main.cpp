// quorvel-probe: checks, as a Modbus TCP client, that a running host with Quorvel loaded serves
// clients as Quorvel promises: framing, long replies, unanswered frames, unit mapping.
#include <cstdio>

#include "checks.h"
#include "connection.h"
#include "options.h"
#include "report.h"

int main(int argc, char **argv) {
    probe::Options options;
    std::string error;
    if (!probe::ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "quorvel-probe: %s\n%s", error.c_str(), probe::kUsage);
        return probe::kExitUnusable;
    }
    if (options.help) {
        std::printf("%s", probe::kUsage);
        return probe::kExitWell;
    }
    probe::Network network;
    const bool ipv6 = options.host.find(':') != std::string::npos;
    probe::Report report((ipv6 ? "[" + options.host + "]" : options.host) + ":" + options.port,
                         options.station, options.json);
    if (!network.ready()) {
        report.Unreachable("the system's sockets could not be started");
        return report.Finish();
    }
    probe::RunChecks(options, &report);
    return report.Finish();
}
