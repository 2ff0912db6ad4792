// Arrive-by reaches at a deadline and at a percentile over an arrival window,
// each from one untagged reverse search.
#include "pelmor_network/queries/arrive_by_reaches.hpp"

#include <limits>
#include <utility>

#include "pelmor_core/routers/reverse/reaches.hpp"

namespace pelmor_network::queries {

namespace {

namespace search = routers::reverse::search;

// The stop states of one search at `request.departure`.  Only the best entry
// of a stop among those arriving by some mark is read, so the rounds may be
// pruned by earlier ones.
search::StateLists stop_states(const TransportNetwork& net, const Request& request) {
  // The search fills `state` in place and `collect_states` then turns it into per-stop lists. Each
  // call builds a fresh state, so concurrent queries share nothing here.
  search::ReverseState state;
  search::ReverseSearch{.timetable = net.timetable(),
                        .reversed = net.reversed_transfers,
                        .request = request,
                        .prune_by_earlier_rounds = true}
      .run(state);
  // The returned lists are indexed by stop, so the callers' loop index is the stop index they
  // report.
  return search::collect_states(net.timetable(), state);
}

// Narrows the stop index to 32 bits and copies the entry's departure, round and arrival into the
// `Reach` in that order.
Reach as_reach(std::size_t stop, const search::StateEntry& e) {
  return Reach{static_cast<std::uint32_t>(stop), e.departure, e.round, e.arrival};
}

// The parts both methods share after their times: exclusions, egress, date.
QueryResult<Request> reach_request(const TransportNetwork& net, const OffsetRow& egress, const ExclusionLists& excluded,
                                   std::string_view date, std::uint32_t deadline, std::uint8_t max_transfers) {
  // Each `PELMOR_TRY` returns its error at once. Bad exclusions are reported before bad egress
  // stops, and bad egress stops before a bad date.
  PELMOR_TRY(auto exclusions, exclusion_masks(net, excluded));
  PELMOR_TRY(auto seeds, resolve_offsets(net, egress));
  PELMOR_TRY(ServiceMasks masks, service_masks(net, date));
  // The egress offsets go in the second slot and the first is left empty. The reverse search
  // therefore starts from the egress stops at `deadline` with no fixed origin.
  return make_request({}, std::move(seeds), std::move(masks), std::move(exclusions), deadline, max_transfers);
}

}  // namespace

QueryResult<std::vector<Reach>> arrive_by_reaches(const TransportNetwork& net, const ArriveByReachesQuery& args,
                                                  const WorkerPool& pool) {
  // The deadline is parsed before the request is built, so a malformed time is reported before any
  // stop id is resolved.
  PELMOR_TRY(const std::uint32_t deadline, parse_time(args.deadline));
  PELMOR_TRY(const Request request,
             reach_request(net, args.egress, args.excluded, args.date, deadline, args.max_transfers));
  // Only the search and the collection run on the pool. The request is built on the caller's
  // thread and captured by reference.
  const auto compute = [&] {
    const auto states = stop_states(net, request);
    std::vector<Reach> out;
    // Stops with no best entry are left out, so the result lists only reached stops, in ascending
    // stop index.
    for (std::size_t s = 0; s < states.size(); ++s)
      if (const auto best = search::best_entry(states[s])) out.push_back(as_reach(s, *best));
    return out;
  };
  return pool.run(compute);
}

QueryResult<std::vector<Reach>> arrive_by_percentile_reaches(const TransportNetwork& net,
                                                             const ArriveByPercentileReachesQuery& args,
                                                             const WorkerPool& pool) {
  if (args.window == 0) return value_error("window must be at least 1 second");
  PELMOR_TRY(const std::uint32_t arrival, parse_time(args.arrival));
  // Checks `arrival + window` against the 32-bit clock by subtraction so the check itself cannot
  // wrap. For example, with arrival = max − 10, a window of 11 is refused and a window of 10
  // passes.
  if (args.window > std::numeric_limits<std::uint32_t>::max() - arrival)
    return value_error("the arrival window overflows the router clock; narrow it");
  const search::MarkGrid marks{arrival, window_mark_count(args.window)};
  // The request's deadline is the last mark, so one search covers the whole window and the earlier
  // marks are read from the same states.
  const std::uint32_t final_mark = marks.at(marks.count - 1);
  PELMOR_TRY(const Request request,
             reach_request(net, args.egress, args.excluded, args.date, final_mark, args.max_transfers));
  // The rank depends only on the percentile and the mark count, so it is computed once for all
  // stops.
  const std::uint64_t rank = search::nearest_rank(args.percentile, marks.count);
  const auto compute = [&] {
    const auto states = stop_states(net, request);
    std::vector<Reach> out;
    // One scratch buffer is reused for every stop in the loop.
    search::PercentileScratch scratch;
    for (std::size_t s = 0; s < states.size(); ++s) {
      if (states[s].empty()) continue;
      // When no entry meets the rank, the stop is omitted from the output.
      if (const auto chosen = search::percentile_entry(states[s], marks, rank, scratch))
        out.push_back(as_reach(s, *chosen));
    }
    return out;
  };
  return pool.run(compute);
}

}  // namespace pelmor_network::queries
