/*
 * Builds per-stop label lists round by round for an arrive-by query. Round 0 holds labels that
 * walk to the destination: each egress stop, plus one footpath into it. Each later round scans
 * backwards every pattern that passes a stop marked in the round before, takes in trips that
 * arrive in time, and boards them at earlier positions. insert keeps each list free of dominated
 * labels and queues the stop for the next round. Result keeps every round, empty ones included, so
 * a test can compare it list by list.
 */
#pragma once
// A deliberately plain arrive-by search for tests: label lists as vectors
// with linear admission, trip bags searched linearly, no shared code with the
// engine's reverse search beyond the timetable accessors.  A trip is taken
// into the bag only where riders may alight and left (boarded) only where
// they may board.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelmor_core/routers/router.hpp"
#include "pelmor_core/timetable.hpp"
#include "pelmor_core/transfers.hpp"
#include "test_timetables.hpp"

namespace pelmor_test::reverse_ref {

using pelmor_core::transfers::ReversedTransfers;

// Arrival of a walking label, and the cap on a walking arrival sum.
inline constexpr std::uint32_t NO = 4294967295u;

// departure is the latest time to leave stop; arrival is the time at the destination, or NO for a
// walking label, whose walk then holds the seconds walked; boarded is 1 only for labels made by
// boarding a trip.
struct Label {
  std::uint32_t stop, departure, arrival, walk, tag;
  std::uint8_t boarded;
  bool operator==(const Label&) const = default;
};

struct Result {
  // rounds[k][s]: the list of stop s in round k.
  std::vector<std::vector<std::vector<Label>>> rounds;
};

// x dominates n when it leaves no earlier and arrives no later, or walks no longer. Walking and
// riding labels never compare. A label that did not board never dominates one that did. When
// tagged, only equal tags compare. Equal labels dominate each other, so a duplicate is refused.
inline bool dominates(bool tagged, const Label& x, const Label& n) {
  if (tagged && x.tag != n.tag) return false;
  if (n.boarded && !x.boarded) return false;
  const bool xw = x.arrival == NO, nw = n.arrival == NO;
  if (xw != nw) return false;
  if (x.departure < n.departure) return false;
  return xw ? x.walk <= n.walk : x.arrival <= n.arrival;
}

// Refuses n if a kept label dominates it. Otherwise it erases every label n dominates and appends
// n, so survivors stay in insertion order. Example: list (500,900),(400,800) with n (450,800)
// becomes (500,900),(450,800).
inline bool insert(bool tagged, std::vector<Label>& list, std::vector<std::uint8_t>& marked,
                   std::vector<std::uint32_t>& marked_list, const Label& n) {
  for (const Label& x : list)
    if (dominates(tagged, x, n)) return false;
  std::erase_if(list, [&](const Label& x) { return dominates(tagged, n, x); });
  list.push_back(n);
  if (!marked[n.stop]) {
    marked[n.stop] = 1;
    marked_list.push_back(n.stop);
  }
  return true;
}

// Indexes past the end of a mask read as unset.
inline bool on(const std::vector<bool>& m, std::uint32_t i) { return i < m.size() && m[i]; }

inline Result run(const Timetable& tt, const ReversedTransfers& rev, const Request& rq,
                  std::optional<std::span<const std::uint32_t>> tags, bool tagged) {
  const std::uint32_t S = tt.stop_count;
  // The seed round plus one round per ride: max_transfers + 1 rides.
  const std::size_t R = std::size_t(rq.max_transfers) + 2;
  Result res;
  res.rounds.assign(R, std::vector<std::vector<Label>>(S));
  std::vector<std::uint8_t> marked(S, 0);
  std::vector<std::uint32_t> marked_list;
  const auto* ex = rq.exclusions.get();
  auto excluded = [&](std::uint32_t s) { return ex && on(ex->stops, s); };
  auto trip_ok = [&](std::uint32_t t, const std::vector<bool>& services) {
    if (!on(services, tt.trip_tag[TripIdx(t)].value)) return false;
    if (ex && on(ex->trips, t)) return false;
    return true;
  };
  const std::uint32_t D = rq.departure;
  for (std::size_t j = 0; j < rq.egress.size(); ++j) {
    const auto [s, g] = rq.egress[j];
    const std::uint32_t tag = tags ? (*tags)[j] : std::uint32_t(j);
    // g > D would wrap D - g below zero.
    if (excluded(s.value) || g > D) continue;
    insert(tagged, res.rounds[0][s.value], marked, marked_list, Label{s.value, D - g, NO, g, tag, 0});
    // Only footpaths leading straight into the egress stop are seeded; they are not chained.
    for (const auto& in : rev.into_stop(s)) {
      if (excluded(in.from.value) || in.seconds > D - g) continue;
      insert(tagged, res.rounds[0][in.from.value], marked, marked_list,
             Label{in.from.value, D - g - in.seconds, NO, g + in.seconds, tag, 0});
    }
  }
  // Previous-day trips are tried only if some previous-day service runs.
  const bool prev = std::find(rq.previous_services.begin(), rq.previous_services.end(), true) !=
                    rq.previous_services.end();
  struct Entry {
    std::uint32_t trip, shift, arrival, alight, tag;
  };
  for (std::size_t k = 1; k < R; ++k) {
    // Round k - 1's marks are moved out and cleared, so round k collects only its own.
    std::vector<std::uint32_t> taken = std::move(marked_list);
    marked_list.clear();
    for (auto s : taken) marked[s] = 0;
    // A round that marked nothing ends the search; the rest of the rounds stay empty.
    if (taken.empty()) break;
    std::vector<std::uint32_t> start(tt.pattern_count(), NO);
    for (auto s : taken)
      for (const auto& ps : tt.patterns_of(StopIdx(s))) {
        auto& v = start[ps.pattern.value];
        // The scan starts at the latest marked position, so every marked position is reached going
        // backwards.
        v = v == NO ? ps.position : std::max(v, ps.position);
      }
    std::vector<Label> fresh;
    for (std::uint32_t p = 0; p < tt.pattern_count(); ++p) {
      if (start[p] == NO) continue;
      const PatternIdx pat(p);
      const auto stops = tt.stops_of(pat);
      const bool route_out = ex && on(ex->routes, tt.pattern_tag[pat].value);
      std::vector<Entry> bag;
      // The bag keeps one entry per trip, day shift and, when tagged, tag. It holds the earliest
      // destination arrival and the position where that was taken in. Untagged, the better entry's
      // tag replaces the old one.
      auto update = [&](std::uint32_t t, std::uint32_t shift, std::uint32_t value, std::uint32_t i, std::uint32_t tag) {
        for (Entry& e : bag)
          if (e.trip == t && e.shift == shift && (!tagged || e.tag == tag)) {
            if (value < e.arrival) {
              e.arrival = value;
              e.alight = i;
              e.tag = tag;
            }
            return;
          }
        bag.push_back(Entry{t, shift, value, i, tag});
      };
      for (std::int64_t ii = start[p]; ii >= 0; --ii) {
        const auto i = std::uint32_t(ii);
        const std::uint32_t s = stops[i].value;
        if (excluded(s)) continue;
        // Boarding runs before taking in at the same position, and i < c.alight stops a trip being
        // boarded where it is left.
        for (std::size_t e = 0; e < bag.size() && tt.may_board(pat, i); ++e) {
          const Entry c = bag[e];
          if (!(i < c.alight)) continue;
          const std::uint32_t dep = tt.stop_time(pat, TripIdx(c.trip), i).departure;
          // A previous-day trip leaving before midnight of the service date gives no label.
          if (dep < c.shift) continue;
          Label l{s, dep - c.shift, c.arrival, 0, c.tag, 1};
          // fresh keeps each admitted label even if a later one removes it, so its footpaths still
          // start.
          if (insert(tagged, res.rounds[k][s], marked, marked_list, l)) fresh.push_back(l);
        }
        if (!tt.may_alight(pat, i)) continue;
        const std::vector<Label> prev_labels = res.rounds[k - 1][s];
        for (const Label& L : prev_labels) {
          const bool walking = L.arrival == NO;
          for (int day = 0; day < 2; ++day) {
            if (route_out) break;
            const std::uint32_t shift = day ? 86400 : 0;
            // 4294880896 is 2^32 - 86400; a later departure would wrap the limit.
            if (day && (!prev || L.departure >= 4294880896u)) break;
            const auto& services = day ? rq.previous_services : rq.services;
            const std::uint32_t limit = L.departure + shift;
            // Latest running trip arriving by the limit, by a full scan.
            std::int64_t w = -1;
            for (std::uint32_t t = tt.first_trip(pat).value; t < tt.end_trip(pat).value; ++t)
              if (tt.stop_time(pat, TripIdx(t), i).arrival <= limit && trip_ok(t, services)) w = t;
            if (w < 0) continue;
            // For a walking label, each earlier running trip gives a different destination
            // arrival, so all are taken. A riding label's arrival is fixed, so only the latest
            // trip matters.
            const std::int64_t lo = walking ? std::int64_t(tt.first_trip(pat).value) : w;
            for (std::int64_t t = w; t >= lo; --t) {
              if (!trip_ok(std::uint32_t(t), services)) continue;
              const std::uint32_t a = tt.stop_time(pat, TripIdx(std::uint32_t(t)), i).arrival;
              if (a < shift) continue;
              std::uint32_t value = L.arrival;
              if (walking) {
                // Example: a trip arriving 300 with walk 60 gives 360; the sum is capped at NO.
                const std::uint64_t sum = std::uint64_t(a - shift) + L.walk;
                value = sum >= NO ? NO : std::uint32_t(sum);
              }
              update(std::uint32_t(t), shift, value, i, L.tag);
            }
          }
        }
      }
    }
    // Footpaths go from freshly boarded labels into the same round, with boarded 0, and are not
    // chained further.
    for (const Label& n : fresh)
      for (const auto& in : rev.into_stop(StopIdx(n.stop))) {
        if (excluded(in.from.value) || in.seconds > n.departure) continue;
        insert(tagged, res.rounds[k][in.from.value], marked, marked_list,
               Label{in.from.value, n.departure - in.seconds, n.arrival, 0, n.tag, 0});
      }
  }
  return res;
}

}  // namespace pelmor_test::reverse_ref
