/*
 * Turns the paired runs of a case into figures that can be compared. A ratio is taken within one
 * pair and exists only where both sides have a usable figure, while misses and jitter are gathered
 * over all pairs. PooledJitter sorts its result because Quantile reads by position.
 */
#include "bench/pairs.h"

#include <algorithm>
#include <cmath>

namespace orvi::bench {

Spread SpreadOf(std::vector<double> values) {
  Spread s;
  s.n = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  // An even count has no single middle value, so the two around it are averaged: 1, 2, 4, 10 gives
  // mid 2 and a median of 3.
  const size_t mid = values.size() / 2;
  s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  s.low = values.front();
  s.high = values.back();
  return s;
}

double GeometricMean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double logs = 0;
  // Adding logs avoids a long product that could overflow or vanish; 0.5 and 2 give a mean of 1.
  for (double v : values) logs += std::log(v);
  return std::exp(logs / static_cast<double>(values.size()));
}

std::optional<double> CpuRatio(const Pair& p) {
  if (!p.driver.cpuValid || !p.reference.cpuValid || p.reference.cpuUsPerPeriod <= 0) return std::nullopt;
  return p.driver.cpuUsPerPeriod / p.reference.cpuUsPerPeriod;
}

std::optional<double> JitterRatio(const Pair& p) {
  if (p.driver.intervals == 0 || p.reference.intervals == 0 || p.reference.p99Us <= 0) return std::nullopt;
  return p.driver.p99Us / p.reference.p99Us;
}

uint64_t DriverMisses(const Measured& m) {
  uint64_t n = 0;
  for (const Pair& p : m.pairs) n += p.driver.Misses();
  return n;
}

uint64_t ReferenceMisses(const Measured& m) {
  uint64_t n = 0;
  for (const Pair& p : m.pairs) n += p.reference.Misses();
  return n;
}

std::vector<double> PooledJitter(const Measured& m, bool reference) {
  std::vector<double> all;
  for (const Pair& p : m.pairs) {
    const std::vector<double>& v = reference ? p.reference.jitterUs : p.driver.jitterUs;
    all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  return all;
}

double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  // The rank counts from 1: ten values at q 0.75 give 7.5, so rank 8, index 7.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  if (rank == 0) rank = 1;
  return sorted[std::min(rank, sorted.size()) - 1];
}

}  // namespace orvi::bench
