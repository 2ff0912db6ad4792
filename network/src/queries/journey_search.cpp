// The searches behind the journey and one-origin queries.
#include "pelmor_network/queries/journey_search.hpp"

#include "pelmor_network/ids.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/reverse/matrix_folds.hpp"
#include "pelmor_core/routers/reverse/search.hpp"

namespace pelmor_network::queries {

namespace reverse = routers::reverse::search;
using routers::raptor::Raptor;
using timetable::StopIdx;

// Builds (stop id, seconds) pairs from a row indexed by stop index, skipping unreached stops. The
// row must cover every stop. An arrival of 30600 with departure 28800 gives 1800.
StopTimes stop_times(const TransportNetwork& net, std::span<const std::optional<std::uint32_t>> arrivals,
                     std::uint32_t departure) {
  check_invariant(arrivals.size() == net.timetable().stop_count, "arrival row length differs from the stop count");
  StopTimes out;
  for (std::size_t s = 0; s < arrivals.size(); ++s)
    if (arrivals[s])
      out.emplace_back(public_stop_id(net, StopIdx(static_cast<std::uint32_t>(s))), *arrivals[s] - departure);
  return out;
}

std::vector<Journey> forward_journeys(const TransportNetwork& net, const transfers::Transfers& closure,
                                      const Request& request, std::optional<std::uint32_t> window) {
  // A window switches to a range search over departures in that window; without one, a
  // single-departure search runs.
  return window ? Raptor{}.route_range(net.timetable(), closure, request, *window)
                : Raptor{}.route(net.timetable(), closure, request);
}

std::expected<ReverseJourneys, ArgumentError> reverse_journeys(const TransportNetwork& net, const Request& request,
                                                               std::optional<std::uint32_t> window, bool walk_available,
                                                               std::uint32_t walk_seconds) {
  // Without a window, a single reverse search runs, and no walks are returned.
  if (!window)
    return ReverseJourneys{reverse::reverse_route(net.timetable(), net.transfers, net.reversed_transfers, request), {}};
  // A bad window or departure returns its argument error, and an empty set of marks returns an
  // empty result without searching.
  auto marks = profile_marks(request.departure, *window);
  if (!marks) return std::unexpected(marks.error());
  if (marks->empty()) return ReverseJourneys{};
  // One profile search runs from the last mark over all the marks. The walk time is passed only
  // when walking is available.
  Request last = request;
  last.departure = marks->back();
  auto profile = reverse::reverse_route_profile(net.timetable(), net.transfers, net.reversed_transfers, last, *marks,
                                                walk_available ? std::optional(walk_seconds) : std::nullopt);
  return ReverseJourneys{std::move(profile.journeys), std::move(profile.walks)};
}

// No walk maps or endpoints are passed, so access and egress legs carry neither a distance nor a
// street walk.
std::vector<JourneyRecord> plain_records(const TransportNetwork& net, std::span<const Journey> journeys,
                                         bool geometries, const transfers::Transfers& closure) {
  std::vector<JourneyRecord> out;
  out.reserve(journeys.size());
  for (const Journey& journey : journeys) out.push_back(journey_record(net, journey, nullptr, geometries, closure));
  return out;
}

StopTimes reverse_stop_times(const TransportNetwork& net, const Request& request, std::span<const StopOffset> walked) {
  const auto& timetable = net.timetable();
  reverse::ReverseState state;
  // Only the best entry per stop is read: the run may be pruned by earlier
  // rounds.
  reverse::ReverseSearch{
      .timetable = timetable, .reversed = net.reversed_transfers, .request = request, .prune_by_earlier_rounds = true}
      .run(state);
  // Durations are folded from the collected states together with the walked offsets and the
  // request's exclusions.
  const reverse::StateLists states = reverse::collect_states(timetable, state);
  const auto durations =
      routers::reverse::folds::stop_durations(states, walked, request.exclusions.get(), request.departure);
  // Durations are arrivals counted from 0.
  return stop_times(net, durations, 0);
}

}  // namespace pelmor_network::queries
