// The plug-in's own cost per request, driven through its exports as the host drives it
// (DataCom, then ComCommunication), beside floors: plain functions that build the same replies
// from the same tables into a preallocated buffer, the least work any implementation must do.
// After the runs it prints each request's cost against its floor, and the fixed and per-item
// cost fitted over quantities of 1 to 127 registers and 1 to 2040 bits.
#include <benchmark/benchmark.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/plugin_loader/plugin_library.h"
#include "requests.h"

namespace {

struct Bench {
    PluginLibrary plugin;
    ComInfo info{};
    std::vector<quint8> bits = std::vector<quint8>(kTableEntries);
    std::vector<quint16> registers = std::vector<quint16>(kTableEntries);

    Bench() {
        std::string error;
        if (!plugin.Open(QUORVEL_PLUGIN_PATH, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        for (int a = 0; a < kTableEntries; ++a) {
            bits[a] = static_cast<quint8>((a * 7 + a / 3) & 1);
            registers[a] = static_cast<quint16>(a * 40503u);
        }
        info.stationNumber = 1;
        plugin.SetComInfo(&info);
        plugin.FlashLocalRegister(bits.data(), registers.data(), kTableEntries);
    }
};

Bench &Instance() {
    static Bench bench;
    return bench;
}

// The timed loop, in a function of its own at the start of a cache line: its code is the same
// bytes in every build, so the loop and its two calls into the plug-in sit at the same place in
// every build. Left inline in RunExchange, their place moved with whatever came before it (the
// plug-in's path, compiled in, shifts it with the length of the build folder's name), and that
// place alone made FC1 x 2000 cost 34 ns at one and 41 ns at the other: the harness's layout,
// not the plug-in's work.
__attribute__((noinline, aligned(64))) long ExchangeLoop(benchmark::State &state,
                                                         const PluginLibrary &plugin,
                                                         const qt4::ByteArray *frame) {
    long bytes = 0;
    for (auto _ : state) {
        const int accepted = plugin.DataCom(frame);
        const ComPacket *reply = accepted ? plugin.ComCommunication() : nullptr;
        benchmark::DoNotOptimize(reply);
        if (reply) bytes += reply->byteCount;
    }
    return bytes;
}

void RunExchange(benchmark::State &state, const std::string &request) {
    Bench &b = Instance();
    const HostFrame host(request);
    const long bytes = ExchangeLoop(state, b.plugin, &host.array);
    state.counters["reply_bytes"] =
        benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}

#define EXCHANGE(name, ...)                                                 \
    void name(benchmark::State &state) { RunExchange(state, __VA_ARGS__); } \
    BENCHMARK(name)

EXCHANGE(FC1_ReadCoils_2000, Request(1, 0, 2000));
EXCHANGE(FC2_ReadDiscreteInputs_2040, Request(2, 3, 2040));
EXCHANGE(FC3_ReadHolding_125, Request(3, 0, 125));
EXCHANGE(FC4_ReadInput_127, Request(4, 5, 127));
EXCHANGE(FC5_WriteCoil, Request(5, 7, 0xFF00));
EXCHANGE(FC6_WriteRegister, Request(6, 16, 0x1234));
EXCHANGE(FC15_WriteCoils_1968, Request(15, 0, 1968, 246));
EXCHANGE(FC16_WriteRegisters_123, Request(16, 0, 123, 246));
EXCHANGE(Exception_IllegalFunction, Request(0x2B, 0, 1));
EXCHANGE(Ignored_OtherStation, [] {
    std::string f = Request(3, 0, 1);
    f[6] = 9;
    return f;
}());

// Floors: the same reply bytes, written straight into a buffer that already exists.
void FloorReadRegisters(const quint16 *table, const char *req, char *out) {
    const int start = (static_cast<quint8>(req[8]) << 8) | static_cast<quint8>(req[9]);
    const int n = (static_cast<quint8>(req[10]) << 8) | static_cast<quint8>(req[11]);
    std::memcpy(out, req, 4);
    out[4] = static_cast<char>((2 * n + 3) >> 8);
    out[5] = static_cast<char>((2 * n + 3) & 0xFF);
    out[6] = req[6];
    out[7] = req[7];
    out[8] = static_cast<char>(2 * n);
    for (int i = 0; i < n; ++i) {
        const quint16 v = table[start + i];
        out[9 + 2 * i] = static_cast<char>(v >> 8);
        out[10 + 2 * i] = static_cast<char>(v & 0xFF);
    }
}

void FloorReadBits(const quint8 *table, const char *req, char *out) {
    const int start = (static_cast<quint8>(req[8]) << 8) | static_cast<quint8>(req[9]);
    const int n = (static_cast<quint8>(req[10]) << 8) | static_cast<quint8>(req[11]);
    const int c = (n + 7) / 8;
    std::memcpy(out, req, 4);
    out[4] = static_cast<char>((c + 3) >> 8);
    out[5] = static_cast<char>((c + 3) & 0xFF);
    out[6] = req[6];
    out[7] = req[7];
    out[8] = static_cast<char>(c);
    const quint8 *in = table + start;
    int k = 0;
#if defined(__SSE2__)
    // Sixty-four entries a step: four movemasks (widened from 32 bits, which needs no
    // zero-extension), one store.
    for (; k + 64 <= n; k += 64) {
        quint64 word = 0;
        for (int part = 0; part < 4; ++part)
            word |=
                static_cast<quint64>(static_cast<quint32>(_mm_movemask_epi8(_mm_slli_epi16(
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k + 16 * part)), 7))))
                << (16 * part);
        std::memcpy(out + 9 + k / 8, &word, sizeof word);
    }
    for (; k + 16 <= n; k += 16) {  // sixteen entries a step: low bits to top bits, movemask
        const int mask = _mm_movemask_epi8(
            _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k)), 7));
        out[9 + k / 8] = static_cast<char>(mask & 0xFF);
        out[10 + k / 8] = static_cast<char>(mask >> 8);
    }
