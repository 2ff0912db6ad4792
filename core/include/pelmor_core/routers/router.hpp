#pragma once
// The query every transit router reads: where a journey may start and end, on
// which service day with which services running, what must not be used, when,
// and with how many transfers.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pelmor_core/journey.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_core::routers::router {

using timetable::PatternIdx;
using timetable::RouteIdx;
using timetable::ServiceIdx;
using timetable::StopIdx;
using timetable::TripIdx;

using common::UNREACHED;

// Things a query must not use.  An index at or beyond a mask's length counts
// as not excluded, so masks may be shorter than their index space.
struct Exclusions {
  std::vector<bool> stops;   // by StopIdx: never seeded, alighted at or walked to
  std::vector<bool> trips;   // by TripIdx: never boarded
  std::vector<bool> routes;  // by route of pattern (Timetable::pattern_tag): never boarded

  bool stop_excluded(StopIdx s) const { return s.value < stops.size() && stops[s.value]; }
  bool trip_excluded(TripIdx t) const { return t.value < trips.size() && trips[t.value]; }
  bool route_excluded(RouteIdx r) const { return r.value < routes.size() && routes[r.value]; }
};

// One access or egress entry: a stop and the walking seconds between it and
// the origin (access) or destination (egress).
using StopOffset = std::pair<StopIdx, std::uint32_t>;

// Whether service row `s` runs under `services` (rows beyond the mask do not).
inline bool service_runs(const std::vector<bool>& services, ServiceIdx s) {
  return s.value < services.size() && services[s.value];
}

// Whether any service row runs under `services`.
inline bool any_service_runs(const std::vector<bool>& services) {
  return std::find(services.begin(), services.end(), true) != services.end();
}

struct Request {
  std::vector<StopOffset> access;
  std::vector<StopOffset> egress;
  // Per service row (Timetable::trip_tag): runs on the query date.  A row at
  // or beyond the vector's length does not run.
  std::vector<bool> services;
  // The same for the day before; those trips run with their times - 86400.
  std::vector<bool> previous_services;
  std::shared_ptr<const Exclusions> exclusions;
  std::uint32_t departure = 0;
  std::uint8_t max_transfers = 0;
  // Keeps the arrivals after a ride apart from those on foot alone (round 0
  // of RAPTOR): a stop reached earlier on foot still records the rides that
  // reach it, and the earliest arrivals leave round 0 out.  A journey toward
  // a point needs a ride: walking to a stop and on from it is no journey.
  bool rides_apart = false;

  // max_transfers + 2, computed without wrapping.
  std::size_t round_count() const { return std::size_t(max_transfers) + 2; }
};

// The router interface: one method, resolved statically.
template <class R>
concept TransitRouter = requires(const R& router, const timetable::Timetable& tt, const transfers::Transfers& tr,
                                 const Request& request) {
  { router.route(tt, tr, request) } -> std::same_as<std::vector<journey::Journey>>;
};

}  // namespace pelmor_core::routers::router
