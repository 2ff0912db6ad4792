// Arrive-by journeys of a prepared request, as Python results.
#include "reverse_journeys.hpp"


#include "errors.hpp"
#include "forward_journeys.hpp"
#include "journeys.hpp"
#include "pelmor_core/routers/reverse/matrix_folds.hpp"
#include "pelmor_core/routers/reverse/search.hpp"

namespace pelmor_py::reverse_journeys {

namespace reverse = pelmor_core::routers::reverse::search;

// Without a window, one plain reverse search with no walk options; with a window, arrival_marks
// gives the deadlines and one profile search runs at the last of them.
std::expected<ReverseJourneys, ArgumentError> reverse_journeys(const TransportNetwork& net, const Request& request,
                                                               std::optional<std::uint32_t> window,
                                                               bool walk_available, std::uint32_t walk_seconds) {
  if (!window) {
    return ReverseJourneys{reverse::reverse_route(net.timetable(), net.transfers, net.reversed_transfers, request), {}};
  }
  // arrival_marks refuses a deadline plus window that overflows; an empty list (a window of 0)
  // returns empty results without searching.
  auto marks = arrival_marks(request.departure, *window);
  if (!marks) return std::unexpected(marks.error());
  if (marks->empty()) return ReverseJourneys{};
  // The request is copied and its departure moved to the last mark, e.g. D = 36000 and w = 180
  // give marks 36000, 36060 and 36120 and one search at 36120.
  Request last = request;
  last.departure = marks->back();
  auto profile = reverse::reverse_route_profile(net.timetable(), net.transfers, net.reversed_transfers, last, *marks,
                                                walk_available ? std::optional(walk_seconds) : std::nullopt);
  return ReverseJourneys{std::move(profile.journeys), std::move(profile.walks)};
}

Ref reverse_route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                          bool geometries) {
  // Walk options are off (false, 0), so `found.walks` is not read; journeys keep the order the
  // search gave them.
  const ReverseJourneys found = or_raise(reverse_journeys(net, request, window, false, 0));
  Ref list = check(PyList_New(0));
  for (const auto& journey : found.journeys)
    append(list, journeys::journey_to_dict(net, journey, nullptr, geometries, net.transfers));
  return list;
}

// Runs one reverse search from the request's egress, then folds the per-stop results and the
// walked pairs into durations keyed by stop.
Ref reverse_times_dict(const TransportNetwork& net, const Request& request, std::span<const StopOffset> walked) {
  const auto& timetable = net.timetable();
  reverse::ReverseState state;
  // Only the best entry per stop is read: the run may be pruned by earlier
  // rounds.
  reverse::ReverseSearch{
      .timetable = timetable, .reversed = net.reversed_transfers, .request = request, .prune_by_earlier_rounds = true}
      .run(state);
  // collect_states turns the search state into per-stop lists, which stop_durations folds with the
  // walked pairs and the request's exclusions.
  const reverse::StateLists states = reverse::collect_states(timetable, state);

  const auto durations = pelmor_core::routers::reverse::folds::stop_durations(states, walked, request.exclusions.get(), request.departure);
  // Durations are arrivals counted from 0.
  return forward_journeys::arrivals_dict(net, durations, 0);
}

}  // namespace pelmor_py::reverse_journeys
