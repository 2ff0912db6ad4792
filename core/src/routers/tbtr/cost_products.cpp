// The trip-based cost matrices: one matrix pass per request (per candidate
// departure for the least-cost forms), the chosen labels costed into rows.
#include "pelmor_core/routers/tbtr/cost_products.hpp"

#include <utility>

#include "pelmor_core/invariant.hpp"
#include "pelmor_core/routers/common/cost_folds.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/tbtr/costs.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"

namespace pelmor_core::routers::tbtr::cost_products {

namespace {

using common::admit;
using common::best_egress;
using common::UNREACHED;
using costs::matrix_cost_row;
using matrix::matrix_pass;
using matrix::MatrixState;
using raptor::costs::fold_better;

// One worker's scratch, kept over all the requests it runs.
struct CostWorkspace {
  // The matrix state is held over requests so `state_for` can reset it in place rather than
  // rebuild it when the shape matches.
  std::optional<MatrixState> state;
  // Row-major by destination: the cells of destination j for slot k sit at j * slots + k, which is
  // the span handed to each fold.
  std::vector<std::uint32_t> earliest;  // least cost: per destination x slot
  // One entry per destination, empty until a fold stores a row; unreached destinations stay empty
  // and yield no row.
  std::vector<std::optional<CostRow>> incumbents;

  // The matrix state made fresh for a request with `limit` transfers, built
  // for windows or not.
  MatrixState& state_for(const TbtrEngine& engine, std::uint8_t limit, bool windows = false) {
    // Rounds are one more than the transfer limit: a limit of 2 gives 3 rounds.
    const std::size_t rounds = std::size_t(limit) + 1;
    // Reuse requires the same round count and a matching reached stride (the round count when
    // built for windows, 1 otherwise); any other state is replaced by a fresh one built for this
    // limit and mode.
    if (state && state->rounds == rounds && state->reached_stride == (windows ? rounds : 1))
      state->reset(engine);
    else
      state.emplace(engine, limit, windows);
    return *state;
  }

  // Clears the least-cost tables for `destinations` with `slots` slots each.
  void clear_cells(std::size_t destinations, std::size_t slots) {
    // Called once per request, before its passes, so cells carry from one candidate departure to
    // the next but never across requests.
    earliest.assign(destinations * slots, UNREACHED);
    incumbents.assign(destinations, std::nullopt);
  }

