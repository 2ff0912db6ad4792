// The products of finished reverse searches: state lists, deadline profiles,
// tagged entries, origin candidates and forward replay.
#include "pelmor_core/routers/reverse/products.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::reverse::search {

bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.departure != b.departure) return a.departure > b.departure;
  if (a.rides != b.rides) return a.rides < b.rides;
  return a.arrival < b.arrival;
}

StateLists collect_states(const Timetable& timetable, const ReverseState& state) {
  StateLists out;
  collect_states_into(timetable, state, out);
  return out;
}

void collect_states_into(const Timetable& timetable, const ReverseState& state, StateLists& out) {
  check_invariant(state.round_count() == 0 || state.stop_count() == timetable.stop_count,
                  "reverse state does not match the timetable");
  if (out.size() != timetable.stop_count) out.resize(timetable.stop_count);
  for (auto& list : out) list.clear();
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (StopIdx s : state.stops_of_round(r))
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.boarded)
          out[s.value].push_back(StateEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival});
}

std::vector<StateEntry> stop_states(const ReverseState& state, StopIdx stop) {
  std::vector<StateEntry> out;
  if (stop.value >= state.stop_count()) return out;
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (const RLabel& l : state.labels(r, stop))
      if (!l.walking() && l.boarded) out.push_back(StateEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival});
  return out;
}

std::vector<std::vector<StateEntry>> reverse_profile_states(std::span<const StateEntry> entries,
                                                            std::span<const std::uint32_t> deadlines) {
  struct Keyed {
    std::uint16_t round;
    std::uint32_t arrival;
    std::uint32_t departure;
    auto operator<=>(const Keyed&) const = default;
  };
  std::vector<Keyed> sorted;
  sorted.reserve(entries.size());
  for (const StateEntry& e : entries) sorted.push_back(Keyed{e.round, e.arrival, e.departure});
  std::sort(sorted.begin(), sorted.end());

  struct Group {
    std::size_t cursor;
    std::size_t end;
    bool has_best = false;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j < sorted.size() && sorted[j].round == sorted[i].round) ++j;
    groups.push_back(Group{i, j});
    i = j;
  }

  std::vector<std::vector<StateEntry>> out;
  out.reserve(deadlines.size());
  for (const std::uint32_t d : deadlines) {
    std::vector<StateEntry> list;
    for (Group& g : groups) {
      for (; g.cursor < g.end && sorted[g.cursor].arrival <= d; ++g.cursor) {
        const Keyed& k = sorted[g.cursor];
        if (!g.has_best || k.departure > g.departure || (k.departure == g.departure && k.arrival < g.arrival)) {
          g.has_best = true;
          g.departure = k.departure;
          g.arrival = k.arrival;
        }
      }
      if (g.has_best) list.push_back(StateEntry{sorted[g.end - 1].round, g.departure, g.arrival});
    }
    out.push_back(std::move(list));
  }
  return out;
}

std::vector<std::vector<TaggedEntry>> reverse_one_to_all_tagged(const Timetable& timetable,
                                                                const ReversedTransfers& reversed,
                                                                const Request& request,
                                                                std::span<const std::uint32_t> tags) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request, .tags = tags, .tagged = true}.run(
      state);
  std::vector<std::vector<TaggedEntry>> out(timetable.stop_count);
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (StopIdx s : state.stops_of_round(r))
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.boarded)
          out[s.value].push_back(TaggedEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival, l.tag});
  return out;
}

std::vector<Candidate> pareto_candidates(std::vector<Candidate> sorted) {
  // Sorted by departure descending, every kept candidate departs no earlier
  // than the one at hand: it survives only with strictly fewer rides than
  // every kept one.
  std::vector<Candidate> kept;
  std::size_t fewest = std::numeric_limits<std::size_t>::max();
  for (const Candidate& c : sorted) {
    if (!kept.empty() && fewest <= c.rides) continue;
    kept.push_back(c);
    fewest = std::min(fewest, c.rides);
  }
  return kept;
}

std::vector<Candidate> mark_candidates(const ReverseState& state, const Request& request) {
  std::vector<Candidate> candidates;
  const std::uint32_t deadline = request.departure;
  for (const auto& [s, a] : request.access) {
    if (s.value >= state.stop_count()) continue;
    for (std::size_t r = 0; r < state.round_count(); ++r)
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.arrival <= deadline && l.boarded && l.departure >= a)
          candidates.push_back(Candidate{l.departure - a, r, l.arrival});
  }
  std::sort(candidates.begin(), candidates.end(), candidate_before);
  return pareto_candidates(std::move(candidates));
}

std::vector<Candidate> profile_union(std::span<const ProfileItem> items, std::span<const std::uint32_t> deadlines,
                                     std::optional<std::uint32_t> walk) {
  std::vector<Candidate> all;
  std::vector<Candidate> round;
  for (std::size_t i = 0; i < deadlines.size(); ++i) {
    const std::uint32_t d = deadlines[i];
    round.clear();
    for (const ProfileItem& item : items) {
      check_invariant(i < item.per_deadline.size(), "profile item lacks a deadline list");
      for (const StateEntry& e : item.per_deadline[i])
        if (e.departure >= item.access) round.push_back(Candidate{e.departure - item.access, e.round, e.arrival});
    }
    if (walk && *walk <= d) round.push_back(Candidate{d - *walk, 0, d});
    std::sort(round.begin(), round.end(), candidate_before);
    for (const Candidate& c : pareto_candidates(round)) all.push_back(c);
  }
  std::sort(all.begin(), all.end(), candidate_before);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::vector<Journey> replay(const Timetable& timetable, const Transfers& transfers, const Request& request,
                            std::span<const Candidate> candidates) {
  std::vector<Journey> out;
  for (const Candidate& c : candidates) {
    Request copy = request;
    copy.departure = c.departure;
    raptor::search::Search search(timetable, transfers, copy);
    const std::uint32_t departure = c.departure;
    std::vector<Journey> journeys = std::move(search).profile(std::span<const std::uint32_t>(&departure, 1));
    for (Journey& j : journeys)
      if (j.arrival == c.arrival && journey::ride_count(j) == c.rides) {
        out.push_back(std::move(j));
        break;
      }
  }
  return out;
}

std::vector<Journey> reverse_route(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request}.run(state);
  const std::vector<Candidate> candidates = mark_candidates(state, request);
  return replay(timetable, transfers, request, candidates);
}

RouteProfile reverse_route_profile(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request,
                                   std::span<const std::uint32_t> deadlines, std::optional<std::uint32_t> walk) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request}.run(state);
  std::vector<ProfileItem> items;
  items.reserve(request.access.size());
  for (const auto& [s, a] : request.access)
    items.push_back(ProfileItem{a, reverse_profile_states(stop_states(state, s), deadlines)});
  const std::vector<Candidate> all = profile_union(items, deadlines, walk);
  RouteProfile out;
  std::vector<Candidate> rides;
  for (const Candidate& c : all) {
    if (c.rides == 0)
      out.walks.emplace_back(c.departure, c.arrival);
    else
      rides.push_back(c);
  }
  out.journeys = replay(timetable, transfers, request, rides);
  return out;
}

}  // namespace pelmor_core::routers::reverse::search
