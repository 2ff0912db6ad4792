#pragma once
// Footpath transfers between stops, grouped by origin stop, and the same
// footpaths grouped by destination for arrive-by searches.
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/timetable.hpp"

namespace pelmor_core::transfers {

using timetable::StopIdx;
using timetable::TimetableError;

struct Transfer {
  StopIdx to;
  std::uint32_t seconds = 0;
  double meters = 0.0;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};

struct Edge {
  StopIdx from;
  StopIdx to;
  std::uint32_t seconds = 0;
  double meters = 0.0;
};

struct Transfers {
  std::vector<std::uint32_t> offsets;
  std::vector<Transfer> transfers;
  // True for a set fresh from empty() or from_edges(); every set stored on a
  // network other than the empty base set of a freshly built one is false.
  bool pristine = true;
  // True for shortcut sets (ULTRA shortcuts, merged rental-mode sets): their
  // edges are valid only directly after a ride, and the round search relaxes
  // them in its shortcut mode.  Plain footpaths, installed or not, are false.
  bool shortcuts = false;

  static std::expected<Transfers, TimetableError> from_edges(std::uint32_t stop_count, std::span<const Edge> edges);
  static Transfers empty(std::uint32_t stop_count);

  std::span<const Transfer> from_stop(StopIdx s) const {
    check_invariant(std::size_t(s.value) + 1 < offsets.size(), "footpath origin stop out of range");
    return {transfers.data() + offsets[s.value], offsets[s.value + 1] - offsets[s.value]};
  }
  std::uint32_t stop_count() const { return offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1); }
  auto stops() const { return index_range<StopIdx>(stop_count()); }
  std::size_t size() const { return transfers.size(); }
};

struct Incoming {
  StopIdx from;
  std::uint32_t seconds = 0;
  friend bool operator==(const Incoming&, const Incoming&) = default;
};

struct ReversedTransfers {
  std::vector<std::uint32_t> offsets;
  std::vector<Incoming> incoming;

  static ReversedTransfers build(const Transfers& transfers);
  std::span<const Incoming> into_stop(StopIdx s) const {
    return {incoming.data() + offsets[s.value], offsets[s.value + 1] - offsets[s.value]};
  }
};

}  // namespace pelmor_core::transfers
