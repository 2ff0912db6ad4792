#pragma once
// The TransportNetwork Python class: the network record it owns, its object
// layout, its type object and the borrowing helpers of its method bodies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "classes.hpp"
#include "id_maps.hpp"
#include "layers.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "py.hpp"

namespace pelmor_py::artifact {
struct DerivedIndexes;
}

namespace pelmor_py::network {

using pelmor_core::transfers::Transfers;

// One routable network: the merged feed, the timetable build, the base
// footpaths, the id maps and every optional layer.  Owned by its Python
// object; the feed and the timetable build never change after construction.
struct TransportNetwork {
  pelmor_gtfs::model::Feed feed;                                          // 1
  pelmor_gtfs::timetable::TimetableBuild timetable_build;                 // 2
  Transfers transfers;                                                    // 3 base footpaths
  std::optional<layers::ArtifactSource> artifact_source;                  // 4 loaded-artifact record
  std::optional<Transfers> ultra_transfers;                               // 5
  std::optional<Transfers> mcultra_transfers;                             // 6
  std::optional<std::vector<double>> mcultra_factors;                     // 7
  std::optional<std::pair<std::string, layers::TbtrTransferSet>> tbtr_time_transfers;  // 8 (date, set)
  std::optional<std::tuple<std::string, std::vector<double>, layers::McTbtrTransferSet>>
      mctbtr_transfers;                                                   // 9 (date, factors, set)
  std::optional<pelmor_core::geometry::TripGeometry> trip_distances;      // 10
  std::optional<pelmor_core::geometry::LegGeometry> leg_geometry;         // 11
  std::optional<layers::StreetNetwork> walking_streets;                   // 12
  std::optional<layers::StreetNetwork> multimodal_streets;                // 13
  std::optional<layers::ElevationMeta> elevation_metadata;                // 14
  std::optional<std::vector<std::string>> street_modes;                   // 15
  std::optional<layers::ModeTransferSet> mode_transfers;                  // 16
  std::optional<layers::CarriageTransferSet> carriage_transfers;          // 17
  StopLookupMap stop_lookup;                                              // 18 bare stop id
  QualifiedStopMap qualified_stops;                                       // 19 "{feed}:{stop_id}"
  TripIdMap trip_ids;                                                     // 20 public trip id
  layers::OnceCell<layers::StopSnaps> multimodal_stop_snaps;              // 21
  layers::ProfileCache compiled_profiles;                                 // 22
  std::uint64_t streets_bytes_read = 0;                                   // 23
  std::uint64_t streets_generation = 0;                                   // 24
  std::uint64_t transfers_generation = 0;                                 // 25
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ultra_window;    // 26 (first, last departure)
  std::optional<std::pair<std::uint32_t, std::uint32_t>> mcultra_window;  // 27

  // Every optional layer absent, counters 0, caches empty.
  TransportNetwork(pelmor_gtfs::model::Feed feed, pelmor_gtfs::timetable::TimetableBuild build,
                   Transfers transfers, artifact::DerivedIndexes indexes);
  TransportNetwork(const TransportNetwork&) = delete;
  TransportNetwork& operator=(const TransportNetwork&) = delete;

  const pelmor_core::timetable::Timetable& timetable() const { return timetable_build.timetable; }
  const pelmor_gtfs::service::ServiceCalendar& calendar() const { return timetable_build.calendar; }
  // Ids are shown and accepted feed-qualified when two or more feeds were merged.
  bool several_feeds() const { return feed.feed_count >= 2; }
};

struct PyNetwork {
  PyObject_HEAD
  BorrowFlag borrow;
  TransportNetwork* net;
};

// Creates the class (called once, by module creation).
Ref make_type();

// The created type object (borrowed), for building instances.
PyTypeObject* type();

// A new Python TransportNetwork owning `net`.
Ref wrap(std::unique_ptr<TransportNetwork> net);

inline PyNetwork& object_of(PyObject* self) { return *reinterpret_cast<PyNetwork*>(self); }

// The network borrowed shared (getters, queries) for the scope:
//   ReadAccess net(self); net->feed ...
// Fails with RuntimeError "Already mutably borrowed" while an installer runs.
class ReadAccess {
 public:
  explicit ReadAccess(PyObject* self) : borrow_(object_of(self).borrow), net_(object_of(self).net) {}
  const TransportNetwork& operator*() const { return *net_; }
  const TransportNetwork* operator->() const { return net_; }

 private:
  SharedBorrow borrow_;
  const TransportNetwork* net_;
};

// The network borrowed exclusively (installers, precomputations) for the
// scope.  Fails with RuntimeError "Already borrowed" while any call holds it.
class WriteAccess {
 public:
  explicit WriteAccess(PyObject* self) : borrow_(object_of(self).borrow), net_(object_of(self).net) {}
  TransportNetwork& operator*() const { return *net_; }
  TransportNetwork* operator->() const { return net_; }

 private:
  ExclusiveBorrow borrow_;
  TransportNetwork* net_;
};

// ---- operations over the feed shared by the Python-layer files ----

// One row of `stops`: (public stop id, latitude, longitude) by stop index.
struct StopRow {
  std::string stop_id;
  std::optional<double> latitude;
  std::optional<double> longitude;
};
std::vector<StopRow> stop_rows(const TransportNetwork& net);

// One street row of a stop: (public stop id, seconds, link edge, link
// fraction, connector metres).
struct StreetStopRow {
  std::string stop_id;
  std::uint32_t seconds = 0;
  std::uint32_t link_edge = 0;
  double link_fraction = 0.0;
  double connector_meters = 0.0;
};
// Rows for every stop index where both the seconds and the snap are present,
// in stop index order (both lists are indexed by stop).
std::vector<StreetStopRow> street_stop_rows(const TransportNetwork& net,
                                            const std::vector<std::optional<std::uint32_t>>& seconds,
                                            const std::vector<std::optional<layers::Snap>>& snaps);

// ---- service calendar summary ----

// The first and last date any service runs (the calendar's date bounds
// trimmed to days with trips) and the timetable trips of every day between
// them, inclusive.  Nothing when no day in the bounds has a trip.  Computed
// from per-service day sets, not by asking every service about every day.
struct ServiceDays {
  pelmor_gtfs::service::Date first{};
  pelmor_gtfs::service::Date last{};
  std::vector<std::uint64_t> trips;  // one per day from first to last
};
std::optional<ServiceDays> service_days(const TransportNetwork& net);

// ---- construction from GTFS ----

// One warning made from consecutive skipped-frequency notes of one trip.
struct FrequencyReportGroup {
  std::string trip_id;
  std::string text;  // the warning text after "trip {}: "
  std::uint16_t feed = 0;
  friend bool operator==(const FrequencyReportGroup&, const FrequencyReportGroup&) = default;
};
std::vector<FrequencyReportGroup> frequency_report_groups(
    const std::vector<pelmor_gtfs::model::SkippedFrequency>& notes);

}  // namespace pelmor_py::network
