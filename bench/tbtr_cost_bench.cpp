// Trip-based cost matrices on a real feed (default: the MTA subway feed of the
// shared data with its station transfers, closed, as footpaths), against the
// trip-based travel-time matrix and RAPTOR's cost rows, all measured in this
// one run.  Trip distances, shapes, factors and a flat fare are made up per
// trip (positions 800 m apart), which costs what real ones would.
//
//   tbtr_cost_bench [feed.zip] [--date YYYY-MM-DD] [--every N]
//
// Every time is the best of three passes that alternate the engines, on all
// cores.  Prints: all stops x all stops at 08:00, the TBTR cost matrix
// against the TBTR travel-time matrix and against RAPTOR's fastest cost rows
// (ratios), and the share of the matrix passes alone in it; the cost matrix with fares and shapes against without (ratio); a
// 30-minute least-emissions window from every Nth stop (default 8), TBTR
// against RAPTOR's window folds (ratio); whether the engines' rows agree.
#include <fmt/format.h>
#include <tbb/info.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "pelmor_core/fares/tables.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/common/fan_out.hpp"
#include "pelmor_core/routers/raptor/costs.hpp"
#include "pelmor_core/routers/raptor/matrices.hpp"
#include "pelmor_core/routers/raptor/search.hpp"
#include "pelmor_core/routers/tbtr/cost_products.hpp"
#include "pelmor_core/routers/tbtr/engine.hpp"
#include "pelmor_core/routers/tbtr/matrix.hpp"

namespace {

using pelmor_bench::Clock;
using pelmor_bench::seconds_since;
using pelmor_core::routers::raptor::costs::CostInputs;
using pelmor_core::routers::raptor::costs::CostObjective;
using pelmor_core::routers::raptor::costs::CostRow;
using pelmor_core::routers::raptor::search::prepare_search;
using pelmor_core::routers::raptor::search::Search;
using pelmor_core::routers::router::Request;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::engine::TbtrEngine;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::Timetable;
using pelmor_core::timetable::TripIdx;
using pelmor_core::transfers::Transfers;
using Matrix = std::vector<std::vector<CostRow>>;
namespace products = pelmor_core::routers::tbtr::cost_products;

// The transfer limit given to every request, to the travel-time matrix and to each RAPTOR search,
// so all engines search the same number of rounds.
constexpr std::uint8_t kMaxTransfers = 7;
// 08:00 as seconds after midnight (8 × 3600 = 28800), the departure of every all-by-all request.
constexpr std::uint32_t kDeparture = 8 * 3600;
// The largest 32-bit value, which a RAPTOR arrival holds for a stop no round reached.
constexpr std::uint32_t kUnreached = 4294967295u;

// Made-up per-trip costs: stop positions 800 m apart along a straight shape,
// 40 g/pkm, one flat fare per ride.
struct MadeUpCosts {
  // One emission factor per trip, pushed in the order of tt.trips(), 40 for each.
  std::vector<double> factors;
  pelmor_core::geometry::TripGeometry distances;
  pelmor_core::geometry::LegGeometry shapes;
  pelmor_core::fares::FareTables fares;

