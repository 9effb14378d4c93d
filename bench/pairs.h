#pragma once
// A case measured as alternating runs, the driver then the bare host on the
// same pins, again and again; and what those runs say together. One run says
// little on a shared machine: the runs of a case are set side by side in
// pairs, and a ratio is given as the median of its pairs with their spread.
#include <cstdint>
#include <optional>
#include <vector>

#include "bench/bare_host.h"
#include "bench/measure.h"

namespace orvi::bench {

struct Pair {
  Result driver;
  Result reference;           // the bare host, run right after the driver
  std::vector<PinPlan> pins;  // the pins the driver opened
};

struct Measured {
  Case c;
  std::vector<Pair> pairs;
  double seconds = 0;  // the case's time, all its runs with their set-up
};

// The median of some values, with the lowest and the highest; n == 0 when
// there were none.
struct Spread {
  size_t n = 0;
  double median = 0, low = 0, high = 0;
};
Spread SpreadOf(std::vector<double> values);

// 0 when there are no values; values must be positive.
double GeometricMean(const std::vector<double>& values);

// The driver's figure over the bare host's in one pair; none where either
// side has no figure.
std::optional<double> CpuRatio(const Pair& p);
std::optional<double> JitterRatio(const Pair& p);

// A figure of each pair, where the pair has it.
template <class Figure>
Spread Over(const Measured& m, Figure figure) {
  std::vector<double> values;
  for (const Pair& p : m.pairs) {
    if (const std::optional<double> v = figure(p)) values.push_back(*v);
  }
  return SpreadOf(std::move(values));
}

// The periods missed in all runs of a case, by the driver or the bare host.
uint64_t DriverMisses(const Measured& m);
uint64_t ReferenceMisses(const Measured& m);

// Every measured period's jitter (|interval - nominal|, us) of all the
// driver's or the bare host's runs of a case, sorted.
std::vector<double> PooledJitter(const Measured& m, bool reference);

// The value at quantile q (0 < q <= 1) of sorted values: the smallest with at
// least q of the values at or below it; 0 when there are none.
double Quantile(const std::vector<double>& sorted, double q);

}  // namespace orvi::bench
