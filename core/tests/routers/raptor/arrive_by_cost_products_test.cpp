// The arrive-by least-cost products on random timetables against a brute
// force (the fastest cost row at every profile departure and transfer limit,
// the improvement, budget, ceiling and triple tests, the objective winner),
// the same rows on one worker and on eight, and small cases of the fold's
// ties, ceiling and own destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "fares/random_fares.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/routers/raptor/arrive_by_cost_products.hpp"
#include "pelmor_core/routers/reverse/products.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_test;
using namespace pelmor_core::routers::raptor::cost_products;
using pelmor_core::fares::FareTables;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::transfers::ReversedTransfers;
namespace reverse = pelmor_core::routers::reverse::search;

// The factor of a trip without one; the cases draw it for one trip in thirteen.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using RowLists = std::vector<std::vector<CostRow>>;

// NaN counts as equal to NaN here, because an unpriced cost, such as a fare without tables, is NaN
// in both lists.
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Compares row lists request by request and field by field; a size mismatch stops only this
// helper, since ASSERT returns from the function it is in.
void expect_same_rows(const RowLists& a, const RowLists& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size()) << what << " request " << i;
    for (std::size_t k = 0; k < a[i].size(); ++k) {
      const CostRow &x = a[i][k], &y = b[i][k];
      EXPECT_EQ(x.to, y.to) << what << " request " << i << " row " << k;
      EXPECT_EQ(x.travel_time, y.travel_time) << what << " request " << i << " row " << k;
      EXPECT_EQ(x.rides, y.rides) << what << " request " << i << " row " << k;
      EXPECT_EQ(x.egress_stop, y.egress_stop) << what << " request " << i << " row " << k;
      EXPECT_EQ(x.transit_distance, y.transit_distance) << what << " request " << i << " row " << k;
      EXPECT_EQ(x.walk_distance, y.walk_distance) << what << " request " << i << " row " << k;
      EXPECT_TRUE(same_value(x.emissions, y.emissions)) << what << " request " << i << " row " << k;
      EXPECT_TRUE(same_value(x.fare, y.fare)) << what << " request " << i << " row " << k;
    }
  }
}

// Picks the value the product minimises under the given objective.
double objective_value(const CostRow& row, CostObjective objective) {
  return objective == CostObjective::Emissions ? row.emissions : row.fare;
}

// A random network with distances, factors and fares; origins at random with
// random transfer limits; per origin and destination the profile of a
// deadline window as the arrive-by matrices build it (one reverse run at the
// final mark, the elected entries of every mark), with wrong triples mixed in.
struct Case {
  RandomNetwork net;
  Transfers tr;
  ReversedTransfers rev;
  TripGeometry distances;
  std::vector<double> factors;
  FareTables fares;
  std::vector<Request> requests;
  // Destinations may repeat, and each position gets its own answer.
  std::vector<StopIdx> destinations;
  // Per request and per destination position, the triples the product may price.
  std::vector<ProfileLists> profiles;
  // The latest arrival that may be priced; the profile marks run past it.
  std::uint32_t ceiling = 0;

