#pragma once
// Transfer sets of street vehicles between stops: the rental set (walking
// footpaths with at most one rental ride folded into each movement), the
// stand-alone mode set, and the carried-vehicle set (walk or direct ride).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmor_core/transfers.hpp"

namespace pelmor_core::mode_transfers {

using timetable::StopIdx;
using transfers::Edge;
using transfers::Transfers;

// One candidate ride from a row's own (pickup) stop to `stop` (the drop stop).
struct RentalEdge {
  std::uint32_t stop = 0;
  std::uint32_t seconds = 0;
  double network_m = 0.0;
  double total_m = 0.0;  // network_m plus both stops' connector metres
  friend bool operator==(const RentalEdge&, const RentalEdge&) = default;
};

// One ride row per stop, indexed by the pickup stop.
using RideRows = std::vector<std::vector<RentalEdge>>;

// The rental part of a movement.
struct RentalUse {
  std::uint32_t pickup_stop = 0;
  std::uint32_t drop_stop = 0;
  std::uint32_t ride_seconds = 0;
  double ride_network_m = 0.0;
  double ride_total_m = 0.0;
  std::uint32_t pre_walk_seconds = 0;
  friend bool operator==(const RentalUse&, const RentalUse&) = default;
};

// The rental leg behind one transfer edge; pre + ride + post = edge seconds.
struct RentalToken {
  std::uint32_t pickup_stop = 0;
  std::uint32_t drop_stop = 0;
  std::uint32_t ride_seconds = 0;
  double ride_network_m = 0.0;
  double ride_total_m = 0.0;
  std::uint32_t pre_walk_seconds = 0;
  std::uint32_t post_walk_seconds = 0;
  friend bool operator==(const RentalToken&, const RentalToken&) = default;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const noexcept {
    std::uint64_t x = (std::uint64_t(p.first) << 32) | p.second;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

using StopPair = std::pair<std::uint32_t, std::uint32_t>;
using TokenMap = std::unordered_map<StopPair, RentalToken, PairHash>;
using RideMetres = std::unordered_map<StopPair, double, PairHash>;

struct ModeEdges {
  std::vector<Edge> edges;
  TokenMap tokens;
};

struct CarriageEdges {
  std::vector<Edge> edges;
  RideMetres rides;  // (from, to) -> ridden network metres, one per ride edge
};

// One stop reached from a closure search's origin with a rental ride.
struct ClosureEntry {
  std::uint32_t to = 0;
  std::uint32_t seconds = 0;
  double meters = 0.0;
  std::optional<RentalUse> rental;
};

// Every row entry as one edge with a token whose walks are 0; no footpaths,
// no budget.
ModeEdges pure_mode_transfers(std::span<const std::vector<RentalEdge>> rows);

// The walking closure `walk` with the movements walk, one ride, walk of at
// most `budget` seconds folded in: per pair the strictly faster of the
// footpath and the best rental movement, ties to walking.  Runs the
// per-origin searches on the current task pool.
ModeEdges merge_mode_transfers(const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                               std::uint32_t stop_count, std::uint32_t budget);

// Per ordered pair the strictly faster of the footpath and the direct ride,
// ties to walking; nothing is chained.
CarriageEdges merge_carriage_transfers(const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                                       std::uint32_t stop_count);

// One origin's closure search (on the calling thread): the stops reached by
// a movement with a rental ride, ascending, each with its best movement.
std::vector<ClosureEntry> close_from(const Transfers& walk, std::span<const std::vector<RentalEdge>> rows,
                                     std::size_t stop_count, std::uint32_t budget, std::uint32_t origin);

}  // namespace pelmor_core::mode_transfers
