// Window functions, minute-mark samples, percentiles and the RAPTOR entry
// points built on them.
#include "pelmor_core/routers/raptor/matrices.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "pelmor_core/memory/budget.hpp"

namespace pelmor_core::routers::raptor {

using common::saturating_add;
using router::Request;
using router::UNREACHED;
using search::prepare_search;
using search::Search;
using timetable::PatternIdx;
using timetable::StopIdx;
using timetable::Timetable;
using transfers::Transfers;

namespace matrices {

namespace {

// Sorts largest first, then drops repeats; after sorting every repeat is adjacent, so the result
// is strictly decreasing.
void sort_descending_unique(std::vector<std::uint32_t>& v) {
  std::sort(v.begin(), v.end(), std::greater<>());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// One mark per started minute of the window, rounded up and never fewer than one: window 0 gives
// 1, 60 gives 1, 61 gives 2, 3600 gives 60.
std::uint64_t window_marks(std::uint32_t window) {
  return std::max<std::uint64_t>(1, (std::uint64_t(window) + 59) / 60);
}

// Estimates the working memory of one window request from its mark count, the stop count and the
// result row width, matching the buffers that window_samples_into, the percentile writers and
// propagate_point_percentiles allocate.
std::uint64_t window_working_bytes(std::uint64_t marks, std::size_t stop_count, std::size_t row_cells,
                                   WindowRow row) {
  using memory::saturating_product;
  using memory::saturating_sum;
  constexpr std::uint64_t u32 = sizeof(std::uint32_t);
  // Each sample's arrivals are one allocation: its bytes rounded up to the
  // allocator's 16-byte granule, plus the granule's header.
  const std::uint64_t arrivals = saturating_product(stop_count, u32);
  // Example: 10 stops give 40 bytes of arrivals; (40 + 31) / 16 * 16 = 64, which is 48 rounded up
  // plus the 16-byte header.
  const std::uint64_t per_mark = saturating_sum(sizeof(Sample), saturating_sum(arrivals, 31) / 16 * 16);
  std::uint64_t bytes = saturating_product(marks, per_mark);
  // The sorted travel times of one destination (two lists toward points), the
  // access floor and the row.
  bytes = saturating_sum(bytes, saturating_product(marks, row == WindowRow::Points ? 2 * u32 : u32));
  // The access floor holds one value per stop, and the row holds row_cells values.
  bytes = saturating_sum(bytes, saturating_product(saturating_sum(stop_count, row_cells), u32));
  // The points product also keeps the stop-major transpose of every sample's arrivals, one
  // arrivals block per mark.
  if (row == WindowRow::Points) bytes = saturating_sum(bytes, saturating_product(marks, arrivals));
  return bytes;
}

// Nearest-rank index into m sorted values: p/100 of the way from 0 to m - 1, rounded half up. For
// p = 50 and m = 10, 4.5 + 0.5 floors to 5; for p = 90 and m = 60, 53.1 + 0.5 floors to 53.
std::size_t percentile_rank(double p, std::size_t m) {
  if (m == 0) return 0;
  const double x = std::floor(p / 100.0 * static_cast<double>(m - 1) + 0.5);
  std::size_t r = 0;
  if (!(x > 0.0))
    r = 0;  // negative, zero or NaN
  else if (x >= 18446744073709551616.0)
    r = std::numeric_limits<std::size_t>::max();
  else
    r = static_cast<std::size_t>(x);
  // Percentiles above 100 clamp to the last index. An m of 0 returns 0, and both callers handle
  // empty sample sets before indexing.
  return std::min(r, m - 1);
}

// Collects the origin departures in [departure, departure + window) at which leaving lets a trip
// be boarded exactly on time. Each is a trip's departure at an access stop minus the walk offset
// to that stop. Results come back strictly decreasing.
std::vector<std::uint32_t> departure_candidates(const Timetable& timetable, const Request& request,
                                                std::uint32_t window) {
  const std::uint64_t start = request.departure;
  // Computed in 64 bits so that departure + window cannot wrap.
  const std::uint64_t end = start + window;
  std::vector<std::uint32_t> out;
  const auto inside = [&](std::uint64_t c) { return start <= c && c < end; };
  for (const auto& [s, offset] : request.access) {
    check_invariant(s.value < timetable.stop_count, "access stop out of range");
    for (const timetable::PatternStop& ps : timetable.patterns_of(s)) {
      const PatternIdx p = ps.pattern;
      const std::uint32_t n = timetable.pattern_stop_count(p);
      if (ps.position + 1 >= n) continue;  // nobody boards at the last position
      if (!timetable.may_board(p, ps.position)) continue;
      for (const timetable::TripIdx t : timetable.trips_of(p)) {
        const std::uint32_t d = timetable.stop_time(p, t, ps.position).departure;
        const timetable::ServiceIdx row = timetable.trip_tag[t];
        const bool today = router::service_runs(request.services, row);
        // A trip of the previous service day whose stop time is at least one day counts as running
        // today, shifted back by DAY_SECONDS.
        const bool yesterday = router::service_runs(request.previous_services, row) && d >= search::DAY_SECONDS;
        // The d >= offset test keeps the unsigned subtraction from wrapping. Example: departure
        // 28800, window 3600, offset 120 and a trip at 29000 give the candidate 28880.
        if (today && d >= offset && inside(d - offset)) out.push_back(d - offset);
        if (yesterday) {
          const std::uint32_t shifted = d - search::DAY_SECONDS;
          if (shifted >= offset && inside(shifted - offset)) out.push_back(shifted - offset);
        }
      }
    }
  }
  // The last second of the window is always a candidate, capped at UNREACHED. With a window of 0
  // nothing is inside, and the result is empty.
  if (window > 0) out.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(end - 1, UNREACHED)));
  sort_descending_unique(out);
  return out;
}

// Merges the departure times of all profile entries into one strictly decreasing list without
// duplicates.
std::vector<std::uint32_t> candidate_departures(std::span<const std::vector<ProfileEntry>> profile_lists) {
  std::vector<std::uint32_t> out;
  for (const auto& list : profile_lists)
    for (const ProfileEntry& e : list) out.push_back(e.departure);
  sort_descending_unique(out);
  return out;
}

// Runs one search per minute mark, at start + 60 j, and stores each mark with its best arrival per
// stop in samples[j]. The vector and each sample's arrivals are resized or assigned rather than
// rebuilt, so a reused workspace keeps its capacity.
void window_samples_into(std::optional<Search>& slot, const Timetable& timetable, const Transfers& transfers,
                         const Request& request, std::uint32_t window, std::vector<Sample>& samples) {
  prepare_search(slot, timetable, transfers, request);
  Search& search = *slot;
  const std::uint32_t start = request.departure;
  // Marks past 2^32 - 1 wrap and are left out; the rest are a prefix.
  const std::uint64_t fitting = (std::uint64_t(UNREACHED) - start) / 60 + 1;
  const auto valid = static_cast<std::uint32_t>(std::min(window_marks(window), fitting));
  samples.resize(valid);
  // Runs from the latest valid mark down to the first.
  for (std::uint32_t j = valid; j-- > 0;) {
    const std::uint32_t mark = start + 60u * j;
    search.run(mark);
    check_invariant(search.round_count() > 0, "search always has a round");
    const auto best = search.best_arrivals();
    samples[j].mark = mark;
    samples[j].arrivals.assign(best.begin(), best.end());
  }
}

std::vector<Sample> window_samples(std::optional<Search>& slot, const Timetable& timetable,
                                   const Transfers& transfers, const Request& request, std::uint32_t window) {
  std::vector<Sample> samples;
  window_samples_into(slot, timetable, transfers, request, window, samples);
  return samples;
}

// For each stop, the smallest access offset that reaches it by walking alone, and UNREACHED for
// every other stop. A stop listed more than once keeps its minimum.
std::vector<std::uint32_t> access_floor(std::size_t stop_count, std::span<const router::StopOffset> access) {
  std::vector<std::uint32_t> floor(stop_count, UNREACHED);
  for (const auto& [s, offset] : access) {
    check_invariant(s.value < stop_count, "access stop out of range");
    floor[s.value] = std::min(floor[s.value], offset);
  }
  return floor;
}

// For each egress table, and each sample, takes the earliest arrival at the point: the minimum
// over its stops of arrival plus walk seconds. It turns that into travel time from the sample's
// mark, sorts the times and reads off one value per percentile. The output is flat, holding
// egress.size() x percentiles cells.
std::vector<std::uint32_t> propagate_point_percentiles(std::span<const Sample> samples, std::size_t stop_count,
                                                       std::span<const EgressTable> egress,
                                                       std::span<const double> percentiles) {
  const std::size_t S = samples.size();
  const std::size_t P = percentiles.size();
  // Stop-major transpose: arrival[s * S + j].
  std::vector<std::uint32_t> arrival(stop_count * S, UNREACHED);
  for (std::size_t j = 0; j < S; ++j) {
    const auto& a = samples[j].arrivals;
    // Samples with shorter arrival lists leave the remaining stops at UNREACHED.
    const std::size_t m = std::min(a.size(), stop_count);
    for (std::size_t s = 0; s < m; ++s) arrival[s * S + j] = a[s];
  }
  std::vector<std::size_t> ranks(P);
  // All tables share the same sample count, so the ranks are computed once.
  for (std::size_t k = 0; k < P; ++k) ranks[k] = percentile_rank(percentiles[k], S);

  std::vector<std::uint32_t> out;
  out.reserve(egress.size() * P);
  std::vector<std::uint32_t> best(S), travel(S);
  for (const EgressTable& table : egress) {
    // With no samples or an empty table, the point gets UNREACHED for every percentile.
    if (S == 0 || table.empty()) {
      out.insert(out.end(), P, UNREACHED);
      continue;
    }
    std::fill(best.begin(), best.end(), UNREACHED);
    for (const PointEgress& e : table) {
      check_invariant(e.stop.value < stop_count, "egress stop out of range");
      const std::uint32_t* a = arrival.data() + std::size_t(e.stop.value) * S;
      for (std::size_t j = 0; j < S; ++j) best[j] = std::min(best[j], saturating_add(a[j], e.seconds));
    }
    for (std::size_t j = 0; j < S; ++j) {
      const std::uint32_t mark = samples[j].mark;
      // An arrival before the mark counts as 0 travel. Example: mark 28800 and best 30000 give
      // 1200.
      travel[j] = best[j] == UNREACHED ? UNREACHED : best[j] >= mark ? best[j] - mark : 0u;
    }
    // UNREACHED sorts last, so a percentile above the reachable share of samples reads UNREACHED.
    std::sort(travel.begin(), travel.end());
    for (std::size_t k = 0; k < P; ++k) out.push_back(travel[ranks[k]]);
  }
  return out;
}

// For each destination j, finds the earliest arrival over its (stop, walk) pairs. The cell holds
// that arrival minus departure, or UNREACHED when no pair gives a usable arrival.
void egress_fold_into(std::span<const std::uint32_t> arrivals, std::span<const std::vector<router::StopOffset>> egress,
                      std::uint32_t departure, std::span<std::uint32_t> out) {
  check_invariant(out.size() == egress.size(), "egress fold row length differs from the destinations");
  for (std::size_t j = 0; j < egress.size(); ++j) {
    std::uint32_t best = UNREACHED;
    for (const auto& [stop, walk] : egress[j]) {
      check_invariant(stop.value < arrivals.size(), "egress stop out of range of the arrivals");
      const std::uint32_t arrival = arrivals[stop.value];
      if (arrival == UNREACHED) continue;
      if (walk >= UNREACHED - arrival) continue;  // overflows, or lands on 4294967295
      best = std::min(best, arrival + walk);
    }
    out[j] = best == UNREACHED ? UNREACHED : best - departure;
  }
}

// Inverts the destination-to-stops lists into stop-major form by counting sort. pairs holds
// (destination, walk) grouped by stop and ordered by destination within each stop. stops lists
// only the stops that have pairs, in ascending order. offsets has one more entry than stops, and
// pairs[offsets[k], offsets[k + 1]) belong to stops[k].
EgressByStop egress_by_stop(std::size_t stop_count, std::span<const std::vector<router::StopOffset>> egress) {
  std::vector<std::uint32_t> count(stop_count + 1, 0);
  for (const auto& pairs : egress)
    for (const auto& [stop, walk] : pairs) {
      check_invariant(stop.value < stop_count, "egress stop out of range of the stops");
      // Counting into slot stop + 1 means the prefix sum below leaves count[s] as the first pair
      // index of stop s. Example: egress [[(3,60)], [(1,30),(3,90)]] with 4 stops gives counts
      // [0,0,1,0,2], then prefixes [0,0,1,1,3].
      ++count[stop.value + 1];
    }
  for (std::size_t s = 0; s < stop_count; ++s) count[s + 1] += count[s];
  EgressByStop out;
  out.destinations = egress.size();
  out.pairs.resize(count[stop_count]);
  // Write cursors start at each stop's first slot. In the example, pairs become (1,30), (0,60),
  // (1,90), with stops [1,3] and offsets [0,1,3].
  std::vector<std::uint32_t> next(count.begin(), count.end() - 1);
  for (std::size_t j = 0; j < egress.size(); ++j)
    for (const auto& [stop, walk] : egress[j]) out.pairs[next[stop.value]++] = {static_cast<std::uint32_t>(j), walk};
  for (std::size_t s = 0; s < stop_count; ++s)
    if (count[s + 1] > count[s]) {
      out.stops.emplace_back(static_cast<std::uint32_t>(s));
      out.offsets.push_back(count[s]);
    }
  out.offsets.push_back(count[stop_count]);
  return out;
}

// Gives the same cells as the list version above, but reads each listed stop's arrival once. It
// skips all the pairs of an unreached stop at once.
void egress_fold_into(std::span<const std::uint32_t> arrivals, const EgressByStop& egress, std::uint32_t departure,
                      std::span<std::uint32_t> out) {
  check_invariant(out.size() == egress.destinations, "egress fold row length differs from the destinations");
  // Stops are ascending, so bounding the last one bounds them all.
  check_invariant(egress.stops.empty() || egress.stops.back().value < arrivals.size(),
                  "egress stop out of range of the arrivals");
  std::fill(out.begin(), out.end(), UNREACHED);
  for (std::size_t k = 0; k < egress.stops.size(); ++k) {
    const std::uint32_t arrival = arrivals[egress.stops[k].value];
    if (arrival == UNREACHED) continue;
    for (std::uint32_t p = egress.offsets[k]; p < egress.offsets[k + 1]; ++p) {
      const auto [destination, walk] = egress.pairs[p];
      if (walk >= UNREACHED - arrival) continue;  // overflows, or lands on 4294967295
      out[destination] = std::min(out[destination], arrival + walk);
    }
  }
  // Only reached cells are shifted from absolute arrival to time since departure.
  for (std::uint32_t& cell : out)
    if (cell != UNREACHED) cell -= departure;
}

// List-based fold with UNREACHED cells mapped to an empty optional.
std::vector<std::optional<std::uint32_t>> egress_fold(std::span<const std::uint32_t> arrivals,
                                                      std::span<const std::vector<router::StopOffset>> egress,
                                                      std::uint32_t departure) {
  std::vector<std::uint32_t> cells(egress.size());
  egress_fold_into(arrivals, egress, departure, cells);
  std::vector<std::optional<std::uint32_t>> out;
  out.reserve(cells.size());
  for (const std::uint32_t c : cells)
    if (c == UNREACHED)
      out.emplace_back();
    else
      out.emplace_back(c);
  return out;
}

}  // namespace matrices

namespace {

// Keeps absolute arrival times, turning UNREACHED into an empty optional.
std::vector<std::optional<std::uint32_t>> to_optional_row(std::span<const std::uint32_t> best) {
  std::vector<std::optional<std::uint32_t>> row(best.size());
  for (std::size_t s = 0; s < best.size(); ++s)
    if (best[s] != UNREACHED) row[s] = best[s];
  return row;
}

// What stop_percentiles keeps from one row to the next.
struct PercentileScratch {
  // One sorted-sample index per percentile, recomputed for each row because the sample count can
  // differ between requests.
  std::vector<std::size_t> ranks;
  // Travel times of one stop across all samples, reused as sort space for every stop.
  std::vector<std::uint32_t> values;
};

// One stop-product percentile row (stop_count x percentiles cells) from the
// window samples of a request, written to `row`.
void write_stop_percentiles(std::span<const matrices::Sample> samples, std::span<const std::uint32_t> floor,
                      std::span<const double> percentiles, std::span<std::uint32_t> row,
                      PercentileScratch& scratch) {
  const std::size_t m = samples.size();
  const std::size_t P = percentiles.size();
  // The stop count comes from the row width, so a row with no percentiles holds no cells.
  const std::size_t stop_count = P == 0 ? 0 : row.size() / P;
  if (m == 0) {
    std::fill(row.begin(), row.end(), UNREACHED);
    return;
  }
  scratch.ranks.resize(P);
  for (std::size_t k = 0; k < P; ++k) scratch.ranks[k] = matrices::percentile_rank(percentiles[k], m);
  std::vector<std::uint32_t>& values = scratch.values;
  values.resize(m);
  for (std::size_t s = 0; s < stop_count; ++s) {
    const std::uint32_t f = floor[s];
    for (std::size_t j = 0; j < m; ++j) {
      const auto& arrivals = samples[j].arrivals;
      const std::uint32_t a = s < arrivals.size() ? arrivals[s] : UNREACHED;
      const std::uint32_t mark = samples[j].mark;
      // The sample's value is the smaller of the direct-walk floor and the ride's travel time; an
      // unreached stop falls back to the floor. Example: floor 300, mark 28800 and arrival 29400
      // give min(300, 600) = 300.
      values[j] = a == UNREACHED ? f : std::min(f, a >= mark ? a - mark : 0u);
    }
    std::sort(values.begin(), values.end());
    std::uint32_t* out = row.data() + s * P;
    for (std::size_t k = 0; k < P; ++k) out[k] = values[scratch.ranks[k]];
  }
}

// Row `i` of the grid, built in `local` (a worker's copy of the prototype,
// made on its first row).
const Request& grid_request(const matrices::OriginGrid& grid, std::size_t i, std::optional<Request>& local) {
  // The prototype is copied once per worker; later rows only overwrite access and departure.
  if (!local) local.emplace(grid.prototype);
  const std::size_t origins = grid.origins.size();
  // Rows are slot-major. With 3 origins, i = 4 is origin 1 at slot 1, with a zero walk offset. The
  // modulo and division need at least one origin.
  local->access.assign(1, router::StopOffset{grid.origins[i % origins], 0});
  local->departure = grid.slots[i / origins];
  return *local;
}

// What one worker of a grid product keeps across its rows.
struct GridWorkspace {
  std::optional<Request> request;
  std::optional<Search> slot;
};

// What one worker of a percentile product keeps across its requests.
struct WindowWorkspace {
  std::optional<Request> request;
  std::optional<Search> slot;
  std::vector<matrices::Sample> samples;
  PercentileScratch scratch;
};

// Runs `request` on `slot` (prepared by the pooled-search rule) at its
// departure; its earliest arrival per stop.
std::span<const std::uint32_t> run_request(std::optional<Search>& slot, const Timetable& timetable,
                                           const Transfers& transfers, const Request& request) {
  // Callers read the returned arrivals before the slot is prepared or run again.
  prepare_search(slot, timetable, transfers, request);
  slot->run(request.departure);
  check_invariant(slot->round_count() > 0, "search always has a round");
  const auto best = slot->best_arrivals();
  check_invariant(best.size() == timetable.stop_count, "search row length differs from the stop count");
  return best;
}

}  // namespace

// Builds a fresh Search for the call instead of a pooled slot, and returns absolute arrival times,
// not travel times.
std::vector<std::optional<std::uint32_t>> Raptor::one_to_all(const Timetable& timetable, const Transfers& transfers,
                                                             const Request& request) const {
  Search search(timetable, transfers, request);
  search.run(request.departure);
  check_invariant(search.round_count() > 0, "search always has a round");
  return to_optional_row(search.best_arrivals());
}

std::vector<journey::Journey> Raptor::route(const Timetable& timetable, const Transfers& transfers,
                                            const Request& request) const {
  Search search(timetable, transfers, request);
  const std::uint32_t departure = request.departure;
  // A profile over a single departure time.
  return std::move(search).profile(std::span<const std::uint32_t>(&departure, 1));
}

std::vector<journey::Journey> Raptor::route_range(const Timetable& timetable, const Transfers& transfers,
                                                  const Request& request, std::uint32_t window) const {
  // The profile runs over every boardable departure in the window, latest first.
  std::vector<std::uint32_t> candidates = matrices::departure_candidates(timetable, request, window);
  Search search(timetable, transfers, request);
  return std::move(search).profile(candidates);
}

std::vector<std::vector<std::optional<std::uint32_t>>> Raptor::one_to_all_many_with_progress(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests,
    const Progress& progress) const {
  std::vector<std::vector<std::optional<std::uint32_t>>> rows(requests.size());
  // Each task writes only its own row i.
  matrices::for_each_request(requests.size(), progress, [&](std::size_t i, std::optional<Search>& slot) {
    rows[i] = to_optional_row(run_request(slot, timetable, transfers, requests[i]));
  });
  return rows;
}

std::vector<std::vector<std::uint32_t>> Raptor::percentile_matrix_with_progress(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests, std::uint32_t window,
    std::size_t stop_count, std::span<const double> percentiles, const Progress& progress) const {
  std::vector<std::vector<std::uint32_t>> rows(requests.size());
  // Each worker reuses its request, search slot, samples and scratch across the requests it
  // handles. Every row has stop_count x percentiles cells, with stop_count supplied by the caller.
  common::for_each_request<WindowWorkspace>(requests.size(), progress, [&](std::size_t i, WindowWorkspace& work) {
    const Request& request = requests[i];
    matrices::window_samples_into(work.slot, timetable, transfers, request, window, work.samples);
    const auto floor = matrices::access_floor(stop_count, request.access);
    rows[i].resize(stop_count * percentiles.size());
    write_stop_percentiles(work.samples, floor, percentiles, rows[i], work.scratch);
  });
  return rows;
}

std::vector<std::vector<std::uint32_t>> Raptor::percentile_matrix_to_points_with_progress(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests, std::uint32_t window,
    std::size_t stop_count, std::span<const matrices::EgressTable> egress, std::span<const double> percentiles,
    const Progress& progress) const {
  std::vector<std::vector<std::uint32_t>> rows(requests.size());
  matrices::for_each_request(requests.size(), progress, [&](std::size_t i, std::optional<Search>& slot) {
    Request riding = requests[i];
    riding.rides_apart = true;  // a point is reached after a ride or by the caller's direct walk
    // Samples are built from the copied riding request, not the caller's.
    const auto samples = matrices::window_samples(slot, timetable, transfers, riding, window);
    // Each row has egress.size() x percentiles cells.
    rows[i] = matrices::propagate_point_percentiles(samples, stop_count, egress, percentiles);
  });
  return rows;
}

}  // namespace pelmor_core::routers::raptor