  // 18 stops and 9 patterns of 8 trips; the transfers and their reversal both come from the
  // network's footpath edges.
  explicit Case(std::uint64_t seed)
      : net(random_network(seed, RandomOptions{.stops = 18, .patterns = 9, .trips_per_pattern = 8})),
        tr(footpaths(net.stop_count, net.edges)),
        rev(ReversedTransfers::build(tr)) {
    std::mt19937_64 rng(seed * 131 + 5);
    auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    const Timetable& tt = net.timetable;
    std::vector<TripDistances> rows;
    // Each trip gets its own cumulative distances, 1 to 4000 metres per hop, and a factor that is
    // either NaN or a multiple of 10 from 0 to 200.
    for (std::uint32_t t = 0; t < tt.trip_count(); ++t) {
      std::vector<float> d;
      float at = 0.0f;
      for (std::uint32_t i = 0; i < tt.pattern_stop_count(tt.trip_pattern[TripIdx(t)]); ++i) {
        d.push_back(at);
        at += float(uni(1, 4000));
      }
      rows.push_back(TripDistances{TripIdx(t), std::move(d)});
      factors.push_back(uni(0, 12) == 0 ? kNaN : double(uni(0, 20) * 10));
    }
    distances = *TripGeometry::from_trips(tt, std::move(rows));
    fares = random_fares(rng, net.route_count, net.stop_count, seed % 2 == 0);

    const std::vector<bool> services(net.service_count, true);
    // The first mark falls between 06:00:00 and 20:59:59.
    const std::uint32_t first_mark = uni(6, 20) * 3600 + uni(0, 3599);
    // The profiles run ten marks past the ceiling, so that real journeys
    // arriving after it are listed too.
    std::vector<std::uint32_t> marks;
    // n marks a minute apart end at the ceiling: n = 3 gives marks at first, +60, ..., +720 and
    // puts the ceiling at first + 120.
    const std::uint32_t n = uni(1, 90);
    for (std::uint32_t k = 0; k < n + 10; ++k) marks.push_back(first_mark + 60 * k);
    ceiling = marks[n - 1];

    // Each stop is a destination with a chance of two in three, and the first origin is always
    // one.
    for (std::uint32_t s = 0; s < net.stop_count; ++s)
      if (uni(0, 2) != 0) destinations.push_back(StopIdx(s));
    destinations.push_back(StopIdx(net.origins.front()));
    destinations.push_back(destinations.front());  // a repeated destination is answered twice

    // Twelve requests from random origins, all departing at the first mark, with 0 to 3 transfers.
    for (int k = 0; k < 12; ++k) {
      const StopIdx origin(net.origins[uni(0, std::uint32_t(net.origins.size() - 1))]);
      requests.push_back(request({{origin, 0}}, first_mark, std::uint8_t(uni(0, 3)), services));
    }
    for (const Request& rq : requests) {
      const StopIdx origin = rq.access.front().first;
      ProfileLists lists;
      for (const StopIdx d : destinations) {
        // One reverse run per destination, with its deadline at the last mark and the destination
        // as egress, gives the origin's states; these are split into a profile per mark and merged
        // into candidate triples.
        Request back = request({}, marks.back(), rq.max_transfers, services);
        back.egress = {{d, 0}};
        reverse::ReverseState state;
        reverse::ReverseSearch{.timetable = tt, .reversed = rev, .request = back}.run(state);
        const auto entries = reverse::stop_states(state, origin);
        const std::vector<reverse::ProfileItem> items = {{0, reverse::reverse_profile_states(entries, marks)}};
        std::vector<ProfileTriple> triples;
        for (const reverse::Candidate& c : reverse::profile_union(items, marks, std::nullopt)) {
          // Genuine triples; each may be followed by a copy with an arrival one second late or one
          // ride more, which the product must not price.
          triples.push_back({c.departure, c.arrival, std::uint16_t(c.rides)});
          // Triples no forward journey reproduces.
          if (uni(0, 4) == 0) triples.push_back({c.departure, c.arrival + 1, std::uint16_t(c.rides)});
          if (uni(0, 4) == 0) triples.push_back({c.departure, c.arrival, std::uint16_t(c.rides + 1)});
        }
        // At the origin itself a (ceiling, ceiling, 0) triple stands for staying put;
        // FoldTiesCeilingBudgetAndOwnDestination shows it priced at zero.
        if (d == origin) triples.push_back({ceiling, ceiling, 0});
        lists.push_back(std::move(triples));
      }
      profiles.push_back(std::move(lists));
    }
  }

  // The product and the brute force share these inputs, including the random fare tables.
  CostInputs inputs() const { return CostInputs{factors, nullptr, &fares, &distances, false, false}; }

  // Runs the product in an arena of the given worker count, so results on different counts can be
  // compared.
  RowLists product(std::optional<std::uint32_t> budget, CostObjective objective, int threads) const {
    tbb::task_arena arena(threads);
    return arena.execute([&] {
      return arrive_by_least_cost_matrix_with_progress<std::vector<CostRow>>(
          net.timetable, tr, requests, profiles, destinations, ceiling, budget, inputs(), objective, {});
    });
  }

