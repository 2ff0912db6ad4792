#pragma once
// Types of the optional layers a TransportNetwork can hold.  Layers whose
// subsystems are not part of the module yet are represented by empty
// stand-ins here; each is replaced (by the real type or an alias of it) when
// its subsystem arrives, without touching the network's field layout.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_py::layers {

using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Transfers;

// ---- stand-ins, filled in by their subsystems ----

// The artifact file a network was loaded from (canonical path, payload CRC,
// STREETS CRC).
struct ArtifactSource {};
// A TBTR transfer set of one per-date view.
struct TbtrTransferSet {};
// A multi-criteria TBTR transfer set.
struct McTbtrTransferSet {};
// A street graph (walking or multimodal).
struct StreetNetwork {};
// Provenance of the elevations of a multimodal graph.
struct ElevationMeta {};
// An uncompiled street profile and its compiled form for one graph.
struct StreetProfileDefinition {};
struct CompiledStreetProfile {};

// A point attached to a street graph.
struct Snap {
  std::uint32_t edge = 0;
  double fraction = 0.0;  // along the edge, 0 at its start
  double distance = 0.0;  // metres from the point to the foot point
};

// The rental leg behind one merged transfer edge.
struct RentalToken {
  StopIdx pickup_stop;
  StopIdx drop_stop;
  std::uint32_t ride_seconds = 0;
  double ride_network_m = 0.0;
  double ride_total_m = 0.0;
  std::uint32_t pre_walk_seconds = 0;
  std::uint32_t post_walk_seconds = 0;
};

// (from stop, to stop) -> rental leg of that merged edge.
using RentalTokens = std::map<std::pair<StopIdx, StopIdx>, RentalToken>;

// ---- stored street-vehicle transfer sets ----

// Footpaths with rental rides folded in, bound to its exact (mode, budget).
struct ModeTransferSet {
  std::string mode;
  double budget = 0.0;  // max_seconds exactly as given
  Transfers transfers;
  RentalTokens tokens;
  std::vector<double> ride_meters;  // per edge of `transfers`: the token's ride_network_m, else 0.0
  std::vector<bool> rental_edges;   // per edge: carries a rental token
};

// Per ordered pair of stops the walk or the direct ride with a carried
// vehicle, bound to its exact (mode, budget).
struct CarriageTransferSet {
  std::string mode;
  double budget = 0.0;
  Transfers transfers;
  std::vector<bool> ride_edges;     // per edge: a ride
  std::vector<double> ride_meters;  // per edge: ridden network metres, else 0.0
};

// ---- lazily filled state ----

// A value computed once on first use, safely from several threads; reset()
// is for holders of the exclusive borrow only.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, nullptr before it was computed.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // The value, computing it with `init()` when absent.  If init throws the
  // cell stays empty and a later call tries again.
  template <class F>
  const T& get_or_init(F&& init) const {
    if (const T* v = get()) return *v;
    std::lock_guard lock(mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(init());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  void reset() {
    ready_.store(false, std::memory_order_relaxed);
    value_.reset();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::optional<T> value_;
  mutable std::atomic<bool> ready_{false};
};

// Per stop: the snaps of its multimodal links with their permitted-modes byte.
using StopSnaps = std::vector<std::vector<std::pair<Snap, std::uint8_t>>>;

// Street profiles compiled for the multimodal graph, looked up by definition.
struct ProfileCache {
  std::mutex mutex;
  std::vector<std::pair<StreetProfileDefinition, CompiledStreetProfile>> entries;
};

}  // namespace pelmor_py::layers
