// The parallel cost products of RAPTOR over many requests, as row lists or
// as columns.
#include "pelmor_core/routers/raptor/cost_products.hpp"

#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"

namespace pelmor_core::routers::raptor::cost_products {

using costs::ChainSource;
using costs::JourneyPiece;
using router::UNREACHED;
using search::Search;
using timetable::Timetable;
using transfers::Transfers;

// Reserves one slot per row in the fixed columns. The geometry and piece columns are reserved only
// when enabled. geometry_bytes and the per-piece columns are left alone because their lengths vary
// per row.
void CostColumns::reserve(std::size_t rows) {
  to.reserve(rows);
  travel_time.reserve(rows);
  rides.reserve(rows);
  transit_distance.reserve(rows);
  walk_distance.reserve(rows);
  emissions.reserve(rows);
  fare.reserve(rows);
  // Skipping disabled columns keeps them empty, so their lengths stay at zero rather than the row
  // count.
  if (geometries) {
    has_geometry.reserve(rows);
    geometry_end.reserve(rows);
  }
  if (pieces) {
    access_stop.reserve(rows);
    piece_end.reserve(rows);
  }
}

// Splits a row across the columns. Geometry bytes and journey pieces are appended to flat arrays,
// and geometry_end and piece_end record each row's cumulative end offset. Row k's bytes therefore
// span geometry_end[k-1] (or 0) to geometry_end[k].
void CostColumns::push_back(CostRow&& row) {
  to.push_back(row.to);
  travel_time.push_back(row.travel_time);
  rides.push_back(row.rides);
  transit_distance.push_back(row.transit_distance);
  walk_distance.push_back(row.walk_distance);
  emissions.push_back(row.emissions);
  fare.push_back(row.fare);
  if (geometries) {
    // A row without geometry still pushes an end offset equal to the previous one. Example: rows
    // with 10 bytes, none and 4 bytes give has_geometry 1,0,1 and geometry_end 10,10,14.
    has_geometry.push_back(row.geometry ? 1 : 0);
    if (row.geometry) geometry_bytes.insert(geometry_bytes.end(), row.geometry->begin(), row.geometry->end());
    geometry_end.push_back(geometry_bytes.size());
  }
  if (pieces) {
    access_stop.push_back(row.access_stop);
    if (row.pieces)
      for (const JourneyPiece& p : *row.pieces) {
        // Transfer pieces store their second field in piece_other and their third as seconds.
        // Other kinds store their second field as seconds and 0 as other.
        const bool transfer = p.kind == JourneyPiece::Kind::Transfer;
        piece_kind.push_back(static_cast<std::uint8_t>(p.kind));
        piece_stop.push_back(p.first);
        piece_other.push_back(transfer ? p.second : 0);
        piece_seconds.push_back(transfer ? p.third : p.second);
      }
    // Pushed even when the row has no pieces, so piece_end always holds one entry per row and an
    // empty row repeats the previous offset.
    piece_end.push_back(piece_kind.size());
  }
}

// Moves each row into columns built from `inputs`, then frees the row vector's storage by swapping
// it with an empty one; the caller's vector is left empty.
CostColumns columns_of(std::vector<CostRow>&& rows, const CostInputs& inputs) {
  CostColumns out(inputs);
  out.reserve(rows.size());
  for (CostRow& row : rows) out.push_back(std::move(row));
  std::vector<CostRow>().swap(rows);
  return out;
}

// The empty starting value for each output shape, used to prefill one entry per request.
template <>
std::vector<CostRow> empty_rows<std::vector<CostRow>>(const CostInputs&) {
  return {};
}
// Columns are built from `inputs` even when empty, the same way columns_of builds them.
template <>
CostColumns empty_rows<CostColumns>(const CostInputs& inputs) {
  return CostColumns(inputs);
}

namespace {

// What one worker keeps across its requests.
struct Workspace {
  // The worker's search, prepared afresh for every request and reused across its requests.
  std::optional<Search> slot;
  std::vector<std::uint32_t> best;           // least-cost products: best arrival per target and round
  std::vector<std::optional<CostRow>> kept;  // least-cost products: the row kept per target
};

// The search of `request` in `slot`, prepared afresh and run once.
const Search& run_once(std::optional<Search>& slot, const Timetable& timetable, const Transfers& transfers,
                       const Request& request) {
  // Prepares and runs at the request's own departure only, with no departure window.
  search::prepare_search(slot, timetable, transfers, request);
  slot->run(request.departure);
  // Later code reads round 0 onward and takes round_count() - 1, so an empty search would break
  // it.
  check_invariant(slot->round_count() > 0, "search always has a round");
  return *slot;
}

// Costs the fastest journey to each reached target stop. Rows keep target order, and unreached
// targets are skipped.
template <class Rows>
void fastest_to_stops(const Search& search, const ChainSource& net, std::span<const StopIdx> targets,
                      std::uint32_t departure, const CostInputs& inputs, Rows& out) {
  // best_arrivals is read per stop index, so every target must lie within it; the first pass
  // checks this and counts reached targets so the output grows by exactly that many.
  const std::span<const std::uint32_t> best = search.best_arrivals();
  std::size_t reached = 0;
  for (const StopIdx s : targets) {
    check_invariant(s.value < best.size(), "cost target beyond the stops");
    reached += best[s.value] != UNREACHED;
  }
  out.reserve(reached);
  const std::size_t rounds = search.round_count();
  for (const StopIdx s : targets) {
    // The row is costed at the first round whose arrival equals the overall best. Because later
    // rounds allow more rides, this is the fewest-rides journey with that arrival.
    const std::uint32_t arrival = best[s.value];
    if (arrival == UNREACHED) continue;
    // The fewest-rides round holding the earliest arrival.
    std::size_t round = 0;
    while (round < rounds && search.arrival(round, s) != arrival) ++round;
    // The overall best must come from some round, so finding none means the search's best and
    // per-round arrivals disagree.
    check_invariant(round < rounds, "best arrival missing from every round");
    CostRow row = costs::walk_costs(search.labels(), net, s, round, inputs, nullptr);
    // Travel time is measured from the request's departure. Example: departure 28800 and arrival
    // 30600 give 1800 seconds.
    row.travel_time = arrival - departure;
    out.push_back(std::move(row));
  }
}

// The filled slots of a window fold, in target order.
template <class Rows>
void take_kept(std::vector<std::optional<CostRow>>& kept, Rows& out) {
  // Moving out leaves the slots engaged but moved-from. window_runs clears and resizes `kept`
  // before the next request, so these never resurface.
  for (std::optional<CostRow>& row : kept)
    if (row) out.push_back(std::move(*row));
}

// Runs every candidate departure of the request's window, latest first, on
// one search, calling `fold(search, departure)` after each run; the fold
// buffers are sized for `targets` targets.
template <class Fold>
void window_runs(Workspace& work, const Timetable& timetable, const Transfers& transfers, const Request& request,
                 std::uint32_t window, std::size_t targets, Fold&& fold) {
  // Unlike the profile runs, nothing returns early here: with no candidates the search is still
  // prepared, no run happens and take_kept appends nothing.
  const std::vector<std::uint32_t> candidates = matrices::departure_candidates(timetable, request, window);
  search::prepare_search(work.slot, timetable, transfers, request);
  // Cells are target-major, with target j owning cells j*rounds to j*rounds + rounds - 1, and all
  // start UNREACHED for each request.
  work.best.assign(targets * work.slot->round_count(), UNREACHED);
  work.kept.clear();
  work.kept.resize(targets);
  for (const std::uint32_t departure : candidates) {
    work.slot->run(departure);
    // The fold assumes the layout set above, so the round count must not change between runs.
    check_invariant(work.best.size() == targets * work.slot->round_count(), "search changed its round count");
    fold(*work.slot, departure);
  }
}

}  // namespace

// One run per request at its departure, costed to every reached target stop; out[i] is written
// only by the call for request i.
template <class Rows>
std::vector<Rows> cost_matrix_with_progress(const Timetable& timetable, const Transfers& transfers,
                                            std::span<const Request> requests, std::span<const StopIdx> targets,
                                            const CostInputs& inputs, const Progress& progress) {
  const ChainSource net{timetable, transfers};
  std::vector<Rows> out(requests.size(), empty_rows<Rows>(inputs));
  common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& work) {
    const Request& request = requests[i];
    const Search& search = run_once(work.slot, timetable, transfers, request);
    fastest_to_stops(search, net, targets, request.departure, inputs, out[i]);
  });
  return out;
}

