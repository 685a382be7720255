/*
 * Registers benchmarks without running them, leaving the pairing to their names and order.
 */
#include "paired_figures.h"

namespace orvanel::bench {

void RegisterPairs(const std::vector<Figure>& figures, int pairs, double sideTime) {
    for (const Figure& figure : figures) {
        for (int pair = 0; pair < pairs; ++pair) {
            // Sides vary fastest, so two pairs register as a/0, b/0, a/1, b/1.
            for (const Side* side : {&figure.a, &figure.b}) {
                const std::string name = figure.name + "/" + side->name + "/" + std::to_string(pair);
                auto* b =
                    benchmark::RegisterBenchmark(name.c_str(), side->run)->UseRealTime()->Unit(benchmark::kMicrosecond);
                // Google Benchmark rejects a fixed iteration count combined with a minimum time,
                // so exactly one is set.
                if (figure.iterations > 0) {
                    b->Iterations(figure.iterations);
                } else {
                    b->MinTime(sideTime);
                }
            }
        }
    }
}

}  // namespace orvanel::bench
