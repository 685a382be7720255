// The disk queue's check value of one record, as each segment format computes
// it over the record's number, time and bytes: the earlier FNV-1a, a byte at
// a time, against CRC32C, at the sizes of records that the client forwards.
// A second figure sets the CRC32C's two ways against each other: its tables
// (processors without SSE4.2) and the instruction.
//
// The two sides of a figure alternate, A B A B ..., one Google Benchmark run
// each, named "<figure>/<side>/<pair>"; pair 0 is the warm-up. Pin it to one
// core: taskset -c N record_check_bench (not part of bench/run-all).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crc32c.h"
#include "fnv1a.h"
#include "paired_figures.h"

namespace {

using orvanel::bench::Figure;
using orvanel::bench::Side;

constexpr std::uint64_t kSeq = 123456789;
constexpr std::int64_t kMicros = 1766652000123456;

std::string RecordText(std::size_t n) {
    std::string text = "<13>Dec 25 16:00:00 bench: ";
    while (text.size() < n) {
        text.push_back(static_cast<char>('a' + text.size() % 26));
    }
    text.resize(n);
    return text;
}

using Check = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// The check of one record as the segment format computes it with `check`:
// number, time, bytes (FNV-1a's also takes in the length, as it always did).
template <Check check, bool xorLength>
void RecordCheck(benchmark::State& state, const std::string& text, std::uint32_t start) {
    for (auto _ : state) {
        std::uint64_t seq = kSeq;
        std::int64_t micros = kMicros;
        benchmark::DoNotOptimize(seq);
        benchmark::DoNotOptimize(micros);
        std::uint32_t value = check(start, &seq, sizeof seq);
        value = check(value, &micros, sizeof micros);
        value = check(value, text.data(), text.size());
        if constexpr (xorLength) {
            value ^= static_cast<std::uint32_t>(text.size());
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size() + sizeof kSeq + sizeof kMicros));
}

std::vector<Figure> Figures() {
    struct Size {
        const char* name;
        std::size_t bytes;
    };
    std::vector<Figure> figures;
    for (const Size& size : {Size{"123B", 123}, Size{"1KiB", 1024}, Size{"8KiB", 8192}}) {
        const std::string text = RecordText(size.bytes);
        figures.push_back({std::string("record-check-") + size.name,
                           {"fnv1a",
                            [text](benchmark::State& state) {
                                RecordCheck<orvanel::client::Fnv1a, true>(state, text, orvanel::client::kFnv1aBasis);
                            }},
                           {"crc32c", [text](benchmark::State& state) {
                                RecordCheck<orvanel::client::Crc32c, false>(state, text, 0);
                            }}});
    }
    if (orvanel::client::Crc32cHardwareAvailable()) {
        const std::string text = RecordText(8192);
        figures.push_back(
            {"crc32c-ways-8KiB",
             {"tables",
              [text](benchmark::State& state) { RecordCheck<orvanel::client::Crc32cSoftware, false>(state, text, 0); }},
             {"sse4.2", [text](benchmark::State& state) {
                  RecordCheck<orvanel::client::Crc32cHardware, false>(state, text, 0);
              }}});
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 12;
    double sideTime = 0.2;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--pairs=", 0) == 0) {
            pairs = std::atoi(arg.c_str() + 8);
        } else if (arg.rfind("--side_time=", 0) == 0) {
            sideTime = std::atof(arg.c_str() + 12);
        } else {
            args.push_back(argv[i]);
        }
    }
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) {
        return 2;
    }
    orvanel::bench::RegisterPairs(Figures(), pairs, sideTime);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
