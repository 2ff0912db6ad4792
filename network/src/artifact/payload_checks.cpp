// The cross-record checks of a decoded network payload: every offset table
// and index the engine reads lies in range of what it indexes, and the
// rental and carriage sets' per-edge lists agree with their edges.
#include <algorithm>
#include <cmath>
#include <optional>

#include "pelmor_core/routers/tbtr/view.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"
#include "pelmor_network/artifact/restriction_records.hpp"
#include "pelmor_network/queries/mode_transfers.hpp"

namespace pelmor_network::network_artifact {

namespace {

using timetable::PatternIdx;
using timetable::Timetable;

// An offset table of `groups` + 1 entries from 0, never decreasing, ending at `total`.
bool offsets_ok(std::span<const std::uint32_t> offsets, std::uint64_t groups, std::uint64_t total) {
  // The size test runs first, so front() and back() never touch an empty span. For example, groups
  // 3 and total 10 accept [0,4,4,10]; an empty group is allowed.
  if (offsets.size() != groups + 1 || offsets.front() != 0 || offsets.back() != total) return false;
  return std::is_sorted(offsets.begin(), offsets.end());
}

// Each pattern needs at least one stop and one trip. Its trips must be a contiguous range that
// maps back to it. Its stop-time base must equal the running sum of stops times trips. For
// example, 3 stops and 2 trips put the next pattern's base at 6, and the final sum must equal the
// stop-time count.
bool timetable_ok(const Timetable& t, const pelmor_gtfs::model::Feed& feed, std::uint64_t service_rows) {
  const std::uint64_t patterns = t.pattern_tag.size(), trips = t.trip_pattern.size(), stops = t.stop_count;
  if (feed.stops.size() != stops) return false;
  if (!offsets_ok(t.pattern_stop_offsets, patterns, t.pattern_stops.size()) ||
      !offsets_ok(t.pattern_trip_offsets, patterns, trips) || t.pattern_stop_time_base.size() != patterns ||
      t.trip_source.size() != trips || t.trip_tag.size() != trips ||
      !offsets_ok(t.stop_pattern_offsets, stops, t.stop_patterns.size()))
    return false;
  std::uint64_t base = 0;
  for (std::uint32_t p = 0; p < patterns; ++p) {
    const std::uint64_t n = t.pattern_stop_offsets[p + 1] - t.pattern_stop_offsets[p];
    const std::uint64_t k = t.pattern_trip_offsets[p + 1] - t.pattern_trip_offsets[p];
    if (n == 0 || k == 0 || t.pattern_stop_time_base[PatternIdx(p)] != base) return false;
    if (t.pattern_tag[PatternIdx(p)].value >= feed.routes.size()) return false;
    for (std::uint32_t trip = t.pattern_trip_offsets[p]; trip < t.pattern_trip_offsets[p + 1]; ++trip)
      if (t.trip_pattern[timetable::TripIdx(trip)].value != p) return false;
    base += n * k;
  }
  if (base != t.stop_times.size()) return false;
  for (timetable::StopIdx s : t.pattern_stops)
    if (s.value >= stops) return false;
  // trip_source indexes the feed's trips and trip_tag indexes calendar rows; the caller passes the
  // pattern row count as the row bound.
  for (std::uint64_t trip = 0; trip < trips; ++trip) {
    if (t.trip_source[timetable::TripIdx(std::uint32_t(trip))] >= feed.trips.size()) return false;
    if (t.trip_tag[timetable::TripIdx(std::uint32_t(trip))].value >= service_rows) return false;
  }
  for (std::uint32_t s = 0; s < stops; ++s)
    for (std::uint32_t k = t.stop_pattern_offsets[s]; k < t.stop_pattern_offsets[s + 1]; ++k) {
      const timetable::PatternStop& ps = t.stop_patterns[k];
      // Short-circuiting checks the pattern, then the position, before either is used as an index.
      // The stop found there must be the stop that listed the entry.
      if (ps.pattern.value >= patterns || ps.position >= t.pattern_stop_count(ps.pattern) ||
          t.pattern_stops[t.pattern_stop_offsets[ps.pattern.value] + ps.position].value != s)
        return false;
    }
  return true;
}

bool feed_ok(const pelmor_gtfs::model::Feed& f) {
  // A feed count of 0 is treated as 1, so records of feed 0 still pass.
  const std::uint32_t feeds = std::max<std::uint32_t>(f.feed_count, 1);
  auto in_feed = [&](const auto& records) {
    return std::all_of(records.begin(), records.end(), [&](const auto& r) { return r.feed < feeds; });
  };
  if (!in_feed(f.agencies) || !in_feed(f.stops) || !in_feed(f.routes) || !in_feed(f.calendars) ||
      !in_feed(f.calendar_dates) || !in_feed(f.feed_info))
    return false;
  for (std::size_t t = 0; t < f.trips.size(); ++t) {
    // A trip's route is an index into the feed's routes, and every stop time's stop is an index
    // into its stops.
    if (f.trips[t].feed >= feeds || f.trips[t].route >= f.routes.size()) return false;
    for (std::size_t k = 0; k < f.trips.stop_time_count(t); ++k)
      if (f.trips.stop_time(t, k).stop >= f.stops.size()) return false;
  }
  return true;
}

bool calendar_ok(const pelmor_gtfs::service::ServiceCalendar& c) {
  // Exception lists must match pattern rows one for one, and every service key must map to an
  // existing row.
  if (c.exceptions.size() != c.patterns.size()) return false;
  return std::all_of(c.rows.begin(), c.rows.end(), [&](const auto& kv) { return kv.second < c.patterns.size(); });
}

// Offsets are grouped by source stop, and every target stop must be in range.
bool transfers_ok(const transfers::Transfers& t, std::uint32_t stops) {
  if (!offsets_ok(t.offsets, stops, t.transfers.size())) return false;
  return std::all_of(t.transfers.begin(), t.transfers.end(), [&](const auto& x) { return x.to.value < stops; });
}

// Per-trip runs of one value per stop of the trip's pattern.
bool per_trip_stops_ok(const Timetable& t, std::span<const std::uint32_t> offsets, std::uint64_t total) {
  // For example, a trip whose pattern has 4 stops needs offsets[trip+1] - offsets[trip] == 4.
  if (!offsets_ok(offsets, t.trip_count(), total)) return false;
  for (std::uint32_t trip = 0; trip < t.trip_count(); ++trip)
    if (offsets[trip + 1] - offsets[trip] != t.pattern_stop_count(t.trip_pattern[timetable::TripIdx(trip)]))
      return false;
  return true;
}

bool trip_geometry_ok(const geometry::TripGeometry& g, const Timetable& t) {
  // Provenance needs one entry per trip.
  return per_trip_stops_ok(t, g.trip_offsets, g.cumulative_meters.size()) && g.provenance.size() == t.trip_count();
}

bool leg_geometry_ok(const geometry::LegGeometry& g, const Timetable& t) {
  const std::uint64_t points = g.longitudes.size();
  // The emptiness test comes first so that size() - 1 cannot wrap. Latitudes and measures must
  // match longitudes point for point.
  if (g.polyline_offsets.empty() || g.latitudes.size() != points || g.measures.size() != points ||
      !offsets_ok(g.polyline_offsets, g.polyline_offsets.size() - 1, points))
    return false;
  // Each polyline needs at least two points.
  for (std::size_t p = 0; p + 1 < g.polyline_offsets.size(); ++p)
    if (g.polyline_offsets[p + 1] - g.polyline_offsets[p] < 2) return false;
  if (g.trip_polylines.size() != t.trip_count()) return false;
  for (std::uint32_t p : g.trip_polylines)
    if (p >= g.polyline_count()) return false;
  return per_trip_stops_ok(t, g.position_offsets, g.stop_positions.size());
}

// A trip-transfer set against the day view of its date text.
bool transfer_set_ok(const routers::tbtr::set::TransferSet& s, std::string_view date, const Timetable& t,
                     const pelmor_gtfs::service::ServiceCalendar& calendar) {
  namespace service = pelmor_gtfs::service;
  // Both the date and its previous day must parse. The view holds the trips active on either day,
  // and every trip index in the set refers to that view, not to the timetable.
  const auto day = service::parse_date(date);
  if (!day) return false;
  const auto previous = service::previous_day(*day);
  if (!previous) return false;
  const auto view = routers::tbtr::view::DayView::for_date(t, calendar.active_on(*day), calendar.active_on(*previous));
  const std::uint32_t trips = view.trip_count();
  if (s.trip_offsets.size() != std::size_t(trips) + 1 || s.trip_offsets.front() != 0) return false;
  for (std::uint32_t v = 0; v < trips; ++v) {
    const auto pattern = t.trip_pattern[view.trips[routers::tbtr::view::ViewTrip(v)]];
    // Decreasing offsets are rejected before the subtraction, so it cannot wrap around.
    if (s.trip_offsets[v + 1] < s.trip_offsets[v] ||
        s.trip_offsets[v + 1] - s.trip_offsets[v] != t.pattern_stop_count(pattern))
      return false;
  }
  // Slots are the per-position entries summed over all view trips, and the transfers are grouped
  // by those slots.
  if (!offsets_ok(s.slot_offsets, s.trip_offsets.back(), s.transfers.size())) return false;
  for (const auto& x : s.transfers) {
    if (x.trip >= trips) return false;
    if (x.position >= t.pattern_stop_count(t.trip_pattern[view.trips[routers::tbtr::view::ViewTrip(x.trip)]]))
      return false;
  }
  return true;
}

// NaN fails the > 0 test and infinity fails isfinite, so only positive finite budgets pass.
bool budget_ok(double budget) { return budget > 0.0 && std::isfinite(budget); }

// One value per transfer record of `t` in both per-edge lists.
bool per_edge_ok(const transfers::Transfers& t, std::size_t meters, std::size_t flags) {
  return meters == t.size() && flags == t.size();
}

// The rental set: tokens strictly ascending by key, each keyed by an edge of
// the set and covering its seconds; a merged set's tokens exactly on its
// rental-flagged edges, whose ride metres are the token's (0 elsewhere); the
// unmerged set a token on every edge and no flag.
bool rental_set_ok(const PersistedModeTransfers& s, std::uint32_t stops) {
  if (!budget_ok(s.budget) || !transfers_ok(s.transfers, stops) ||
      !per_edge_ok(s.transfers, s.edge_ride_meters.size(), s.edge_is_rental.size()))
    return false;
  const bool merged = queries::merged_rental_mode(s.mode);
  // Finds the first edge from key.first to key.second by a linear scan of that stop's transfers.
  auto edge_seconds = [&](const pelmor_core::mode_transfers::StopPair& key) -> std::optional<std::uint64_t> {
    for (const transfers::Transfer& x : s.transfers.from_stop(timetable::StopIdx(key.first)))
      if (x.to.value == key.second) return x.seconds;
    return std::nullopt;
  };
  for (std::size_t k = 0; k < s.tokens.size(); ++k) {
    const auto& [key, token] = s.tokens[k];
    // Strictly ascending keys rule out duplicates and let the lower_bound search below find each
    // key.
    if (k > 0 && !(s.tokens[k - 1].first < key)) return false;
    if (key.first >= stops || key.second >= stops || token.pickup_stop >= stops || token.drop_stop >= stops)
      return false;
    const auto seconds = edge_seconds(key);
    // The first term is widened, so the three durations are summed in 64 bits before the
    // comparison.
    if (!seconds || std::uint64_t(token.pre_walk_seconds) + token.ride_seconds + token.post_walk_seconds != *seconds)
      return false;
  }
  for (std::uint32_t from = 0; from < stops; ++from)
    for (std::uint32_t e = s.transfers.offsets[from]; e < s.transfers.offsets[from + 1]; ++e) {
      const pelmor_core::mode_transfers::StopPair key{from, s.transfers.transfers[e].to.value};
      const auto it = std::lower_bound(s.tokens.begin(), s.tokens.end(), key,
                                       [](const auto& kv, const auto& k) { return kv.first < k; });
      const bool token = it != s.tokens.end() && it->first == key;
      const bool rental = s.edge_is_rental[e] != 0;
      // A merged set needs a token exactly on its rental edges. An unmerged set needs a token on
      // every edge and no rental flag.
      if (token != (merged ? rental : true) || (rental && !merged)) return false;
      // Exact float equality: a rental edge stores its token's ride_network_m. On those edges `it`
      // is valid, because the line above required a token there.
      if (s.edge_ride_meters[e] != (rental ? it->second.ride_network_m : 0.0)) return false;
    }
  return true;
}

// The carriage set: ride metres non-negative and finite on ride edges, 0 elsewhere.
bool carriage_set_ok(const CarriageTransferSet& s, std::uint32_t stops) {
  if (!budget_ok(s.budget) || !transfers_ok(s.transfers, stops) ||
      !per_edge_ok(s.transfers, s.ride_meters.size(), s.ride_edges.size()))
    return false;
  for (std::size_t e = 0; e < s.ride_edges.size(); ++e) {
    const double m = s.ride_meters[e];
    // NaN fails m >= 0.0. A non-ride edge must hold exactly 0.
    if (s.ride_edges[e] ? !(m >= 0.0 && std::isfinite(m)) : m != 0.0) return false;
  }
  return true;
}

}  // namespace

// Feed, calendar and timetable are checked first, since the later checks index through the
// timetable and calendar. The first failing check ends the test.
bool payload_records_consistent(const Artifact& a) {
  const Timetable& t = a.timetable;
  if (!feed_ok(a.feed) || !calendar_ok(a.services) || !timetable_ok(t, a.feed, a.services.patterns.size()))
    return false;
  if (!transfers_ok(a.transfers, t.stop_count)) return false;
  if (a.ultra_transfers && !transfers_ok(*a.ultra_transfers, t.stop_count)) return false;
  if (a.mcultra_transfers && !transfers_ok(*a.mcultra_transfers, t.stop_count)) return false;
  // Factors, both mcultra and mctbtr, need one entry per timetable trip.
  if (a.mcultra_factors && a.mcultra_factors->size() != t.trip_count()) return false;
  if (a.geometry && !trip_geometry_ok(*a.geometry, t)) return false;
  if (a.leg_geometry && !leg_geometry_ok(*a.leg_geometry, t)) return false;
  if (a.tbtr_time_transfers && !transfer_set_ok(a.tbtr_time_transfers->set, a.tbtr_time_transfers->date, t, a.services))
    return false;
  if (a.mctbtr_transfers) {
    if (a.mctbtr_transfers->factors.size() != t.trip_count()) return false;
    if (!transfer_set_ok(a.mctbtr_transfers->set, a.mctbtr_transfers->date, t, a.services)) return false;
  }
  if (a.mode_transfers && !rental_set_ok(*a.mode_transfers, t.stop_count)) return false;
  if (a.carriage_transfers && !carriage_set_ok(*a.carriage_transfers, t.stop_count)) return false;
  if (a.restrictions && !artifact_records::restrictions_consistent(*a.restrictions, t, a.feed)) return false;
  return true;
}

}  // namespace pelmor_network::network_artifact
