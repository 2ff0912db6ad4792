// Frontier and least-emissions matrices over many requests, and the one-pair
// profile, on the multi-criteria search.
#include "pelmor_core/routers/mc/products.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/common/time.hpp"
#include "pelmor_core/routers/mc/bag.hpp"
#include "pelmor_core/routers/mc/bounds.hpp"
#include "pelmor_core/routers/mc/frontier_support.hpp"
#include "pelmor_core/routers/mc/cost_rows.hpp"
#include "pelmor_core/routers/mc/journeys.hpp"
#include "pelmor_core/routers/mc/stats.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"

namespace pelmor_core::routers::mc::products {

using common::saturating_add;
using common::UNREACHED;
using destinations::DestinationBag;
using destinations::FrontierTargets;
using destinations::MatrixFold;
using search::Search;
using frontier_support::guard_memory;
using frontier_support::largest_reached;
using frontier_support::SlotMap;
using frontier_support::sort_journeys;

// OutOfMemory is the only kind with its own text; any other value falls through to the generic
// message.
std::string McError::message() const {
  switch (kind) {
    case Kind::OutOfMemory:
      return "out of memory in the multi-criteria router";
  }
  return "multi-criteria router error";
}

namespace {

constexpr const char* PASS_MESSAGE = "every entry comes from a pass departure";
using frontier_support::pass_of;

// The emissions bucket must be finite and strictly positive.
void check_bucket(double bucket) {
  check_invariant(std::isfinite(bucket) && bucket > 0.0, "the emissions bucket must be positive");
}

// A negative elapsed time is reported as zero.
std::uint64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

// Per-request state: the search, one destination bag per slot, and the earliest arrival per pass
// and slot.
struct FrontierWorkspace {
  Search search;
  std::vector<DestinationBag> bags;
  std::vector<std::uint32_t> slot_earliest;  // passes x slots
};

struct FoldWorkspace {
  Search search;
  std::vector<MatrixBest> bests;
};

}  // namespace

// Gathers every cell through collect_frontiers into result, indexed by request, and passes on
// frontier_matrix_each's error unchanged.
McResult<std::vector<std::vector<std::vector<Journey>>>> frontier_matrix_with_progress(
    const Inputs& in, std::span<const Request> requests, const Destinations& dest, std::uint32_t window,
    std::optional<std::uint32_t> max_slower, const Progress& progress) {
  std::vector<std::vector<std::vector<Journey>>> result(requests.size());
  const auto done = frontier_matrix_each(
      in, requests, dest, window, max_slower,
      frontier_support::collect_frontiers(result), progress);
  if (!done) return std::unexpected(done.error());
  return result;
}

// For each request, one search pass runs per candidate departure in the window, all passes feeding
// the same destination bags; the bags then become journeys sent to the sink cell by cell, and
// finished is called once per request after its cells.
McResult<void> frontier_matrix_each(const Inputs& in, std::span<const Request> requests, const Destinations& dest,
                                    std::uint32_t window, std::optional<std::uint32_t> max_slower,
                                    const FrontierSink& sink, const Progress& progress) {
  check_bucket(in.bucket);
  const std::uint32_t stops = in.timetable.stop_count;
  if (dest.egress_mode)
    check_invariant(dest.egress.size() == stops, "the egress map must be per stop");
  else
    check_invariant(dest.targets.size() == dest.slots, "stop mode takes one slot per destination stop");
  return guard_memory([&] {
    const SlotMap map(stops, dest.targets);
    // Stop mode uses one slot per distinct target stop, so repeated targets share a bag; egress
    // mode uses dest.slots.
    const std::size_t slots = dest.egress_mode ? dest.slots : map.distinct;
    struct BoundEgress {
      std::uint32_t slot;
      std::uint32_t stop;
      std::uint32_t seconds;
    };
    std::vector<BoundEgress> bound_egress;
    // The (slot, stop, seconds) list is built only when max_slower is set; in stop mode each
    // target is its own egress with zero seconds.
    if (max_slower) {
      if (!dest.egress_mode)
        for (std::size_t k = 0; k < dest.targets.size(); ++k)
          bound_egress.push_back({map.target_slots[k], dest.targets[k].value, 0});
      else
        for (std::uint32_t s = 0; s < stops; ++s)
          for (const SlotEgress& e : dest.egress[s]) bound_egress.push_back({e.slot, s, e.seconds});
    }
    const search::Context context = search::Context::build(in.view, in.timetable, in.transfers, in.distances,
                                                           in.factors);
    std::vector<stats::McRaptorStats> records(requests.size());
    std::vector<std::uint64_t> nanoseconds(requests.size(), 0);
    std::vector<std::size_t> journeys(requests.size(), 0);
    common::for_each_request<FrontierWorkspace>(requests.size(), progress, [&](std::size_t i, FrontierWorkspace& w) {
      const auto started = std::chrono::steady_clock::now();
      const Request& request = requests[i];
      const std::vector<std::uint32_t> departures =
          raptor::matrices::departure_candidates(in.timetable, request, window);
      std::vector<std::vector<std::uint32_t>> earliest;
      if (max_slower) {
        earliest = bounds::resolved_bounds(in.view, in.timetable, in.transfers, in.factors, request, departures);
        // Cell p * slots + slot holds, for pass p, the smallest earliest arrival at any egress
        // stop of the slot plus its egress seconds. Example: 3 slots, pass 1, slot 2 is index 5.
        w.slot_earliest.assign(departures.size() * slots, UNREACHED);
        for (std::size_t p = 0; p < departures.size(); ++p)
          for (const BoundEgress& b : bound_egress) {
            std::uint32_t& cell = w.slot_earliest[p * slots + b.slot];
            cell = std::min(cell, saturating_add(earliest[p][b.stop], b.seconds));
          }
      }
      // The search restarts for each request; bags are resized to the slot count and cleared so no
      // entry outlives its request.
      w.search.start(context, search::Settings{in.bucket, 0, {}, request.exclusions.get()});
      w.bags.resize(slots);
      for (DestinationBag& b : w.bags) b.clear();
      FrontierTargets targets{dest.egress_mode, map.stop_slots, dest.egress, w.bags};
      for (std::size_t p = 0; p < departures.size(); ++p) {
        if (max_slower) {
          const std::span<const std::uint32_t> row(w.slot_earliest.data() + p * slots, slots);
          // Before each pass the stop bounds are set from that pass's earliest arrivals, using
          // largest_reached over the pass's row of slot arrivals plus max_slower.
          bounds::fill_pass_bounds(earliest[p], largest_reached(row), *max_slower, w.search.bounds());
        }
        w.search.pass(request, departures[p], nullptr, &targets);
      }
      const std::size_t cells = dest.egress_mode ? slots : dest.targets.size();
      // Egress mode gives one cell per slot; stop mode gives one per target, read from its slot,
      // so duplicate targets receive the same journeys.
      for (std::size_t k = 0; k < cells; ++k) {
        const std::size_t j = dest.egress_mode ? k : map.target_slots[k];
        std::vector<Journey> list;
        for (const Arrived& a : w.bags[j].entries()) {
          if (max_slower) {
            // An entry is dropped when it arrives more than max_slower after the earliest arrival
            // at its slot for the pass it departed in.
            const std::size_t p = pass_of(departures, a.departure, PASS_MESSAGE);
            if (a.arrival > saturating_add(w.slot_earliest[p * slots + j], *max_slower)) continue;
          }
          list.push_back(journeys::assemble(w.search, a));
        }
        sort_journeys(list);
        journeys[i] += list.size();
        sink.cell(i, k, std::move(list));
      }
      sink.finished(i);
      records[i] = w.search.stats();
      nanoseconds[i] = nanoseconds_since(started);
    });
    stats::report_frontier_matrix(records, nanoseconds, journeys);
  });
}

// For each request a fold keeps one best label per slot across all passes, and a cost row is built
// only for slots holding one.
McResult<std::vector<std::vector<raptor::costs::CostRow>>> least_emissions_matrix_with_progress(
    const tbtr::view::DayView& view, const timetable::Timetable& timetable, const transfers::Transfers& transfers,
    const raptor::costs::CostInputs& costing, std::span<const Request> requests, double bucket,
    const Destinations& dest, AccessMetersList access_meters, std::uint32_t window,
    std::optional<std::uint32_t> cutoff, const Progress& progress) {
  check_bucket(bucket);
  const std::uint32_t stops = timetable.stop_count;
  // The egress map must have one entry per stop even when stop mode is chosen.
  check_invariant(dest.egress.size() == stops, "the egress map must be per stop");
  check_invariant(access_meters.size() == requests.size(), "the access-meter map must be per request");
  check_invariant(costing.trip_geometry != nullptr, "cost rows need trip distances");
  return guard_memory([&] {
    const SlotMap map(stops, dest.targets);
    // Egress mode here takes one slot per target entry rather than dest.slots.
    const std::size_t slots = dest.egress_mode ? dest.targets.size() : map.distinct;
    const search::Context context =
        search::Context::build(view, timetable, transfers, *costing.trip_geometry, costing.trip_factors);
    std::vector<std::vector<raptor::costs::CostRow>> rows(requests.size());
    std::vector<stats::McRaptorStats> records(requests.size());
    common::for_each_request<FoldWorkspace>(requests.size(), progress, [&](std::size_t i, FoldWorkspace& w) {
      const Request& request = requests[i];
      w.search.start(context, search::Settings{bucket, 0, {}, request.exclusions.get()});
      w.bests.assign(slots, MatrixBest{});
      MatrixFold fold{cutoff, map.stop_slots, dest.egress, w.bests, dest.egress_mode};
      for (const std::uint32_t d : raptor::matrices::departure_candidates(timetable, request, window))
        w.search.pass(request, d, &fold, nullptr);
      const auto row = [&](const MatrixBest& best, std::uint32_t to) {
        rows[i].push_back(cost_rows::cost_row(w.search, costing, best, to, access_meters[i]));
      };
      // In egress mode a row's to is the slot number; in stop mode it is the target stop.
      if (dest.egress_mode) {
        for (std::uint32_t slot = 0; slot < slots; ++slot)
          if (w.bests[slot].present) row(w.bests[slot], slot);
      } else {
        for (std::size_t k = 0; k < dest.targets.size(); ++k) {
          const MatrixBest& best = w.bests[map.target_slots[k]];
          if (best.present) row(best, dest.targets[k].value);
        }
      }
      records[i] = w.search.stats();
    });
    // Statistics are reported only when printing is enabled.
    if (stats::printing_enabled()) stats::report_absorbed(records, "least_emissions_matrix");
    return rows;
  });
}

// Keeps every entry that no other entry dominates on departure, effective arrival and bucket, even
// beyond the cap, then fills up to the cap with dominated entries ordered by their smallest
// effective-arrival gap behind a dominating frontier entry, then bucket, then grams. Dominance is
// checked pairwise over all entries.
std::vector<const Arrived*> cap_entries(std::span<const Arrived> entries, std::size_t cap) {
  const auto eff = [](const Arrived& a) { return bag::effective(a.arrival, a.added); };
  // a dominates b when it is no worse on all three criteria and strictly better on at least one.
  const auto dominates = [&](const Arrived& a, const Arrived& b) {
    return a.departure >= b.departure && eff(a) <= eff(b) && a.bucket <= b.bucket &&
           (a.departure > b.departure || eff(a) < eff(b) || a.bucket < b.bucket);
  };
  struct Ranked {
    const Arrived* entry;
    bool frontier;
    std::uint32_t excess;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(entries.size());
  for (const Arrived& e : entries) {
    bool frontier = true;
    for (const Arrived& o : entries)
      if (dominates(o, e)) frontier = false;
    ranked.push_back({&e, frontier, 0});
  }
  std::size_t frontier_count = 0;
  for (Ranked& r : ranked) {
    if (r.frontier) {
      ++frontier_count;
      continue;
    }
    // A dominated entry's excess is the least effective-arrival gap to any frontier entry
    // dominating it, and stays UNREACHED when none does.
    r.excess = UNREACHED;
    for (const Ranked& f : ranked)
      if (f.frontier && dominates(*f.entry, *r.entry)) r.excess = std::min(r.excess, eff(*r.entry) - eff(*f.entry));
  }
  // Frontier entries sort first; stable_sort keeps input order among full ties, and strong_order
  // gives grams a total order, NaN included.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.frontier != b.frontier) return a.frontier;
    if (a.excess != b.excess) return a.excess < b.excess;
    if (a.entry->bucket != b.entry->bucket) return a.entry->bucket < b.entry->bucket;
    return std::strong_order(a.entry->grams, b.entry->grams) < 0;
  });
  // At least every frontier entry is kept. Example: 10 entries, 4 on the frontier and cap 2 keep
  // 4.
  const std::size_t keep = std::min(ranked.size(), std::max(cap, frontier_count));
  std::vector<const Arrived*> kept;
  kept.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) kept.push_back(ranked[i].entry);
  return kept;
}

