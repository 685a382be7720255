// A figure of the report: two sides, A and B, registered as alternating
// pairs "<figure>/<side>/<pair>" (A B A B ...), so that the report can take
// the ratio of each pair; pair 0 is the warm-up.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace orvanel::bench {

struct Side {
    std::string name;
    std::function<void(benchmark::State&)> run;
};

struct Figure {
    std::string name;
    Side a;
    Side b;
    // A fixed count of iterations a side instead of `sideTime` seconds, for
    // sides whose every run waits long (UDP's refusal wait).
    int iterations = 0;
};

// Registers `pairs` pairs of each figure, one figure after the other, each
// side running at least `sideTime` seconds.
void RegisterPairs(const std::vector<Figure>& figures, int pairs, double sideTime);

}  // namespace orvanel::bench
