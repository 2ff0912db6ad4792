// The products of finished reverse searches: state lists, deadline profiles,
// tagged entries, origin candidates and forward replay.
#include "pelmor_core/routers/reverse/products.hpp"

#include <algorithm>
#include <limits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::reverse::search {

// Candidates are ordered by latest departure first, then fewest rides, then earliest arrival;
// pareto_candidates relies on this order.
bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.departure != b.departure) return a.departure > b.departure;
  if (a.rides != b.rides) return a.rides < b.rides;
  return a.arrival < b.arrival;
}

StateLists collect_states(const Timetable& timetable, const ReverseState& state) {
  StateLists out;
  // Delegates to the buffer-reusing variant with a fresh, empty StateLists.
  collect_states_into(timetable, state, out);
  return out;
}

// This reuses out's storage: it resizes only when the stop count differs and clears every list, so
// nothing from an earlier search remains. Only boarded, non-walking labels become entries, stamped
// with their round.
void collect_states_into(const Timetable& timetable, const ReverseState& state, StateLists& out) {
  // A state with zero rounds passes this check whatever its stop count.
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

// A stop beyond the state's stops yields an empty list rather than failing an invariant.
std::vector<StateEntry> stop_states(const ReverseState& state, StopIdx stop) {
  std::vector<StateEntry> out;
  if (stop.value >= state.stop_count()) return out;
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (const RLabel& l : state.labels(r, stop))
      if (!l.walking() && l.boarded) out.push_back(StateEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival});
  return out;
}

// For each deadline, this yields one entry per round: the entry that departs latest among those
// arriving by the deadline, with ties going to the earlier arrival. Deadlines must ascend, since
// the cursors only move forward.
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
  // The defaulted comparison follows member order (round, arrival, departure), so each round's
  // entries are contiguous and sorted by arrival.
  std::sort(sorted.begin(), sorted.end());

  struct Group {
    std::size_t cursor;
    std::size_t end;
    bool has_best = false;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
  };
  std::vector<Group> groups;
  // Each group is the half-open range of one round's entries, with a cursor that starts at the
  // range's beginning.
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
      // The cursor and best persist across deadlines. Example: round 1 entries (arrival 100,
      // departure 50) and (arrival 200, departure 80) with deadlines [150, 250] give departure 50
      // and then departure 80.
      for (; g.cursor < g.end && sorted[g.cursor].arrival <= d; ++g.cursor) {
        const Keyed& k = sorted[g.cursor];
        if (!g.has_best || k.departure > g.departure || (k.departure == g.departure && k.arrival < g.arrival)) {
          g.has_best = true;
          g.departure = k.departure;
          g.arrival = k.arrival;
        }
      }
      // A round with no entry arriving by d contributes nothing at that deadline; its round number
      // is read from the group's last element.
      if (g.has_best) list.push_back(StateEntry{sorted[g.end - 1].round, g.departure, g.arrival});
    }
    out.push_back(std::move(list));
  }
  return out;
}

// Runs a tagged reverse search and lists, per stop, the boarded non-walking labels with their
// round and tag; pruned switches on pruning by earlier rounds.
std::vector<std::vector<TaggedEntry>> reverse_one_to_all_tagged(const Timetable& timetable,
                                                                const ReversedTransfers& reversed,
                                                                const Request& request,
                                                                std::span<const std::uint32_t> tags, bool pruned) {
  ReverseState state;
  ReverseSearch{.timetable = timetable,
                .reversed = reversed,
                .request = request,
                .tags = tags,
                .tagged = true,
                .prune_by_earlier_rounds = pruned}
      .run(state);
  std::vector<std::vector<TaggedEntry>> out(timetable.stop_count);
  for (std::size_t r = 0; r < state.round_count(); ++r)
    for (StopIdx s : state.stops_of_round(r))
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.boarded)
          out[s.value].push_back(TaggedEntry{static_cast<std::uint16_t>(r), l.departure, l.arrival, l.tag});
  return out;
}

// The input must already be in candidate_before order. Example: [(900,1),(900,2),(850,1),(800,0)]
// as (departure, rides) keeps (900,1) and (800,0).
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

// request.departure serves as the arrival deadline. Each access pair gives a stop and its walk
// seconds, and only labels arriving by the deadline that leave room for the walk become
// candidates.
std::vector<Candidate> mark_candidates(const ReverseState& state, const Request& request) {
  std::vector<Candidate> candidates;
  const std::uint32_t deadline = request.departure;
  for (const auto& [s, a] : request.access) {
    // Access stops outside the state are skipped rather than failing.
    if (s.value >= state.stop_count()) continue;
    for (std::size_t r = 0; r < state.round_count(); ++r)
      for (const RLabel& l : state.labels(r, s))
        if (!l.walking() && l.arrival <= deadline && l.boarded && l.departure >= a)
          candidates.push_back(Candidate{l.departure - a, r, l.arrival});
  }
  std::sort(candidates.begin(), candidates.end(), candidate_before);
  return pareto_candidates(std::move(candidates));
}