// Runs one search for the request over all given departures, then optionally drops entries slower
// than max_slower and caps the rest with cap_entries before assembling and sorting journeys.
McResult<std::vector<Journey>> profile(const Inputs& in, const Request& request,
                                       std::span<const std::uint32_t> departures, const ProfileOptions& options) {
  check_bucket(in.bucket);
  // max_slower cannot be combined with a street policy.
  check_invariant(!(options.policy && options.max_slower), "max_slower is unsupported beside a street policy");
  return guard_memory([&] {
    std::vector<std::uint32_t> earliest_at_destination;
    std::vector<std::vector<std::uint32_t>> earliest;
    if (options.max_slower) {
      earliest = bounds::resolved_bounds(in.view, in.timetable, in.transfers, in.factors, request, departures);
      // For each pass, the earliest destination arrival is the smallest earliest arrival at an
      // egress stop plus its egress seconds.
      for (const std::vector<std::uint32_t>& pass : earliest) {
        std::uint32_t t = UNREACHED;
        for (const auto& [stop, seconds] : request.egress)
          t = std::min(t, saturating_add(pass[stop.value], seconds));
        earliest_at_destination.push_back(t);
      }
    }
    const search::Context context = search::Context::build(in.view, in.timetable, in.transfers, in.distances,
                                                           in.factors);
    Search search;
    search.start(context, search::Settings{in.bucket, options.slack, options.route_penalties,
                                           request.exclusions.get()});
    search.set_policy(options.policy);
    search.set_merged(options.merged);
    for (std::size_t p = 0; p < departures.size(); ++p) {
      if (options.max_slower)
        bounds::fill_pass_bounds(earliest[p], earliest_at_destination[p], *options.max_slower, search.bounds());
      search.pass(request, departures[p]);
    }
    std::vector<Arrived> entries;
    for (const Arrived& a : search.destination().entries()) {
      if (options.max_slower &&
          a.arrival > saturating_add(earliest_at_destination[pass_of(departures, a.departure, PASS_MESSAGE)], *options.max_slower))
        continue;
      entries.push_back(a);
    }
    std::vector<Journey> journeys;
    // Capping applies only when the limit is below the number of remaining entries.
    if (options.max_options && *options.max_options < entries.size()) {
      for (const Arrived* a : cap_entries(entries, *options.max_options))
        journeys.push_back(journeys::assemble(search, *a));
    } else {
      for (const Arrived& a : entries) journeys.push_back(journeys::assemble(search, a));
    }
    sort_journeys(journeys);
    search.stats().report("profile");
    return journeys;
  });
}

}  // namespace pelmor_core::routers::mc::products