namespace pelmor_core::routers::raptor::matrices {

// Single-shot form of write_stop_percentiles with its own scratch.
std::vector<std::uint32_t> stop_percentiles(std::span<const Sample> samples, std::span<const std::uint32_t> floor,
                                            std::size_t stop_count, std::span<const double> percentiles) {
  std::vector<std::uint32_t> row(stop_count * percentiles.size());
  PercentileScratch scratch;
  write_stop_percentiles(samples, floor, percentiles, row, scratch);
  return row;
}

// For every grid row, runs one search from the row's origin and slot departure. It writes travel
// times since that departure for all stops into the row's stop_count-wide slice of one flat
// buffer. Each row fills its whole slice.
memory::ResultBuffer<std::uint32_t> travel_time_rows(const Timetable& timetable, const Transfers& transfers,
                                                     const OriginGrid& grid, const Progress& progress) {
  const std::size_t stops = timetable.stop_count;
  auto cells = memory::ResultBuffer<std::uint32_t>::uninitialised(grid.size() * stops);
  common::for_each_request<GridWorkspace>(grid.size(), progress, [&](std::size_t i, GridWorkspace& work) {
    const Request& request = grid_request(grid, i, work.request);
    const auto best = run_request(work.slot, timetable, transfers, request);
    std::uint32_t* out = cells.data() + i * stops;
    const std::uint32_t departure = request.departure;
    for (std::size_t s = 0; s < stops; ++s) out[s] = best[s] == UNREACHED ? UNREACHED : best[s] - departure;
  });
  return cells;
}

// Same grid layout as travel_time_rows, but each row is stops x percentiles wide and comes from
// window samples and the access floor.
memory::ResultBuffer<std::uint32_t> percentile_rows(const Timetable& timetable, const Transfers& transfers,
                                                    const OriginGrid& grid, std::uint32_t window,
                                                    std::span<const double> percentiles, const Progress& progress) {
  const std::size_t stops = timetable.stop_count;
  const std::size_t width = stops * percentiles.size();
  auto cells = memory::ResultBuffer<std::uint32_t>::uninitialised(grid.size() * width);
  common::for_each_request<WindowWorkspace>(grid.size(), progress, [&](std::size_t i, WindowWorkspace& work) {
    const Request& request = grid_request(grid, i, work.request);
    window_samples_into(work.slot, timetable, transfers, request, window, work.samples);
    const auto floor = access_floor(stops, request.access);
    write_stop_percentiles(work.samples, floor, percentiles, cells.span().subspan(i * width, width), work.scratch);
  });
  return cells;
}

// Uses the request as given, without rides_apart, and the destination-major fold; unreached cells
// are empty optionals.
std::vector<std::vector<std::optional<std::uint32_t>>> egress_matrix(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests,
    std::span<const std::vector<router::StopOffset>> egress, const Progress& progress) {
  std::vector<std::vector<std::optional<std::uint32_t>>> matrix(requests.size());
  for_each_request(requests.size(), progress, [&](std::size_t i, std::optional<Search>& slot) {
    const Request& request = requests[i];
    matrix[i] = egress_fold(run_request(slot, timetable, transfers, request), egress, request.departure);
  });
  return matrix;
}

// Folds each request's search into its destinations-wide slice of a flat buffer through the
// stop-major egress, so unreached cells stay UNREACHED.
memory::ResultBuffer<std::uint32_t> egress_rows(const Timetable& timetable, const Transfers& transfers,
                                                std::span<const Request> requests,
                                                const EgressByStop& egress, const Progress& progress) {
  const std::size_t width = egress.destinations;
  auto cells = memory::ResultBuffer<std::uint32_t>::uninitialised(requests.size() * width);
  for_each_request(requests.size(), progress, [&](std::size_t i, std::optional<Search>& slot) {
    Request riding = requests[i];
    riding.rides_apart = true;  // a point is reached after a ride or by the caller's direct walk
    egress_fold_into(run_request(slot, timetable, transfers, riding), egress, riding.departure,
                     cells.span().subspan(i * width, width));
  });
  return cells;
}

}  // namespace pelmor_core::routers::raptor::matrices