// For each deadline index i, this reads every item's per_deadline[i], adds the optional walk,
// keeps that deadline's Pareto set, and merges the sets from all deadlines.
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
    // The walk candidate is added only when it fits before d, so d - *walk cannot wrap.
    if (walk && *walk <= d) round.push_back(Candidate{d - *walk, 0, d});
    std::sort(round.begin(), round.end(), candidate_before);
    for (const Candidate& c : pareto_candidates(round)) all.push_back(c);
  }
  std::sort(all.begin(), all.end(), candidate_before);
  // A candidate kept at several deadlines appears several times; after the sort, equal candidates
  // sit next to each other and collapse into one.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// Marks lie every 60 seconds from first, and t is rounded up to the next mark. Example: first
// 28800 and t 28861 give (61+59)/60 = 2. The result count means no mark lies at or after t.
std::uint64_t MarkGrid::first_at_or_after(std::uint32_t t) const {
  if (t <= first) return 0;
  const std::uint64_t k = (std::uint64_t(t) - first + 59) / 60;
  return std::min(k, count);
}

namespace {

// The marks of an explicit ascending deadline list.
struct DeadlineList {
  std::span<const std::uint32_t> deadlines;
  std::uint64_t size() const { return deadlines.size(); }
  std::uint32_t at(std::uint64_t k) const { return deadlines[k]; }
  std::uint64_t first_at_or_after(std::uint32_t t) const {
    // lower_bound finds the first deadline that is not below t, or size() when there is none,
    // which matches MarkGrid's contract.
    return static_cast<std::uint64_t>(std::lower_bound(deadlines.begin(), deadlines.end(), t) - deadlines.begin());
  }
};

// Adapts MarkGrid to the same size/at/first_at_or_after interface as DeadlineList, so
// elected_union_over serves both.
struct GridMarks {
  MarkGrid grid;
  std::uint64_t size() const { return grid.count; }
  std::uint32_t at(std::uint64_t k) const { return grid.at(k); }
  std::uint64_t first_at_or_after(std::uint32_t t) const { return grid.first_at_or_after(t); }
};

// One item's entries as reverse_profile_states walks them: sorted by
// (round, arrival, departure), one cursor and best pair per round.
struct ItemCursor {
  struct Keyed {
    std::uint16_t round;
    std::uint32_t arrival;
    std::uint32_t departure;
    auto operator<=>(const Keyed&) const = default;
  };
  struct Group {
    std::size_t cursor;
    std::size_t end;
    bool has_best = false;
    std::uint32_t departure = 0;
    std::uint32_t arrival = 0;
  };
  // The item's access seconds; a round's best entry yields a candidate only if it departs at or
  // after this.
  std::uint32_t access = 0;
  std::vector<Keyed> sorted;
  std::vector<Group> groups;

  explicit ItemCursor(const EntryItem& item) : access(item.access) {
    sorted.reserve(item.entries.size());
    for (const StateEntry& e : item.entries) sorted.push_back(Keyed{e.round, e.arrival, e.departure});
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t j = i;
      while (j < sorted.size() && sorted[j].round == sorted[i].round) ++j;
      groups.push_back(Group{i, j});
      i = j;
    }
  }

  // Takes in every entry arriving by `d`; the candidates of the per-round
  // best entries that leave room for the access walk go to `out`.
  void elect(std::uint32_t d, std::vector<Candidate>& out) {
    // Cursors only advance, so successive values of d must not decrease.
    for (Group& g : groups) {
      for (; g.cursor < g.end && sorted[g.cursor].arrival <= d; ++g.cursor) {
        const Keyed& k = sorted[g.cursor];
        if (!g.has_best || k.departure > g.departure || (k.departure == g.departure && k.arrival < g.arrival)) {
          g.has_best = true;
          g.departure = k.departure;
          g.arrival = k.arrival;
        }
      }
      // A best entry that is too early for the access walk gives no candidate at this deadline,
      // but it stays the group's best for later deadlines.
      if (g.has_best && g.departure >= access)
        out.push_back(Candidate{g.departure - access, sorted[g.end - 1].round, g.arrival});
    }
  }
};