  // Gives each trip of n pattern stops positions 800 m apart: a 4-stop trip gets distances 0, 800,
  // 1600 and 2400, longitudes −74.00 to −73.97 on one latitude, and measures equal to its
  // distances.
  explicit MadeUpCosts(const Timetable& tt) {
    std::vector<pelmor_core::geometry::TripDistances> rows;
    std::vector<pelmor_core::geometry::Polyline> lines;
    std::vector<pelmor_core::geometry::TripPositions> positions;
    for (const TripIdx t : tt.trips()) {
      const std::uint32_t n = tt.pattern_stop_count(tt.trip_pattern[t]);
      std::vector<float> d;
      pelmor_core::geometry::Polyline line;
      std::vector<double> at;
      for (std::uint32_t i = 0; i < n; ++i) {
        d.push_back(800.0f * float(i));
        line.longitudes.push_back(-74.0 + 0.01 * i);
        line.latitudes.push_back(40.7);
        line.measures.push_back(800.0 * i);
        at.push_back(800.0 * i);
      }
      rows.push_back({t, std::move(d)});
      lines.push_back(std::move(line));
      positions.push_back({t, t.value, std::move(at)});
      factors.push_back(40.0);
    }
    distances = *pelmor_core::geometry::TripGeometry::from_trips(tt, std::move(rows));
    shapes = *pelmor_core::geometry::LegGeometry::make(tt, lines, std::move(positions));
    pelmor_core::fares::RuleFares flat;
    std::uint32_t routes = 0;
    // One route entry past the highest pattern tag, so any pattern's tag indexes the fare tables;
    // tags 0..11 give 12 entries, each priced 2.9.
    for (const auto p : tt.patterns()) routes = std::max(routes, tt.pattern_tag[p].value + 1);
    flat.route_type.assign(routes, 0);
    flat.route_fare.assign(routes, 2.9);
    // The transfer rules are one-element tables, while the route tables hold one entry per route.
    flat.unlimited_transfers = {true};
    flat.allow_same_route = {false};
    flat.pair_fare = {std::numeric_limits<double>::quiet_NaN()};
    flat.fare_cap = std::numeric_limits<double>::quiet_NaN();
    fares.form = std::move(flat);
  }
  // Without `full`, shapes and fares are null and costs come from the factors and distances alone;
  // the bench times both forms of the same matrix.
  CostInputs inputs(bool full) const { return CostInputs{factors, full ? &shapes : nullptr, full ? &fares : nullptr, &distances, full, false}; }
};

// Rows must match in count and order, and every compared field must match exactly; emissions also
// match when both are NaN, since NaN never equals itself.
bool same_rows(const Matrix& a, const Matrix& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      const CostRow &x = a[i][j], &y = b[i][j];
      if (x.to != y.to || x.travel_time != y.travel_time || x.rides != y.rides || x.access_stop != y.access_stop ||
          x.transit_distance != y.transit_distance || x.walk_distance != y.walk_distance ||
          !(x.emissions == y.emissions || (std::isnan(x.emissions) && std::isnan(y.emissions))))
        return false;
    }
  }
  return true;
}

// The matrix passes of the cost matrix alone, one state per worker.
void matrix_passes(const TbtrEngine& engine, const std::vector<Request>& requests) {
  using pelmor_core::routers::tbtr::matrix::MatrixState;
  // Each worker keeps one optional state: its first request constructs it, later ones reset it, so
  // allocations are reused across requests.
  pelmor_core::routers::common::for_each_request<std::optional<MatrixState>>(
      requests.size(), {}, [&](std::size_t i, std::optional<MatrixState>& state) {
        if (state)
          state->reset(engine);
        else
          state.emplace(engine, requests[i].max_transfers);
        // The pass's result is dropped; only its time is measured.
        pelmor_core::routers::tbtr::matrix::matrix_pass(engine, requests[i].departure, requests[i].access, *state);
      });
}

// RAPTOR's fastest cost rows to every stop, one search per worker.
Matrix raptor_fastest(const Timetable& tt, const Transfers& tr, const std::vector<Request>& requests,
                      const CostInputs& inputs) {
  // One slot per request, so parallel workers write disjoint rows.
  Matrix out(requests.size());
  pelmor_core::routers::common::for_each_request<std::optional<Search>>(
      requests.size(), {}, [&](std::size_t i, std::optional<Search>& slot) {
        const Request& rq = requests[i];
        prepare_search(slot, tt, tr, rq);
        slot->run(rq.departure);
        for (const StopIdx s : tt.stops()) {
          // Keeps the earliest arrival over all rounds; the strict `<` keeps the lower round on
          // ties, so arrivals of 30600 in rounds 2 and 3 pick round 2.
          std::uint32_t best = kUnreached;
          std::size_t round = 0;
          for (std::size_t r = 0; r < slot->round_count(); ++r)
            if (slot->arrival(r, s) < best) best = slot->arrival(r, s), round = r;
          // Unreached stops get no row, so rows come out in stop order with gaps, as same_rows
          // expects from the TBTR side.
          if (best == kUnreached) continue;
          out[i].push_back(pelmor_core::routers::raptor::costs::walk_costs(slot->labels(), {tt, tr}, s, round, inputs,
                                                                           nullptr));
          // Travel time is the chosen arrival minus the departure: 30600 − 28800 = 1800 s.
          out[i].back().travel_time = best - rq.departure;
        }
      });
  return out;
}

