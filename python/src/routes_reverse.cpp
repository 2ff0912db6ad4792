/*
 * Runs the arrive-by side of the journey queries. reverse_journeys picks one reverse search, or a
 * profile over deadlines a minute apart. reverse_route_request turns its journeys into dicts.
 * reverse_times_dict gives each stop its best latest-departure duration and also offers the
 * caller's walked stops. Every call builds its own ReversedTransfers from net.transfers.
 */
#include "routes_reverse.hpp"

#include <limits>

#include "arrive_by.hpp"
#include "options.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "pelmor_core/transfers.hpp"

namespace pelmor_py::routes {

namespace reverse = pelmor_core::routers::reverse::search;
using pelmor_core::check_invariant;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::ReversedTransfers;

std::expected<ReverseJourneys, ArgumentError> reverse_journeys(const TransportNetwork& net, const Request& request,
                                                               std::optional<std::uint32_t> window,
                                                               bool walk_available, std::uint32_t walk_seconds) {
  // Without a window, request.departure is the single deadline and no walk alternative is
  // returned.
  if (!window) {
    const ReversedTransfers reversed = ReversedTransfers::build(net.transfers);
    return ReverseJourneys{reverse::reverse_route(net.timetable(), net.transfers, reversed, request), {}};
  }
  const std::uint32_t deadline = request.departure;
  // The sum is taken in 64 bits, so a deadline near the uint32 limit is refused instead of
  // wrapping.
  if (std::uint64_t(deadline) + *window > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ArgumentError{"the arrival window overflows the router clock; narrow it"});
  std::vector<std::uint32_t> marks;
  // Deadlines run a minute apart over the half-open range [deadline, deadline + window). With
  // deadline 28800 and window 150 the marks are 28800, 28860 and 28920; a window of 0 gives no
  // marks and so no journeys.
  for (std::uint64_t m = deadline; m < std::uint64_t(deadline) + *window; m += 60)
    marks.push_back(static_cast<std::uint32_t>(m));
  if (marks.empty()) return ReverseJourneys{};
  const ReversedTransfers reversed = ReversedTransfers::build(net.transfers);
  // The profile request carries the latest mark as its deadline, and every mark is passed
  // alongside.
  Request last = request;
  last.departure = marks.back();
  auto profile = reverse::reverse_route_profile(net.timetable(), net.transfers, reversed, last, marks,
                                                walk_available ? std::optional(walk_seconds) : std::nullopt);
  return ReverseJourneys{std::move(profile.journeys), std::move(profile.walks)};
}

Ref reverse_route_request(const TransportNetwork& net, const Request& request, std::optional<std::uint32_t> window,
                          bool geometries) {
  // The walk alternative is switched off here, so found.walks stays empty and only journeys are
  // converted.
  const ReverseJourneys found = options::or_raise(reverse_journeys(net, request, window, false, 0));
  Ref list = check(PyList_New(0));
  for (const auto& journey : found.journeys)
    append(list, options::journey_to_dict(net, journey, nullptr, nullptr, geometries, net.transfers));
  return list;
}

Ref reverse_times_dict(const TransportNetwork& net, const Request& request, std::span<const StopOffset> walked) {
  const auto& timetable = net.timetable();
  const ReversedTransfers reversed = ReversedTransfers::build(net.transfers);
  reverse::ReverseState state;
  // Only the best entry per stop is read: the run may be pruned by earlier
  // rounds.
  reverse::ReverseSearch{
      .timetable = timetable, .reversed = reversed, .request = request, .prune_by_earlier_rounds = true}
      .run(state);
  const reverse::StateLists states = reverse::collect_states(timetable, state);

  // One slot per stop, filled through offer; a newcomer replaces the slot only when
  // arrive_by::beats prefers it.
  std::vector<std::optional<arrive_by::Journey>> best(timetable.stop_count);
  const auto offer = [&](StopIdx stop, const arrive_by::Journey& x) {
    check_invariant(stop.value < best.size(), "stop index out of range of the timetable");
    auto& b = best[stop.value];
    if (!b || arrive_by::beats(x, *b)) b = x;
  };
  for (std::uint32_t s = 0; s < states.size(); ++s)
    for (const auto& e : states[s]) offer(StopIdx(s), arrive_by::Journey{e.departure, e.round, e.arrival});

  const std::uint32_t deadline = request.departure;
  for (const auto& [stop, walk] : walked) {
    // A walk longer than the deadline is skipped, so the subtraction below cannot underflow.
    // Excluded stops are skipped too.
    if (walk > deadline) continue;
    if (request.exclusions && request.exclusions->stop_excluded(stop)) continue;
    // Walking straight to the destination counts as zero rides. Example: deadline 36000 and walk
    // 300 give departure 35700, so the stop maps to 300.
    offer(stop, arrive_by::Journey{deadline - walk, 0, deadline});
  }

  Ref dict = check(PyDict_New());
  for (std::uint32_t s = 0; s < best.size(); ++s) {
    if (!best[s]) continue;
    Ref key = to_py(options::public_stop_id(net, StopIdx(s)));
    // The value is the journey's duration, arrival minus departure, not a clock time.
    Ref value = to_py(best[s]->arrival - best[s]->departure);
    check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  return dict;
}

}  // namespace pelmor_py::routes
