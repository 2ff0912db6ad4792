#pragma once
// What the multi-criteria products of both engines share: destination slots
// of a target list, the pass of a frontier entry, the order of a
// destination's journeys, the largest reached arrival and the guard that
// turns an allocation failure into an error value.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::routers::mc::frontier_support {

// Runs `f`, turning an allocation failure into an error value.
template <class F>
auto guard_memory(F&& f) -> products::McResult<decltype(f())> {
  using products::McError;
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(McError{McError::Kind::OutOfMemory});
  } catch (const std::length_error&) {
    return std::unexpected(McError{McError::Kind::OutOfMemory});
  }
}

// Per stop 1 + its slot (0 for none), and per target entry its slot: slots in
// order of first appearance.
struct SlotMap {
  std::vector<std::uint32_t> stop_slots;
  std::vector<std::uint32_t> target_slots;
  std::uint32_t distinct = 0;

  SlotMap(std::uint32_t stop_count, std::span<const timetable::StopIdx> targets) : stop_slots(stop_count, 0) {
    target_slots.reserve(targets.size());
    for (const timetable::StopIdx t : targets) {
      check_invariant(t.value < stop_count, "target stop out of range");
      std::uint32_t& slot = stop_slots[t.value];
      if (slot == 0) slot = ++distinct;
      target_slots.push_back(slot - 1);
    }
  }
  bool repeats() const { return distinct != target_slots.size(); }
};

// The pass index of an entry's departure in the descending departure list;
// `message` names the broken invariant when it is not there.
inline std::size_t pass_of(std::span<const std::uint32_t> departures, std::uint32_t departure, const char* message) {
  const auto it = std::lower_bound(departures.begin(), departures.end(), departure, std::greater<>());
  check_invariant(it != departures.end() && *it == departure, message);
  return std::size_t(it - departures.begin());
}

// By (departure, arrival, rides), ties keeping their order.
inline void sort_journeys(std::vector<journey::Journey>& journeys) {
  std::stable_sort(journeys.begin(), journeys.end(), [](const journey::Journey& a, const journey::Journey& b) {
    if (a.departure != b.departure) return a.departure < b.departure;
    if (a.arrival != b.arrival) return a.arrival < b.arrival;
    return journey::ride_count(a) < journey::ride_count(b);
  });
}

// The largest reached value (4294967295 when none is reached).
inline std::uint32_t largest_reached(std::span<const std::uint32_t> values) {
  std::uint32_t d = common::UNREACHED;
  for (const std::uint32_t v : values)
    if (v != common::UNREACHED && (d == common::UNREACHED || v > d)) d = v;
  return d;
}

// A sink keeping every cell in `result` (one entry per request): per request
// its cells in destination order.
inline products::FrontierSink collect_frontiers(std::vector<std::vector<std::vector<journey::Journey>>>& result) {
  return {[&result](std::size_t i, std::size_t, std::vector<journey::Journey>&& cell) {
            result[i].push_back(std::move(cell));
          },
          [](std::size_t) {}};
}

}  // namespace pelmor_core::routers::mc::frontier_support