// Elected entries change only at the first mark at or after some entry's arrival. Those marks are
// the events, and entries arriving after the last mark make none.
template <class Marks>
std::vector<Candidate> elected_union_over(std::span<const EntryItem> items, const Marks& marks,
                                          std::optional<std::uint32_t> walk, bool rides_only) {
  std::vector<Candidate> all;
  const std::uint64_t n = marks.size();
  if (n == 0) return all;
  std::vector<ItemCursor> cursors;
  cursors.reserve(items.size());
  std::vector<std::uint64_t> events;
  for (const EntryItem& item : items) {
    cursors.emplace_back(item);
    for (const StateEntry& e : item.entries)
      if (const std::uint64_t k = marks.first_at_or_after(e.arrival); k < n) events.push_back(k);
  }
  // Events are sorted and unique, so the elections see ascending deadlines, as ItemCursor
  // requires.
  std::sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end()), events.end());

  // Elects the deadline of mark k with every entry arriving by it.
  std::vector<Candidate> round;
  // The latest departure of a candidate without a ride at the last elected
  // deadline: a walk leaving no later is not kept between elections.
  std::optional<std::uint32_t> latest_walkless;
  const auto elect = [&](std::uint64_t k) {
    const std::uint32_t d = marks.at(k);
    round.clear();
    for (ItemCursor& c : cursors) c.elect(d, round);
    // Only a zero-ride candidate can leave out a walk, because every other candidate has more
    // rides; latest_walkless keeps the latest of these for the marks between elections.
    latest_walkless.reset();
    for (const Candidate& c : round)
      if (c.rides == 0) latest_walkless = std::max(latest_walkless.value_or(0), c.departure);
    if (walk && *walk <= d) round.push_back(Candidate{d - *walk, 0, d});
    std::sort(round.begin(), round.end(), candidate_before);
    for (const Candidate& c : pareto_candidates(round))
      if (!rides_only || c.rides > 0) all.push_back(c);
  };

  // Between two elections the entries elected stay those of the first, and
  // the walk, leaving later at every mark, only removes more of them: the
  // marks between elect no ride the earlier election did not.
  if (!walk || rides_only) {
    // Without a walk, the candidates between events repeat the last election's, and the final
    // dedupe would drop those repeats anyway.
    for (const std::uint64_t k : events) elect(k);
  } else {
    // Between elections the entries elected stay those of the last one; the
    // walk, leaving later at every deadline, competes at each.
    std::size_t next = 0;
    // Marks start from the first one at or after the walk, so d - *walk cannot wrap.
    for (std::uint64_t k = std::min(n, marks.first_at_or_after(*walk)); k < n; ++k) {
      while (next < events.size() && events[next] < k) elect(events[next++]);
      if (next < events.size() && events[next] == k) {
        elect(events[next++]);
        continue;
      }
      const std::uint32_t d = marks.at(k);
      // The walk is kept unless a zero-ride candidate from the last election leaves no earlier.
      // Example: d 30000 and walk 600 give departure 29400, which a zero-ride candidate at 29400
      // suppresses.
      if (!latest_walkless || *latest_walkless < d - *walk) all.push_back(Candidate{d - *walk, 0, d});
    }
    while (next < events.size()) elect(events[next++]);
  }
  std::sort(all.begin(), all.end(), candidate_before);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace

std::vector<Candidate> elected_union(std::span<const EntryItem> items, std::span<const std::uint32_t> deadlines,
                                     std::optional<std::uint32_t> walk) {
  return elected_union_over(items, DeadlineList{deadlines}, walk, false);
}

std::vector<Candidate> elected_union(std::span<const EntryItem> items, MarkGrid marks,
                                     std::optional<std::uint32_t> walk) {
  return elected_union_over(items, GridMarks{marks}, walk, false);
}

// Same as the grid elected_union, but zero-ride candidates are dropped.
std::vector<Candidate> elected_rides(std::span<const EntryItem> items, MarkGrid marks,
                                     std::optional<std::uint32_t> walk) {
  return elected_union_over(items, GridMarks{marks}, walk, true);
}

// Each candidate is replayed by a forward search departing at its departure, and the first journey
// matching its arrival and ride count is kept. A candidate with no match yields nothing, so the
// result can be shorter than the input.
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
  // Candidates come from the reverse state alone and are then turned into full journeys by the
  // forward replay.
  const std::vector<Candidate> candidates = mark_candidates(state, request);
  return replay(timetable, transfers, request, candidates);
}

RouteProfile reverse_route_profile(const Timetable& timetable, const Transfers& transfers,
                                   const ReversedTransfers& reversed, const Request& request,
                                   std::span<const std::uint32_t> deadlines, std::optional<std::uint32_t> walk) {
  ReverseState state;
  ReverseSearch{.timetable = timetable, .reversed = reversed, .request = request}.run(state);
  std::vector<std::vector<StateEntry>> entries;
  entries.reserve(request.access.size());
  for (const auto& [s, a] : request.access) entries.push_back(stop_states(state, s));
  std::vector<EntryItem> items;
  items.reserve(request.access.size());
  for (std::size_t i = 0; i < entries.size(); ++i) items.push_back(EntryItem{request.access[i].second, entries[i]});
  const std::vector<Candidate> all = elected_union(items, deadlines, walk);
  RouteProfile out;
  std::vector<Candidate> rides;
  // Zero-ride candidates need no replay and go straight into walks as (departure, arrival) pairs;
  // only the riding candidates are replayed.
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