// RAPTOR's least-emissions window folds to every stop, one search per worker.
Matrix raptor_least(const Timetable& tt, const Transfers& tr, const std::vector<Request>& requests,
                    const std::vector<StopIdx>& targets, std::uint32_t window, const CostInputs& inputs) {
  Matrix out(requests.size());
  pelmor_core::routers::common::for_each_request<std::optional<Search>>(
      requests.size(), {}, [&](std::size_t i, std::optional<Search>& slot) {
        const Request& rq = requests[i];
        prepare_search(slot, tt, tr, rq);
        // Targets × rounds arrival cells shared across every departure of the window, so fold_best
        // can keep, over all runs, each target's best row.
        std::vector<std::uint32_t> best(targets.size() * slot->round_count(), kUnreached);
        std::vector<std::optional<CostRow>> rows(targets.size());
        // Runs one search per candidate departure in the window and folds each into the same rows.
        for (const std::uint32_t d : pelmor_core::routers::raptor::matrices::departure_candidates(tt, rq, window)) {
          slot->run(d);
          pelmor_core::routers::raptor::costs::fold_best(*slot, {tt, tr}, d, targets, std::nullopt, inputs, nullptr,
                                                         CostObjective::Emissions, nullptr, best, rows);
        }
        // Only targets that received a row are emitted, in target order.
        for (auto& row : rows)
          if (row) out[i].push_back(std::move(*row));
      });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = pelmor_bench::default_feed_path(), date = "2026-09-15";
  std::uint32_t every = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--date" && i + 1 < argc) date = argv[++i];
    else if (a == "--every" && i + 1 < argc) every = std::max(1ul, std::strtoul(argv[++i], nullptr, 10));
    else path = a;
  }
  auto loaded = pelmor_bench::load_feed(path);
  // Exits with 1 when the feed cannot be loaded or the date gives no services.
  if (!loaded) return 1;
  const auto day = pelmor_bench::services_on(loaded->built.calendar, date);
  if (!day) return 1;
  const Timetable& tt = loaded->built.timetable;
  auto built = Transfers::from_edges(
      tt.stop_count, pelmor_bench::close_footpaths(tt.stop_count, pelmor_bench::station_footpaths(path, loaded->feed)));
  // If the closed station footpaths cannot be built, the run goes on with no footpaths at all.
  const Transfers transfers = built ? std::move(*built) : Transfers::empty(tt.stop_count);
  // The engine is built for the day's services and the previous day's.
  auto engine = TbtrEngine::for_date(tt, transfers, day->services, day->previous_services);
  if (!engine) {
    fmt::print(stderr, "{}\n", engine.error().message());
    return 1;
  }
  const MadeUpCosts costs(tt);
  fmt::print("feed {}: {} stops, {} trips, {} footpaths, date {}, {} cores\n", path, tt.stop_count, tt.trip_count(),
             transfers.size(), date, tbb::info::default_concurrency());

  std::vector<Request> all;
  std::vector<StopIdx> targets;
  std::vector<std::vector<StopOffset>> seeds;
  // One request per stop, its only access being that stop at offset 0; every stop is also a
  // target, and the same access lists seed the travel-time matrix.
  for (const StopIdx s : tt.stops()) {
    Request r;
    r.access = {{s, 0}};
    r.services = day->services;
    r.previous_services = day->previous_services;
    r.departure = kDeparture;
    r.max_transfers = kMaxTransfers;
    all.push_back(r);
    targets.push_back(s);
    seeds.push_back(r.access);
  }

  // 1. All x all: cost rows against travel times and against RAPTOR's rows.
  double cost = 1e300, full = 1e300, times = 1e300, raptor = 1e300, passes = 1e300;
  bool agree = true;
  // Three passes run the engines in the same order, and the fastest time of each engine is kept.
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = Clock::now();
    const Matrix rows = products::cost_matrix_with_progress(*engine, costs.inputs(false), all, targets, {});
    cost = std::min(cost, seconds_since(t0));
    t0 = Clock::now();
    const Matrix rich = products::cost_matrix_with_progress(*engine, costs.inputs(true), all, targets, {});
    full = std::min(full, seconds_since(t0));
    t0 = Clock::now();
    const auto arrivals = engine->one_to_all_many_with_progress(kDeparture, seeds, kMaxTransfers, {});
    times = std::min(times, seconds_since(t0));
    t0 = Clock::now();
    const Matrix reference = raptor_fastest(tt, transfers, all, costs.inputs(false));
    raptor = std::min(raptor, seconds_since(t0));
    t0 = Clock::now();
    matrix_passes(*engine, all);
    passes = std::min(passes, seconds_since(t0));
    // The flag holds only if every pass agrees; same_rows compares no fare field, so rows with
    // fares and shapes can equal rows without, and the travel-time matrix only has to succeed.
    agree = agree && same_rows(rows, reference) && same_rows(rows, rich) && arrivals.has_value();
  }
  fmt::print("all x all at 08:00: TBTR cost matrix {:.3f} s, TBTR travel times {:.3f} s, ratio {:.2f}; RAPTOR cost rows "
             "{:.3f} s, ratio {:.2f}\n",
             cost, times, cost / times, raptor, cost / raptor);
  // The passes' share of the cost matrix: 0.6 s of 2.0 s prints 30%.
  fmt::print("matrix passes alone {:.3f} s, {:.0f}% of the cost matrix\n", passes, 100.0 * passes / cost);
  fmt::print("with fares and shapes {:.3f} s against without, ratio {:.2f}; rows {}\n", full, full / cost,
             agree ? "identical to RAPTOR's" : "DIFFERENT");

  // 2. A 30-minute least-emissions window from every Nth stop.
  std::vector<Request> sample;
  // Every Nth request by stop index, as `all` holds one per stop; every = 8 over 100 stops takes
  // stops 0, 8, …, 96, 13 origins.
  for (std::uint32_t s = 0; s < tt.stop_count; s += every) sample.push_back(all[s]);
  double least = 1e300, raptor_window = 1e300;
  bool agree_least = true;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = Clock::now();
    // A 1800 s window, 30 minutes, minimizing emissions with the same inputs that RAPTOR's folds
    // receive.
    const Matrix rows = products::least_cost_matrix_with_progress(*engine, costs.inputs(false), sample, targets, 1800,
                                                                  std::nullopt, CostObjective::Emissions, {});
    least = std::min(least, seconds_since(t0));
    t0 = Clock::now();
    const Matrix reference = raptor_least(tt, transfers, sample, targets, 1800, costs.inputs(false));
    raptor_window = std::min(raptor_window, seconds_since(t0));
    agree_least = agree_least && same_rows(rows, reference);
  }
  fmt::print("30-minute least emissions, {} origins: TBTR {:.3f} s, RAPTOR {:.3f} s, ratio {:.2f}; rows {}\n",
             sample.size(), least, raptor_window, least / raptor_window,
             agree_least ? "identical to RAPTOR's" : "DIFFERENT");
  // Returns 0 even when rows differ; disagreement is only printed.
  return 0;
}
