#pragma once
// One routable network: the merged feed, its timetable build, the footpaths
// (with their by-destination form), the geometry layers, the street graphs,
// the stored trip-based transfer sets and the id maps.
#include "pelmor_network/engine.hpp"
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_core/artifact/source.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/mode_transfers.hpp"
#include "pelmor_network/id_maps.hpp"
#include "pelmor_core/routers/tbtr/set.hpp"
#include "pelmor_core/streets/elevation.hpp"
#include "pelmor_core/streets/graph.hpp"
#include "pelmor_core/streets/modes.hpp"
#include "pelmor_core/streets/snap.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"

namespace pelmor_core::routers::tbtr::engine {
struct DayLines;
}

namespace pelmor_network {

using transfers::ReversedTransfers;
using transfers::Transfers;

// One stop's snap to the multimodal graph with the mode bits it serves
// (1 walk, 2 bicycle and e-bike, 4 e-scooter, 16 wheelchair).
using ModeSnap = std::pair<streets::Snap, std::uint8_t>;
using MultimodalStopLinks = std::vector<std::vector<ModeSnap>>;

// The per-stop multimodal snaps, computed by the first reader.
struct MultimodalStopLinksCell {
  std::once_flag once;
  MultimodalStopLinks links;
};

// The trip-based transfer set of one service date, with the date text exactly
// as the caller wrote it: queries use it only for that same text.
struct StoredTbtrSet {
  std::string date;
  routers::tbtr::set::TransferSet set;
  // The day view and line table of `date`, made by the first trip-based
  // query on it and shared by the later ones; not saved.  A copy starts
  // empty, as the table points into one network's timetable.
  class DayLinesCache {
   public:
    DayLinesCache() = default;
    DayLinesCache(const DayLinesCache&) {}
    DayLinesCache& operator=(const DayLinesCache&) {
      std::lock_guard lock(mutex_);
      day_.reset();
      return *this;
    }
    // The cached tables, made by `build` on the first call.
    template <class Build>
    std::shared_ptr<const routers::tbtr::engine::DayLines> get(Build&& build) const {
      std::lock_guard lock(mutex_);
      if (!day_) day_ = build();
      return day_;
    }

   private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const routers::tbtr::engine::DayLines> day_;
  };
  DayLinesCache day_lines;
};

// The multi-criteria trip-based transfer set of one service date and one
// per-trip factor vector, keyed by the date text as written and the factors.
struct StoredMcTbtrSet {
  std::string date;
  std::vector<double> factors;
  routers::tbtr::set::TransferSet set;
};

// The merged rental transfer set of one (mode, budget): the footpaths with
// rental movements folded in, the rental leg of each edge that carries one,
// and per edge (in edge order) its ride's network metres and rental flag.
struct ModeTransferSet {
  std::string mode;
  double budget = 0.0;  // seconds, exactly as given
  Transfers transfers;
  pelmor_core::mode_transfers::TokenMap tokens;
  std::vector<double> ride_meters;
  std::vector<std::uint8_t> rental_edges;
};

// The carried-vehicle transfer set of one (mode, budget): per ordered pair of
// stops the faster of the footpath and the direct ride, and per edge (in
// edge order) whether it is a ride and its ridden network metres.
struct CarriageTransferSet {
  std::string mode;
  double budget = 0.0;
  Transfers transfers;
  std::vector<std::uint8_t> ride_edges;
  std::vector<double> ride_meters;
};

// The feed and the timetable build never change after construction; the
// footpaths and the layers are replaced by their installers.
struct TransportNetwork {
  pelmor_gtfs::model::Feed feed;
  pelmor_gtfs::timetable::TimetableBuild timetable_build;
  Transfers transfers;                               // base footpaths
  ReversedTransfers reversed_transfers;              // `transfers` by destination, rebuilt with them
  // Computed over the footpaths when they are closed; kept by footpath
  // installs (a query then uses it only while it walks the same footpaths).
  std::optional<StoredTbtrSet> tbtr_time_transfers;
  // Computed over the trip distances (dropped with them), without the footpaths.
  std::optional<StoredMcTbtrSet> mctbtr_transfers;
  // ULTRA shortcuts (a shortcut set) and the source-departure window they
  // were computed for; computed from the walking graph alone.
  std::optional<Transfers> ultra_transfers;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ultra_window;
  // McULTRA shortcuts with their window and the per-trip factor vector they
  // were computed for; dropped with the walking graph or the trip distances.
  std::optional<Transfers> mcultra_transfers;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> mcultra_window;
  std::optional<std::vector<double>> mcultra_factors;
  std::optional<geometry::TripGeometry> trip_distances;
  std::optional<geometry::LegGeometry> leg_geometry;
  // Both built from the footpaths and the multimodal graph: dropped by their installs.
  std::optional<ModeTransferSet> mode_transfers;
  std::optional<CarriageTransferSet> carriage_transfers;
  std::optional<streets::graph::StreetNetwork> walking_streets;     // with the stop links
  std::optional<streets::graph::StreetNetwork> multimodal_streets;  // no stop links of its own
  std::optional<streets::ElevationMeta> elevation_metadata;         // of the multimodal graph
  std::optional<std::vector<std::string>> street_modes;             // as given with the multimodal graph
  StopLookupMap stop_lookup;                                        // bare stop id
  QualifiedStopMap qualified_stops;                                 // "{feed}:{stop_id}"
  TripIdMap trip_ids;                                               // public trip id
  // Reset (replaced by an empty cell) with every multimodal install.
  std::unique_ptr<MultimodalStopLinksCell> multimodal_links = std::make_unique<MultimodalStopLinksCell>();
  // Profiles compiled on the multimodal graph, in first-use order; replaced
  // by an empty cache with every multimodal install.
  std::unique_ptr<streets::modes::ProfileCache> multimodal_profiles = std::make_unique<streets::modes::ProfileCache>();
  std::uint64_t streets_generation = 0;
  std::uint64_t transfers_generation = 0;
  // The artifact file the network was loaded from, forgotten by the first
  // installer or precomputation; and the street-section bytes the load read.
  std::optional<artifact::ArtifactSource> artifact_source;
  std::uint64_t streets_bytes_read = 0;

  // Every optional layer absent, counters 0.
  TransportNetwork(pelmor_gtfs::model::Feed feed, pelmor_gtfs::timetable::TimetableBuild build, Transfers transfers,
                   DerivedIndexes indexes);
  TransportNetwork(const TransportNetwork&) = delete;
  TransportNetwork& operator=(const TransportNetwork&) = delete;

  const timetable::Timetable& timetable() const { return timetable_build.timetable; }
  const pelmor_gtfs::service::ServiceCalendar& calendar() const { return timetable_build.calendar; }
  // Ids are shown and accepted feed-qualified when two or more feeds were merged.
  bool several_feeds() const { return feed.feed_count >= 2; }
};

// Builds a footpath set from `edges` and makes it the base footpaths (with
// its reversed form), counting the change; on failure nothing is changed.
std::expected<void, timetable::TimetableError> install_footpaths(TransportNetwork& net,
                                                                 std::span<const transfers::Edge> edges);
// Installs a built set the same way.  Both installs drop the rental and
// carriage transfer sets.
void install_footpaths(TransportNetwork& net, Transfers built);

}  // namespace pelmor_network