  // The brute force of one request: at every profile departure, latest
  // first, per destination and ride count the earliest arrival of a fresh
  // search, tested as the fold tests it and costed by a fresh fastest-row
  // search with that many rides at most.
  std::vector<CostRow> reference(std::size_t r, std::optional<std::uint32_t> budget, CostObjective objective) const {
    const Request& rq = requests[r];
    const ProfileLists& lists = profiles[r];
    // Collects every departure named by any triple of the request, sorted latest first with each
    // kept once.
    std::vector<std::uint32_t> departures;
    for (const auto& list : lists)
      for (const ProfileTriple& t : list) departures.push_back(t.departure);
    std::sort(departures.rbegin(), departures.rend());
    departures.erase(std::unique(departures.begin(), departures.end()), departures.end());
    // Round i holds arrivals with i rides, up to max_transfers + 1 rides, so there are two more
    // rounds than transfers.
    const std::size_t rounds = std::size_t(rq.max_transfers) + 2;
    // cells[j][i] is the earliest arrival at destination j with at most i rides from any departure
    // handled so far, that is from any later departure.
    std::vector<std::vector<std::uint32_t>> cells(destinations.size(), std::vector<std::uint32_t>(rounds, INF));
    std::vector<std::optional<CostRow>> kept(destinations.size());
    for (const std::uint32_t g : departures) {
      Request at = rq;
      at.departure = g;
      // Gives the arrival per round and per stop for this one departure.
      const auto arrivals = round_reference(net.timetable, tr, at, rounds);
      for (std::size_t j = 0; j < destinations.size(); ++j) {
        const StopIdx d = destinations[j];
        for (std::size_t i = 0; i < rounds; ++i) {
          const std::uint32_t v = arrivals[i][d.value];
          // An arrival counts only if it beats every later departure that uses no more rides: if
          // the 08:30 departure reaches 09:00, an 08:20 departure reaching 09:00 is dominated.
          if (!(v < cells[j][i])) continue;
          // The cell is updated before the budget and ceiling tests, so a journey that is too long
          // or too late still dominates earlier departures.
          for (std::size_t k = i; k < rounds; ++k) cells[j][k] = std::min(cells[j][k], v);
          if (budget && v - g > *budget) continue;
          if (v > ceiling) continue;
          const ProfileTriple wanted{g, v, std::uint16_t(i)};
          // Only a triple named by the profile is priced, so the wrong triples never match a
          // journey.
          if (std::find(lists[j].begin(), lists[j].end(), wanted) == lists[j].end()) continue;
          Request fresh = at;
          // i rides allow i - 1 transfers; round 0, which has no rides, also runs with 0
          // transfers.
          fresh.max_transfers = std::uint8_t(i == 0 ? 0 : i - 1);
          const std::vector<StopIdx> one = {d};
          // A fresh least-cost matrix for this single departure and destination must return one
          // row, with exactly this travel time and ride count.
          auto rows =
              cost_matrix_with_progress<std::vector<CostRow>>(net.timetable, tr, {&fresh, 1}, one, inputs(), {});
          EXPECT_EQ(rows[0].size(), 1u);
          if (rows[0].size() != 1) continue;
          CostRow row = std::move(rows[0][0]);
          EXPECT_EQ(row.travel_time, v - g);
          EXPECT_EQ(row.rides, i);
          const double value = objective_value(row, objective);
          // NaN costs never win.
          if (std::isnan(value)) continue;
          // The lower objective wins and a tie goes to the shorter travel time; on a full tie the
          // row kept first stays, and it comes from the later departure.
          if (!kept[j] || value < objective_value(*kept[j], objective) ||
              (value == objective_value(*kept[j], objective) && row.travel_time < kept[j]->travel_time))
            kept[j] = std::move(row);
        }
      }
    }
    // At most one row per destination position, in destination order, so a repeated destination
    // gets its row twice.
    std::vector<CostRow> out;
    for (auto& row : kept)
      if (row) out.push_back(std::move(*row));
    return out;
  }
};

// 24 seeds, both objectives, and both no budget and a budget of 1800 s, all on four workers.
TEST(ArriveByCostProducts, RowsMatchTheBruteForce) {
  std::size_t priced = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    const Case c(seed);
    for (const CostObjective objective : {CostObjective::Emissions, CostObjective::Fare})
      for (const std::optional<std::uint32_t> budget : {std::optional<std::uint32_t>{}, std::optional(1800u)}) {
        const std::string what = "seed " + std::to_string(seed) + " objective " + std::to_string(int(objective)) +
                                 " budget " + std::to_string(budget.value_or(0));
        const RowLists rows = c.product(budget, objective, 4);
        RowLists expected;
        for (std::size_t r = 0; r < c.requests.size(); ++r) expected.push_back(c.reference(r, budget, objective));
        expect_same_rows(rows, expected, what);
        for (const auto& list : rows) priced += list.size();
      }
  }
  EXPECT_GT(priced, 200u);  // the cases price something
}