template <class Rows>
std::vector<Rows> cost_matrix_to_points_with_progress(const Timetable& timetable, const Transfers& transfers,
                                                      std::span<const Request> requests,
                                                      std::span<const AccessMetres> access,
                                                      std::span<const std::vector<EgressEntry>> egress,
                                                      const CostInputs& inputs, const Progress& progress) {
  // Access maps are picked modulo their count, so fewer maps than requests repeat cyclically.
  // Example: 1 map and 3 requests means all three use map 0.
  check_invariant(costs::access_maps_fit(access.size(), requests.size()), "one access distance map per request");
  const ChainSource net{timetable, transfers};
  std::vector<Rows> out(requests.size(), empty_rows<Rows>(inputs));
  common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& work) {
    const Request& request = requests[i];
    const AccessMetres& metres = access[i % access.size()];
    const Search& search = run_once(work.slot, timetable, transfers, request);
    // Point j yields a row only when costs_to_point reaches it; the row's `to` is j.
    for (std::size_t j = 0; j < egress.size(); ++j)
      if (auto row = costs::costs_to_point(search, net, static_cast<std::uint32_t>(j), egress[j], request.departure,
                                           inputs, &metres))
        out[i].push_back(std::move(*row));
  });
  return out;
}

// Folds every candidate departure in the window for each request and keeps, per target, the row
// with the lowest objective. There is no access map and no profile filter.
template <class Rows>
std::vector<Rows> least_cost_matrix_with_progress(const Timetable& timetable, const Transfers& transfers,
                                                  std::span<const Request> requests, std::uint32_t window,
                                                  std::span<const StopIdx> targets,
                                                  std::optional<std::uint32_t> budget, const CostInputs& inputs,
                                                  CostObjective objective, const Progress& progress) {
  const ChainSource net{timetable, transfers};
  std::vector<Rows> out(requests.size(), empty_rows<Rows>(inputs));
  common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& work) {
    window_runs(work, timetable, transfers, requests[i], window, targets.size(),
                [&](const Search& search, std::uint32_t departure) {
                  costs::fold_best(search, net, departure, targets, budget, inputs, nullptr, objective, nullptr,
                                   work.best, work.kept);
                });
    take_kept(work.kept, out[i]);
  });
  return out;
}

