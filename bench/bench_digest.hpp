#pragma once
// Result digests of the benchmarks: FNV-1a over 32-bit words, and the digest
// of a journey list, so that two builds of an engine can be compared result
// for result.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <variant>
#include <vector>

#include "pelmor_core/journey.hpp"

namespace pelmor_bench {

// FNV-1a over 32-bit words.
struct Digest {
  std::uint64_t h = 14695981039346656037ull;
  void add(std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
      h ^= (v >> (8 * b)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  void add64(std::uint64_t v) {
    add(std::uint32_t(v));
    add(std::uint32_t(v >> 32));
  }
  // The bits of a double (every NaN the same).
  void add_double(double x) {
    std::uint64_t bits = 0;
    if (x == x) std::memcpy(&bits, &x, sizeof bits);
    else bits = 0x7ff8000000000000ull;
    add64(bits);
  }
};

inline void add_journeys(Digest& d, const std::vector<pelmor_core::journey::Journey>& journeys) {
  using pelmor_core::journey::Leg;
  d.add(std::uint32_t(journeys.size()));
  for (const auto& j : journeys) {
    d.add(j.departure);
    d.add(j.arrival);
    d.add(std::uint32_t(j.legs.size()));
    for (const Leg& leg : j.legs) {
      d.add(std::uint32_t(leg.kind()));
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Leg::Transit>) {
              d.add(v.board); d.add(v.alight); d.add(v.trip.value); d.add(v.from.value); d.add(v.to.value);
            } else if constexpr (std::is_same_v<V, Leg::Transfer>) {
              d.add(v.from.value); d.add(v.to.value);
            } else {
              d.add(v.stop.value);
            }
            d.add(v.departure); d.add(v.arrival);
          },
          leg.value);
    }
  }
}

}  // namespace pelmor_bench