// One worker and eight workers must give identical rows.
TEST(ArriveByCostProducts, RowsDoNotDependOnTheWorkerCount) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const Case c(seed);
    expect_same_rows(c.product(std::nullopt, CostObjective::Emissions, 1),
                     c.product(std::nullopt, CostObjective::Emissions, 8), "seed " + std::to_string(seed));
  }
}

// Toward a point reached from one stop at no walk the rows are the stop
// product's with a ride, the point's position in "to" (away from the origin).
TEST(ArriveByCostProducts, PointsReachedAtAStopPriceItsJourneysWithARide) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const Case c(seed);
    std::vector<std::vector<EgressEntry>> egress;
    // Every destination becomes a point reached from its stop with no walk, and every request
    // starts at its origin at 0 metres.
    for (const StopIdx d : c.destinations) egress.push_back({EgressEntry{d, 0, 0.0}});
    std::vector<AccessMetres> access;
    for (const Request& rq : c.requests) access.push_back(AccessMetres{{rq.access.front().first, 0.0}});
    RowLists points = arrive_by_least_cost_matrix_to_points_with_progress<std::vector<CostRow>>(
        c.net.timetable, c.tr, c.requests, access, egress, c.profiles, c.ceiling, std::nullopt, c.inputs(),
        CostObjective::Emissions, {});
    RowLists stops = c.product(std::nullopt, CostObjective::Emissions, 4);
    // The stop rows are rewritten into the shape of point rows before the two are compared.
    for (std::size_t r = 0; r < stops.size(); ++r) {
      // Rows come in destination order: the k-th row belongs to the next
      // destination position holding its stop.
      // At the origin itself the stop product's arrival without a ride blocks
      // later rounds; toward points no such arrival counts.
      const std::uint32_t origin = c.requests[r].access.front().first.value;
      // Point rows at the origin's own stop are dropped.
      std::erase_if(points[r], [&](const CostRow& row) { return c.destinations[row.to].value == origin; });
      std::vector<CostRow> riding;
      std::size_t k = 0;
      // Stop rows are matched in order to destination positions. Rows without a ride, or at the
      // origin, are skipped; each remaining row gets its position in to and its stop as
      // egress_stop.
      for (std::size_t j = 0; j < c.destinations.size() && k < stops[r].size(); ++j) {
        if (stops[r][k].to != c.destinations[j].value) continue;
        CostRow row = std::move(stops[r][k++]);
        if (row.rides == 0 || row.to == origin) continue;
        row.egress_stop = row.to;
        row.to = std::uint32_t(j);
        riding.push_back(std::move(row));
      }
      // Every stop row must have found its position.
      EXPECT_EQ(k, stops[r].size());
      stops[r] = std::move(riding);
    }
    expect_same_rows(points, stops, "seed " + std::to_string(seed));
  }
}