#endif
    for (; k + 8 <= n; k += 8) {  // eight entries a step, the usual multiply gather
        quint64 w;
        std::memcpy(&w, in + k, 8);
        out[9 + k / 8] =
            static_cast<char>(((w & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56);
    }
    if (k < n) {
        quint8 last = 0;
        for (int b = 0; k + b < n; ++b) last |= static_cast<quint8>((in[k + b] & 1) << b);
        out[9 + k / 8] = static_cast<char>(last);
    }
}

// The floors' timed loops, placed as ExchangeLoop is and for the same reason.
__attribute__((noinline, aligned(64))) void FloorRegistersLoop(benchmark::State &state,
                                                               const quint16 *table,
                                                               const char *req) {
    char out[300];
    for (auto _ : state) {
        FloorReadRegisters(table, req, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

__attribute__((noinline, aligned(64))) void FloorBitsLoop(benchmark::State &state,
                                                          const quint8 *table, const char *req) {
    char out[300];
    for (auto _ : state) {
        FloorReadBits(table, req, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void Floor_FC3_ReadHolding_125(benchmark::State &state) {
    const std::string req = Request(3, 0, 125);
    FloorRegistersLoop(state, Instance().registers.data(), req.data());
}
BENCHMARK(Floor_FC3_ReadHolding_125);

void Floor_FC1_ReadCoils_2000(benchmark::State &state) {
    const std::string req = Request(1, 0, 2000);
    FloorBitsLoop(state, Instance().bits.data(), req.data());
}
BENCHMARK(Floor_FC1_ReadCoils_2000);

// Scaling over the quantity.
void ScaleRegisters(benchmark::State &state) {
    RunExchange(state, Request(3, 0, static_cast<int>(state.range(0))));
}
BENCHMARK(ScaleRegisters)->DenseRange(1, 127, 14)->Arg(127);

void ScaleBits(benchmark::State &state) {
    RunExchange(state, Request(1, 0, static_cast<int>(state.range(0))));
}
BENCHMARK(ScaleBits)->DenseRange(1, 2040, 203)->Arg(2040);

// Collects the runs so that the ratios and the fits can be printed after them.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                ns[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ns;
};

void Fit(const Collector &c, const std::string &prefix, const char *item) {
    std::vector<std::pair<double, double>> points;
    for (const auto &entry : c.ns)
        if (entry.first.rfind(prefix, 0) == 0)
            points.emplace_back(std::stod(entry.first.substr(prefix.size())), entry.second);
    if (points.size() < 2) return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto &p : points) {
        sx += p.first;
        sy += p.second;
        sxx += p.first * p.first;
        sxy += p.first * p.second;
    }
    const double n = static_cast<double>(points.size());
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double fixed = (sy - slope * sx) / n;
    double worst = 0;  // the largest departure from the line, relative to the measured cost
    for (auto &p : points)
        worst = std::max(worst, std::abs(p.second - (fixed + slope * p.first)) / p.second);
    std::printf("%-10s fixed %6.1f ns + %6.3f ns per %s (largest departure from linear %4.1f%%)\n",
                prefix.c_str(), fixed, slope, item, 100 * worst);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nrequest                       ns/request   floor ns   ratio   target\n");
    const struct {
        const char *name, *floor;
    } pairs[] = {{"FC3_ReadHolding_125", "Floor_FC3_ReadHolding_125"},
                 {"FC1_ReadCoils_2000", "Floor_FC1_ReadCoils_2000"}};
    for (const auto &p : pairs) {
        auto run = collector.ns.find(p.name), floor = collector.ns.find(p.floor);
        if (run == collector.ns.end() || floor == collector.ns.end()) continue;
        const double ratio = run->second / floor->second;
        std::printf("%-28s %10.1f %10.1f %7.2f   <= 2.5 %s\n", p.name, run->second, floor->second,
                    ratio, ratio <= 2.5 ? "met" : "MISSED");
    }
    Fit(collector, "ScaleRegisters/", "register");
    Fit(collector, "ScaleBits/", "bit");
    benchmark::Shutdown();
    return 0;
}