  // The filled incumbents in destination order.
  std::vector<CostRow> take_incumbents() {
    // Empty incumbents are skipped, so a row's position need not equal its destination index.
    std::vector<CostRow> rows;
    for (std::optional<CostRow>& row : incumbents)
      if (row) rows.push_back(std::move(*row));
    return rows;
  }
};

// The earliest arrival at `stop` over the slots from `first` on and the lowest
// slot holding it.
std::pair<std::uint32_t, std::size_t> earliest_slot(const MatrixState& st, StopIdx stop, std::size_t first = 0) {
  // If no slot from `first` on is reached, the result is UNREACHED with slot `first`.
  std::uint32_t arrival = UNREACHED;
  std::size_t slot = first;
  for (std::size_t k = first; k < st.slots(); ++k)
    if (st.label(stop, k) < arrival) {
      arrival = st.label(stop, k);
      slot = k;
    }
  return {arrival, slot};
}

// One least-cost request: the passes of its window's candidate departures,
// latest first, on one state built for windows and never reset between them;
// after each pass from d, `fold(d, state, j, cells, incumbent)` for every
// destination j with its earliest-arrival cells (one per slot).  Returns the
// filled incumbents in destination order.
template <class Fold>
std::vector<CostRow> least_cost_request(const TbtrEngine& engine, CostWorkspace& work, const Request& rq,
                                        std::uint32_t window, std::size_t destinations, Fold&& fold) {
  // Built for windows, since one state serves every candidate departure of this request.
  MatrixState& st = work.state_for(engine, rq.max_transfers, true);
  const std::size_t slots = st.slots();
  // The tables are sized from the state's slot count, so the state must be prepared first.
  work.clear_cells(destinations, slots);
  for (const std::uint32_t d : raptor::matrices::departure_candidates(engine.timetable(), rq, window)) {
    matrix_pass(engine, d, rq.access, st, rq.rides_apart);
    for (std::size_t j = 0; j < destinations; ++j)
      fold(d, st, j, std::span<std::uint32_t>(work.earliest.data() + j * slots, slots), work.incumbents[j]);
  }
  return work.take_incumbents();
}

// Runs `body` for each request with a worker's reused workspace; each call writes only its own
// element of `rows`, so results keep request order.
template <class Body>
CostMatrix per_request(std::size_t count, const Progress& progress, Body&& body) {
  CostMatrix rows(count);
  common::for_each_request<CostWorkspace>(count, progress,
                                          [&](std::size_t i, CostWorkspace& work) { rows[i] = body(i, work); });
  return rows;
}

}  // namespace

CostMatrix cost_matrix_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                     std::span<const Request> requests, std::span<const StopIdx> targets,
                                     const Progress& progress) {
  return per_request(requests.size(), progress, [&](std::size_t i, CostWorkspace& work) {
    const Request& rq = requests[i];
    MatrixState& st = work.state_for(engine, rq.max_transfers);
    // A single pass from the request's own departure, without keeping rides apart, so slot 0 is
    // searched as well.
    matrix_pass(engine, rq.departure, rq.access, st);
    std::vector<CostRow> rows;
    for (const StopIdx target : targets) {
      // Each target is costed at the lowest slot holding its earliest arrival.
      const auto [arrival, slot] = earliest_slot(st, target);
      if (arrival == UNREACHED) continue;
      CostRow row = matrix_cost_row(engine, st, target, slot, inputs, nullptr);
      // Travel time counts from the request's departure: leaving at 28800 and arriving at 30600
      // gives 1800.
      row.travel_time = arrival - rq.departure;
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

CostMatrix cost_matrix_to_points_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                               std::span<const Request> requests, std::span<const AccessMetres> access,
                                               std::span<const std::vector<EgressEntry>> points,
                                               const Progress& progress) {
  // Access maps are taken cyclically by request index, so with a single map at position 0, every
  // request uses it.
  check_invariant(raptor::costs::access_maps_fit(access.size(), requests.size()), "one access map per request");
  return per_request(requests.size(), progress, [&](std::size_t i, CostWorkspace& work) {
    const Request& rq = requests[i];
    const AccessMetres& metres = access[i % access.size()];
    MatrixState& st = work.state_for(engine, rq.max_transfers);
    matrix_pass(engine, rq.departure, rq.access, st, rq.rides_apart);
    // With rides kept apart a point is reached after a ride (slots from 1).
    const std::size_t first = rq.rides_apart ? 1 : 0;
    std::vector<CostRow> rows;
    for (std::size_t p = 0; p < points.size(); ++p) {
      std::uint32_t total = UNREACHED;
      // The chooser ranks each candidate stop by its earliest arrival from `first` on; `total`
      // receives the arrival reported for the chosen link and becomes the end of the journey.
      const EgressEntry* link =
          best_egress(points[p], [&](StopIdx s) { return earliest_slot(st, s, first).first; }, total);
      if (!link) continue;
      CostRow row =
          matrix_cost_row(engine, st, link->stop, earliest_slot(st, link->stop, first).second, inputs, &metres);
      row.to = static_cast<std::uint32_t>(p);
      row.egress_stop = link->stop.value;
      row.travel_time = total - rq.departure;
      // The egress walk is added on top of whatever walking the costed row already counts.
      row.walk_distance += link->metres;
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

CostMatrix least_cost_matrix_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                           std::span<const Request> requests, std::span<const StopIdx> targets,
                                           std::uint32_t window, std::optional<std::uint32_t> budget,
                                           CostObjective objective, const Progress& progress) {
  return per_request(requests.size(), progress, [&](std::size_t i, CostWorkspace& work) {
    return least_cost_request(engine, work, requests[i], window, targets.size(),
                              [&](std::uint32_t d, const MatrixState& st, std::size_t j,
                                  std::span<std::uint32_t> cells, std::optional<CostRow>& incumbent) {
                                for (std::size_t k = 0; k < cells.size(); ++k) {
                                  const std::uint32_t a = st.label(targets[j], k);
                                  // Each slot of each candidate departure is offered to `admit`
                                  // with this destination's cells; only an admitted arrival is
                                  // costed.
                                  if (!admit(cells, k, a, d, budget, nullptr, j)) continue;
                                  CostRow row = matrix_cost_row(engine, st, targets[j], k, inputs, nullptr);
                                  // Measured from the candidate departure d, not the request's
                                  // departure, so later candidates can give shorter travel times.
                                  row.travel_time = a - d;
                                  // The incumbent keeps whichever row the objective prefers across
                                  // all slots and candidate departures.
                                  fold_better(incumbent, std::move(row), objective);
                                }
                              });
  });
}

CostMatrix least_cost_matrix_to_points_with_progress(const TbtrEngine& engine, const CostInputs& inputs,
                                                     std::span<const Request> requests,
                                                     std::span<const AccessMetres> access,
                                                     std::span<const std::vector<EgressEntry>> points,
                                                     std::uint32_t window, std::optional<std::uint32_t> budget,
                                                     CostObjective objective, const Progress& progress) {
  check_invariant(raptor::costs::access_maps_fit(access.size(), requests.size()), "one access map per request");
  return per_request(requests.size(), progress, [&](std::size_t i, CostWorkspace& work) {
    // Same cyclic choice of access map as in the earliest-arrival form.
    const AccessMetres& metres = access[i % access.size()];
    return least_cost_request(
        engine, work, requests[i], window, points.size(),
        [&](std::uint32_t d, const MatrixState& st, std::size_t p, std::span<std::uint32_t> cells,
            std::optional<CostRow>& incumbent) {
          for (std::size_t k = 1; k < cells.size(); ++k) {  // never a journey without a ride
            std::uint32_t total = UNREACHED;
            // Unlike the earliest-arrival form, the egress is chosen from this one slot's labels,
            // so each slot may pick a different stop.
            const EgressEntry* link = best_egress(points[p], [&](StopIdx s) { return st.label(s, k); }, total);
            if (!link || !admit(cells, k, total, d, budget, nullptr, p)) continue;
            CostRow row = matrix_cost_row(engine, st, link->stop, k, inputs, &metres);
            row.to = static_cast<std::uint32_t>(p);
            row.egress_stop = link->stop.value;
            // Here `total` is the arrival through the chosen link, again measured from the
            // candidate departure d.
            row.travel_time = total - d;
            row.walk_distance += link->metres;
            fold_better(incumbent, std::move(row), objective);
          }
        });
  });
}

}  // namespace pelmor_core::routers::tbtr::cost_products