// Route 0: A 08:00 -> B 08:10 (100 g/pkm), route 1: A 08:05 -> B 08:15,
// route 2: A 08:12 -> B 08:27, route 3: A 08:20 -> B 08:30 (10 g/pkm); 1000 m
// each.
struct FourTrips {
  Timetable tt = build(2, {{{0, 1}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
                           {{0, 1}, 1, {{at({hms(8, 5), hms(8, 15)})}}},
                           {{0, 1}, 2, {{at({hms(8, 12), hms(8, 27)})}}},
                           {{0, 1}, 3, {{at({hms(8, 20), hms(8, 30)})}}}});
  // There are no footpaths: A and B are joined only by the four rides.
  Transfers tr = footpaths(2, {});
  TripGeometry distances = *TripGeometry::from_trips(
      tt, {TripDistances{TripIdx(0), {0.0f, 1000.0f}}, TripDistances{TripIdx(1), {0.0f, 1000.0f}},
           TripDistances{TripIdx(2), {0.0f, 1000.0f}}, TripDistances{TripIdx(3), {0.0f, 1000.0f}}});
  std::vector<double> factors = {10.0, 10.0, 10.0, 10.0};
  std::vector<Request> requests = {request({{StopIdx(0), 0}}, hms(8, 0))};
  // B first, then A, which is the origin itself.
  std::vector<StopIdx> destinations = {StopIdx(1), StopIdx(0)};

  // The route-0 trip is set to 100 g/pkm and the others stay at 10, so over 1000 m a ride costs
  // 100 g against 10 g.
  FourTrips() { factors[trip_with_source(tt, 0).value] = 100.0; }
  std::vector<CostRow> rows(ProfileLists lists, std::uint32_t ceiling, std::optional<std::uint32_t> budget = {},
                            CostObjective objective = CostObjective::Emissions) const {
    // There are no fare tables, so every fare is NaN.
    const CostInputs inputs{factors, nullptr, nullptr, &distances, false, false};
    const std::vector<ProfileLists> profiles = {std::move(lists)};
    return arrive_by_least_cost_matrix_with_progress<std::vector<CostRow>>(tt, tr, requests, profiles, destinations,
                                                                           ceiling, budget, inputs, objective, {})[0];
  }
};

TEST(ArriveByCostProducts, FoldTiesCeilingBudgetAndOwnDestination) {
  const FourTrips f;
  const std::uint32_t t800 = hms(8, 0), t805 = hms(8, 5), t810 = hms(8, 10), t812 = hms(8, 12), t815 = hms(8, 15),
                      t820 = hms(8, 20), t827 = hms(8, 27), t830 = hms(8, 30);
  struct Expect {
    const char* what;
    std::vector<ProfileTriple> to_b;
    std::uint32_t ceiling;
    std::optional<std::uint32_t> budget;
    std::optional<std::uint32_t> travel_time;  // of B's row; none: no row
    double emissions = 0.0;
  };
  // Worked: the 08:00 ride costs 100 g, so the 08:12 ride at 10 g wins despite taking 900 s.
  // Between 08:12 (900 s) and 08:05 (600 s), both at 10 g, the 600 s ride wins. A ceiling of
  // 08:29:59 shuts out the 08:30 arrival. A budget of 600 s admits the 600 s ride, and 599 s does
  // not.
  const std::vector<Expect> cases = {
      {"lower emissions win over a faster ride", {{t800, t810, 1}, {t812, t827, 1}}, t830, {}, 900, 10.0},
      {"equal emissions: the shorter travel time", {{t812, t827, 1}, {t805, t815, 1}}, t830, {}, 600, 10.0},
      {"the later departure's shorter ride keeps the cell", {{t820, t830, 1}, {t812, t827, 1}}, t830, {}, 600, 10.0},
      {"past the ceiling never prices", {{t820, t830, 1}}, t830 - 1, {}, {}},
      {"another arrival does not price", {{t805, t815 + 1, 1}}, t830, {}, {}},
      {"another ride count does not price", {{t805, t815, 2}}, t830, {}, {}},
      {"a budget of exactly the travel time admits", {{t805, t815, 1}}, t830, 600, 600, 10.0},
      {"a budget one second short does not", {{t805, t815, 1}}, t830, 599, {}},
      {"no triples, no row", {}, t830, {}, {}},
  };
  for (const Expect& e : cases) {
    const std::vector<CostRow> rows = f.rows({e.to_b, {}}, e.ceiling, e.budget);
    // No expected travel time means B must get no row at all.
    if (!e.travel_time) {
      EXPECT_TRUE(rows.empty()) << e.what;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << e.what;
    EXPECT_EQ(rows[0].to, 1u) << e.what;
    EXPECT_EQ(rows[0].travel_time, *e.travel_time) << e.what;
    EXPECT_EQ(rows[0].emissions, e.emissions) << e.what;
  }
  // The own destination answers at zero from its (F, F, 0) triple, with or without rides to B.
  const std::vector<CostRow> own = f.rows({{}, {{t830, t830, 0}}}, t830);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].to, 0u);
  EXPECT_EQ(own[0].travel_time, 0u);
  EXPECT_EQ(own[0].rides, 0u);
  EXPECT_EQ(own[0].emissions, 0.0);
  // Without fare tables the fare is NaN even at zero travel time.
  EXPECT_TRUE(std::isnan(own[0].fare));
  // Without fare tables every fare is NaN: no row under the fare objective.
  EXPECT_TRUE(f.rows({{{t805, t815, 1}}, {}}, t830, std::nullopt, CostObjective::Fare).empty());
}

}  // namespace