// The window fold over points, with each request's access map chosen modulo the map count as in
// the fastest points product.
template <class Rows>
std::vector<Rows> least_cost_matrix_to_points_with_progress(
    const Timetable& timetable, const Transfers& transfers, std::span<const Request> requests,
    std::span<const AccessMetres> access, std::uint32_t window, std::span<const std::vector<EgressEntry>> egress,
    std::optional<std::uint32_t> budget, const CostInputs& inputs, CostObjective objective,
    const Progress& progress) {
  check_invariant(costs::access_maps_fit(access.size(), requests.size()), "one access distance map per request");
  const ChainSource net{timetable, transfers};
  std::vector<Rows> out(requests.size(), empty_rows<Rows>(inputs));
  common::for_each_request<Workspace>(requests.size(), progress, [&](std::size_t i, Workspace& work) {
    const AccessMetres& metres = access[i % access.size()];
    window_runs(work, timetable, transfers, requests[i], window, egress.size(),
                [&](const Search& search, std::uint32_t departure) {
                  costs::fold_best_points(search, net, departure, egress, budget, inputs, &metres, objective,
                                          nullptr, work.best, work.kept);
                });
    take_kept(work.kept, out[i]);
  });
  return out;
}

// Explicit instantiations of the four cost products for both output shapes.
#define PELMOR_COST_PRODUCTS(Rows)                                                                                    \
  template std::vector<Rows> cost_matrix_with_progress<Rows>(const Timetable&, const Transfers&,                     \
                                                             std::span<const Request>, std::span<const StopIdx>,     \
                                                             const CostInputs&, const Progress&);                    \
  template std::vector<Rows> cost_matrix_to_points_with_progress<Rows>(                                             \
      const Timetable&, const Transfers&, std::span<const Request>, std::span<const AccessMetres>,                  \
      std::span<const std::vector<EgressEntry>>, const CostInputs&, const Progress&);                                \
  template std::vector<Rows> least_cost_matrix_with_progress<Rows>(                                                 \
      const Timetable&, const Transfers&, std::span<const Request>, std::uint32_t, std::span<const StopIdx>,        \
      std::optional<std::uint32_t>, const CostInputs&, CostObjective, const Progress&);                             \
  template std::vector<Rows> least_cost_matrix_to_points_with_progress<Rows>(                                       \
      const Timetable&, const Transfers&, std::span<const Request>, std::span<const AccessMetres>, std::uint32_t,   \
      std::span<const std::vector<EgressEntry>>, std::optional<std::uint32_t>, const CostInputs&, CostObjective,    \
      const Progress&);

PELMOR_COST_PRODUCTS(std::vector<CostRow>)
PELMOR_COST_PRODUCTS(CostColumns)

#undef PELMOR_COST_PRODUCTS

}  // namespace pelmor_core::routers::raptor::cost_products
