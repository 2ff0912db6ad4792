// The exhaustive Pareto oracle: its bag rule, hand-made journeys whose Pareto
// sets are known (among them stops where riders may not board or alight), and
// random timetables, with and without such stops, against a plain enumeration
// of every journey.
#include "pelmor_core/routers/mc/oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <tuple>

#include "pelmor_core/invariant.hpp"
#include "test_timetables.hpp"

namespace pelmor_core::routers::mc::oracle {
// Declared in the oracle's namespace so gtest finds it by argument-dependent lookup, and a failed
// comparison of ParetoPoint vectors prints each point as (arrival, grams, rides) rather than raw
// bytes.
void PrintTo(const ParetoPoint& p, std::ostream* os) {
  *os << "(" << p.arrival << ", " << p.grams << " g, " << p.rides << " rides)";
}
}  // namespace pelmor_core::routers::mc::oracle

namespace {

using namespace pelmor_test;
using pelmor_core::InvariantError;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::routers::mc::oracle::Bag;
using pelmor_core::routers::mc::oracle::Label;
using pelmor_core::routers::mc::oracle::pareto_oracle;
using pelmor_core::routers::mc::oracle::ParetoPoint;
using pelmor_core::routers::router::StopOffset;
using pelmor_core::routers::tbtr::view::DayView;
using pelmor_core::timetable::NO_ALIGHTING;
using pelmor_core::timetable::NO_BOARDING;

// A missing factor, and make_net's prefill: any trip slot the loop does not set stays non-finite,
// so the oracle and enumerate_journeys skip that trip.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The other non-finite factor. It is rejected by the same std::isfinite check as NaN.
constexpr double INFINITE = std::numeric_limits<double>::infinity();

// A timetable with its trip distances and factors, both given per trip in
// the order the trips were added (the trip's source number).
struct Net {
  // Built by build() from the pattern specs, so trips are numbered by TripIdx and not in the order
  // the specs list them.
  Timetable timetable;
  Transfers walks;
  // Holds the cumulative metres of each trip; grams for a ride are the metres between boarding and
  // alighting times the trip's factor.
  TripGeometry distances;
  // Indexed by TripIdx value, so a caller's per-source list must be reordered through trip_source
  // before it lands here.
  std::vector<double> factors;  // by TripIdx
};

// distances_by_source and factors_by_source must each have one entry per trip in the order the
// trips were added; each trip_source value indexes both.
Net make_net(std::uint32_t stops, const std::vector<PatternSpec>& patterns, const std::vector<Edge>& edges,
             const std::vector<std::vector<float>>& distances_by_source, const std::vector<double>& factors_by_source) {
  Net n;
  n.timetable = build(stops, patterns);
  n.walks = footpaths(stops, edges);
  std::vector<TripDistances> rows;
  // Sized to trip_count so indexing by TripIdx value never runs past the end.
  n.factors.assign(n.timetable.trip_count(), NaN);
  for (const TripIdx t : n.timetable.trips()) {
    // Maps the built trip back to its add order, because the two orders need not match, and the
    // rows and factors are given in add order.
    const std::uint32_t source = n.timetable.trip_source[t];
    rows.push_back(TripDistances{t, distances_by_source[source]});
    n.factors[t.value] = factors_by_source[source];
  }
  auto g = TripGeometry::from_trips(n.timetable, std::move(rows));
  // If the geometry cannot be built from these rows, the test is marked failed here.
  EXPECT_TRUE(g.has_value());
  n.distances = std::move(*g);
  return n;
}

// Runs the oracle on one query. The day view combines the date's service mask with the previous
// day's, so trips that also ran the day before can be ridden after midnight on the date's clock.
std::vector<ParetoPoint> run(const Net& n, const std::vector<bool>& date, const std::vector<bool>& previous,
                             std::uint32_t departure, const std::vector<StopOffset>& access,
                             const std::vector<StopOffset>& egress, std::uint8_t limit) {
  const DayView view = DayView::for_date(n.timetable, date, previous);
  return pareto_oracle(view, n.timetable, n.walks, n.distances, n.factors, departure, access, egress, limit);
}

// Labels are (time, grams). In the dominating case, {100, 4.0} removes {100, 5.0} and {110, 4.0},
// each no earlier and no cleaner. It keeps {90, 9.0}, which is earlier, and {120, 1.0}, which is
// cleaner. The new label goes at the end.
TEST(OracleBag, InsertionKeepsOnlyUndominatedLabelsInOrder) {
  struct Case {
    const char* name;
    std::vector<Label> before;
    Label inserted;
    bool accepted;
    std::vector<Label> after;
  };
  const std::vector<Case> cases = {
      {"into an empty bag", {}, {100, 5.0}, true, {{100, 5.0}}},
      {"an exact duplicate is refused", {{100, 5.0}}, {100, 5.0}, false, {{100, 5.0}}},
      {"later and dirtier is refused", {{100, 5.0}}, {120, 6.0}, false, {{100, 5.0}}},
      {"same time, dirtier is refused", {{100, 5.0}}, {100, 5.5}, false, {{100, 5.0}}},
      {"later but cleaner joins at the end", {{100, 5.0}}, {120, 4.0}, true, {{100, 5.0}, {120, 4.0}}},
      {"a dominating label removes what it beats, the rest keep their order",
       {{90, 9.0}, {100, 5.0}, {110, 4.0}, {120, 1.0}},
       {100, 4.0},
       true,
       {{90, 9.0}, {120, 1.0}, {100, 4.0}}},
      {"same grams, earlier replaces", {{100, 5.0}}, {99, 5.0}, true, {{99, 5.0}}},
  };
  for (const Case& c : cases) {
    // Each case starts from a bag already holding `before`, so every case is independent of the
    // others.
    Bag bag{c.before};
    // insert reports whether the label was kept, and the entries must then match `after` exactly,
    // order included.
    EXPECT_EQ(bag.insert(c.inserted), c.accepted) << c.name;
    EXPECT_EQ(bag.entries, c.after) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Hand-made journeys.  Stops: 0 origin, 1 X, 2 destination, 3 Y.  Every hop
// of every trip is one kilometre, so a ride's grams are hops x factor.

std::vector<float> kilometre_hops(std::size_t stops) {
  // Cumulative metres 0, 1000, 2000, …, one per stop. A ride over k hops covers k km; for example
  // O→X→D at factor 10 gives 20 g.
  std::vector<float> d;
  for (std::size_t i = 0; i < stops; ++i) d.push_back(float(i) * 1000.0f);
  return d;
}

// Stops are numbered as in the section comment; every trip gets kilometre hops, so grams follow
// from factors and hop counts alone.
struct HandCase {
  const char* name;
  std::vector<PatternSpec> patterns;
  std::vector<double> factors;  // per trip, in the order added
  std::vector<Edge> walks;
  std::vector<StopOffset> access;
  std::vector<StopOffset> egress;
  std::uint32_t departure;
  // The transfer limit. The oracle allows limit + 1 rides, so 0 allows only single rides.
  std::uint8_t limit;
  std::vector<ParetoPoint> expected;
  // By default, service 0 runs on the date and no service ran the day before.
  std::vector<bool> date = {true};
  std::vector<bool> previous = {};
};

constexpr std::uint32_t O = 0, X = 1, D = 2, Y = 3;
// Both flags together: riders may neither board nor alight at that position.
constexpr std::uint8_t NO_BOTH = NO_BOARDING | NO_ALIGHTING;
// Zero-second access at the origin and egress at the destination, so a point's arrival is the last
// alighting time.
const StopOffset AT_O{StopIdx(O), 0}, AT_D{StopIdx(D), 0};

Edge walk(std::uint32_t from, std::uint32_t to, std::uint32_t seconds) {
  // The double field gets the same number of seconds as the integer one.
  return Edge{StopIdx(from), StopIdx(to), seconds, double(seconds)};
}

TEST(Oracle, HandMadeParetoSets) {
  // In the first case, the three O→D trips arrive 08:10, 08:30 and 08:40 with 100, 10 and 50 g.
  // (08:40, 50) loses to (08:30, 10). In the access case, 600 s from 07:55 reaches O at 08:05,
  // after the 08:00 trip, so the 08:20 trip arrives 08:30, plus 90 s egress gives 08:31:30. In the
  // rounding case, 2.4e-6 and 1.6e-6 both round to 2e-6; the earlier trip then dominates.
  const std::vector<HandCase> cases = {
      {"faster dirtier and slower cleaner both stay; slower and dirtier goes",
       {{{O, D}, 0, {{at({hms(8, 0), hms(8, 10)})}, {at({hms(8, 5), hms(8, 30)})}, {at({hms(8, 6), hms(8, 40)})}}}},
       {100.0, 10.0, 50.0}, {}, {AT_O}, {AT_D}, hms(7, 55), 7,
       {{hms(8, 10), 100.0, 1}, {hms(8, 30), 10.0, 1}}},
      {"an overtaking trip of the same pattern wins",
       {{{O, D}, 0, {{at({hms(8, 0), hms(9, 0)})}, {at({hms(8, 5), hms(8, 30)})}}}},
       {20.0, 20.0}, {}, {AT_O}, {AT_D}, hms(7, 55), 7, {{hms(8, 30), 20.0, 1}}},
      {"the access walk delays the first boarding",
       {{{O, D}, 0, {{at({hms(8, 0), hms(8, 10)})}, {at({hms(8, 20), hms(8, 30)})}}}},
       {10.0, 10.0}, {}, {{StopIdx(O), 600}}, {{StopIdx(D), 90}}, hms(7, 55), 7,
       {{hms(8, 31, 30), 10.0, 1}}},
      {"a destination reached only on foot gives nothing",
       {{{X, D}, 0, {{at({hms(8, 10), hms(8, 20)})}}}},
       {10.0}, {walk(O, X, 60), walk(O, D, 60)}, {AT_O}, {AT_D}, hms(8, 0), 7, {}},
      {"a footpath may follow the last ride",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}}},
       {20.0}, {walk(X, D, 120)}, {AT_O}, {AT_D}, hms(8, 0), 7, {{hms(8, 12), 20.0, 1}}},
      {"only one footpath follows a ride",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}}},
       {20.0}, {walk(X, Y, 60), walk(Y, D, 60)}, {AT_O}, {AT_D}, hms(8, 0), 7, {}},
      {"a walked label boards in the next round",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}}, {{Y, D}, 0, {{at({hms(8, 15), hms(8, 25)})}}}},
       {20.0, 30.0}, {walk(X, Y, 60)}, {AT_O}, {AT_D}, hms(8, 0), 7, {{hms(8, 25), 50.0, 2}}},
      {"a journey back to the origin is no point",
       {{{O, X, O}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}}},
       {20.0}, {}, {AT_O}, {AT_O}, hms(8, 0), 7, {}},
      {"a trip without a finite factor is never ridden",
       {{{O, D}, 0, {{at({hms(8, 0), hms(8, 10)})}, {at({hms(8, 1), hms(8, 11)})}}}},
       {NaN, INFINITE}, {}, {AT_O}, {AT_D}, hms(8, 0), 7, {}},
      {"a factor of zero rides for nothing",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}}},
       {0.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 7, {{hms(8, 20), 0.0, 1}}},
      {"with no transfers only single rides count",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
        {{X, D}, 0, {{at({hms(8, 15), hms(8, 25)})}}},
        {{O, D}, 0, {{at({hms(8, 0), hms(9, 0)})}}}},
       {10.0, 10.0, 50.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 0, {{hms(9, 0), 50.0, 1}}},
      {"one transfer finds the change that beats the direct ride",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
        {{X, D}, 0, {{at({hms(8, 15), hms(8, 25)})}}},
        {{O, D}, 0, {{at({hms(8, 0), hms(9, 0)})}}}},
       {10.0, 10.0, 50.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 1, {{hms(8, 25), 20.0, 2}}},
      {"the largest transfer limit runs every round",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
        {{X, D}, 0, {{at({hms(8, 15), hms(8, 25)})}}},
        {{O, D}, 0, {{at({hms(8, 0), hms(9, 0)})}}}},
       {10.0, 10.0, 50.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 255, {{hms(8, 25), 20.0, 2}}},
      {"a departure equal to the arrival is boardable",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}}, {{X, D}, 0, {{at({hms(8, 10), hms(8, 25)})}}}},
       {10.0, 10.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 1, {{hms(8, 25), 20.0, 2}}},
      {"the same point with more rides keeps the fewer",
       {{{O, D}, 0, {{at({hms(8, 0), hms(8, 30)})}}},
        {{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}},
        {{X, D}, 0, {{at({hms(8, 12), hms(8, 30)})}}}},
       {20.0, 10.0, 10.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 7, {{hms(8, 30), 20.0, 1}}},
      {"grams are rounded to the microgram before they are compared",
       {{{O, D}, 0, {{at({hms(8, 0), hms(8, 10)})}, {at({hms(8, 5), hms(8, 20)})}}}},
       {2.4e-6, 1.6e-6}, {}, {AT_O}, {AT_D}, hms(8, 0), 7, {{hms(8, 10), 2e-6, 1}}},
      {"a previous-day trip is not boarded where it left before midnight",
       {{{O, X, D}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 30)})}}}},
       {10.0}, {}, {AT_O}, {AT_D}, 0, 7, {}, {false}, {true}},
      {"a previous-day trip is boarded after midnight on the date's clock",
       {{{O, X, D}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 30)})}}}},
       {10.0}, {}, {{StopIdx(X), 0}}, {AT_D}, hms(0, 5), 7, {{hms(0, 30), 10.0, 1}}, {false}, {true}},
      {"a trip that ran on both days is ridden on each",
       {{{O, D}, 0, {{at({hms(24, 10), hms(24, 40)})}}}},
       {10.0}, {}, {AT_O}, {AT_D}, hms(0, 0), 7, {{hms(0, 40), 10.0, 1}}, {true}, {true}},
      // O -> X -> D at 08:00, 08:10, 08:20 with X restricted (and X -> Y at 08:15).
      {"a trip is not boarded where riders may not board",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}, {0, NO_BOARDING, 0}}},
       {10.0}, {}, {{StopIdx(X), 0}}, {AT_D}, hms(8, 0), 7, {}},
      {"but rides on through such a stop",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}, {0, NO_BOARDING, 0}}},
       {10.0}, {}, {AT_O}, {AT_D}, hms(8, 0), 7, {{hms(8, 20), 20.0, 1}}},
      {"a stop without drop-off is no arrival; the next stop is reached",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}, {0, NO_ALIGHTING, 0}}},
       {10.0}, {}, {AT_O}, {{StopIdx(X), 0}, AT_D}, hms(8, 0), 7, {{hms(8, 20), 20.0, 1}}},
      {"nor does a change or a walk start there",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}, {0, NO_ALIGHTING, 0}},
        {{X, Y}, 0, {{at({hms(8, 15), hms(8, 25)})}}}},
       {10.0, 10.0}, {walk(X, Y, 1200)}, {AT_O}, {{StopIdx(Y), 0}}, hms(8, 0), 7, {}},
      {"where drop-off is allowed the change and the walk both reach Y",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}},
        {{X, Y}, 0, {{at({hms(8, 15), hms(8, 25)})}}}},
       {10.0, 10.0}, {walk(X, Y, 1200)}, {AT_O}, {{StopIdx(Y), 0}}, hms(8, 0), 7,
       {{hms(8, 25), 20.0, 2}, {hms(8, 30), 10.0, 1}}},
      {"a stop with neither is ridden through from both sides",
       {{{O, X, D}, 0, {{at({hms(8, 0), hms(8, 10), hms(8, 20)})}}, {0, NO_BOTH, 0}}},
       {10.0}, {}, {AT_O, {StopIdx(X), 0}}, {{StopIdx(X), 0}, AT_D}, hms(8, 0), 7, {{hms(8, 20), 20.0, 1}}},
      {"a restricted first or last position rides nowhere",
       {{{O, X}, 0, {{at({hms(8, 0), hms(8, 10)})}}, {NO_BOARDING, 0}},
        {{O, D}, 0, {{at({hms(8, 0), hms(8, 10)})}}, {0, NO_ALIGHTING}}},
       {10.0, 10.0}, {}, {AT_O}, {{StopIdx(X), 0}, AT_D}, hms(8, 0), 7, {}},
      {"a previous-day trip is not boarded after midnight where riders may not board",
       {{{O, X, D}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 30)})}}, {0, NO_BOARDING, 0}}},
       {10.0}, {}, {{StopIdx(X), 0}}, {AT_D}, hms(0, 5), 7, {}, {false}, {true}},
      {"nor left where riders may not alight: it reaches the next stop",
       {{{O, X, D, Y}, 0, {{at({hms(23, 50), hms(24, 10), hms(24, 30), hms(24, 40)})}}, {0, 0, NO_ALIGHTING, 0}}},
       {10.0}, {}, {{StopIdx(X), 0}}, {AT_D, {StopIdx(Y), 0}}, hms(0, 5), 7, {{hms(0, 40), 20.0, 1}}, {false},
       {true}},
  };
  for (const HandCase& c : cases) {
    // One distance row per trip, pushed in add order so it lines up with the case's factors.
    std::vector<std::vector<float>> distances;
    for (const PatternSpec& p : c.patterns)
      for (std::size_t t = 0; t < p.trips.size(); ++t) distances.push_back(kilometre_hops(p.stops.size()));
    // Four stops cover O, X, D and Y even when a case uses fewer.
    const Net n = make_net(4, c.patterns, c.walks, distances, c.factors);
    EXPECT_EQ(run(n, c.date, c.previous, c.departure, c.access, c.egress, c.limit), c.expected) << c.name;
  }
}

// Each call breaks exactly one precondition and must throw InvariantError rather than return a
// result.
TEST(Oracle, BrokenPreconditionsStopTheCall) {
  const std::vector<PatternSpec> patterns = {{{O, D}, 0, {{at({hms(8, 0), hms(8, 10)})}}}};
  Net n = make_net(4, patterns, {}, {kilometre_hops(2)}, {10.0});
  // Fewer factors than trips.
  n.factors.clear();
  EXPECT_THROW(run(n, {true}, {}, hms(8, 0), {AT_O}, {AT_D}, 7), InvariantError);
  // Factors are restored so that only the out-of-range access stop (9 of 4 stops) can trigger the
  // second throw.
  n.factors = {10.0};
  EXPECT_THROW(run(n, {true}, {}, hms(8, 0), {{StopIdx(9), 0}}, {AT_D}, 7), InvariantError);
}

// ---------------------------------------------------------------------------
// Random timetables against every journey enumerated.

double microgram(double g) { return std::round(g * 1e6) / 1e6; }

// One way to ride a trip. The shift is 0 for a service running on the date and 86400 for one that
// ran the day before; the shift is subtracted to move the trip's times onto the date's clock.
struct Run {
  TripIdx trip;
  std::uint32_t shift;
};

// Every journey of at most limit + 1 rides: the first ride boards at an
// access stop, rides board and end only where their pattern allows it, each
// ride may be followed by one footpath, grams are summed
// ride by ride; then the points no other point dominates, each with the
// fewest rides that reach it.
std::vector<ParetoPoint> enumerate_journeys(const Net& n, const std::vector<bool>& date,
                                            const std::vector<bool>& previous, std::uint32_t departure,
                                            const std::vector<StopOffset>& access,
                                            const std::vector<StopOffset>& egress, std::uint8_t limit) {
  const Timetable& tt = n.timetable;
  std::vector<Run> runs;
  // A trip whose service ran on both days yields two runs and can be ridden on each.
  for (const TripIdx t : tt.trips()) {
    const std::uint32_t service = tt.trip_tag[t].value;
    if (masked(date, service)) runs.push_back({t, 0});
    if (masked(previous, service)) runs.push_back({t, 86400});
  }
  // Adds offsets with saturation at INF, so huge access, egress or walk seconds cannot wrap
  // around.
  auto add = [](std::uint32_t a, std::uint32_t b) { return std::uint32_t(std::min<std::uint64_t>(std::uint64_t(a) + b, INF)); };

  std::vector<ParetoPoint> found;
  // States already expanded. Grams are microgram-rounded before they reach here, so equal sums
  // reached by different paths compare equal and are expanded once.
  std::set<std::tuple<std::uint32_t, std::uint32_t, double, std::uint32_t>> seen;  // boarding states
  // Widened before adding, so limit 255 gives 256 rides rather than wrapping to 0.
  const std::uint32_t max_rides = std::uint32_t(limit) + 1;

  std::function<void(std::uint32_t, std::uint32_t, double, std::uint32_t)> board;
  // Records a point at every egress stop, then boards again from the same state. Arrive calls
  // board but never walks, which is what limits each ride to one footpath.
  auto arrive = [&](std::uint32_t stop, std::uint32_t at, double grams, std::uint32_t rides) {
    for (const auto& [e, x] : egress)
      if (e.value == stop) found.push_back({add(at, x), microgram(grams), rides});
    board(stop, at, grams, rides);
  };
  // Stops once the ride budget is spent or the state was seen. Otherwise it tries every run, every
  // non-final position at this stop, and every later position to alight at.
  board = [&](std::uint32_t stop, std::uint32_t at, double grams, std::uint32_t rides) {
    if (rides == max_rides || !seen.insert({stop, at, grams, rides}).second) return;
    for (const Run& r : runs) {
      const double f = n.factors[r.trip.value];
      if (!std::isfinite(f)) continue;
      const auto stops = tt.stops_of(tt.trip_pattern[r.trip]);
      const auto times = tt.trip_stop_times(r.trip);
      const auto metres = n.distances.distances_of(r.trip);
      const PatternIdx pattern = tt.trip_pattern[r.trip];
      for (std::uint32_t p = 0; p + 1 < stops.size(); ++p) {
        // For a previous-day run, a position that departed before midnight (departure below 86400)
        // is skipped; this also keeps the subtraction from underflowing. For example, 23:50 is
        // skipped, while 24:10 becomes 00:10. A departure equal to `at` is boardable.
        if (stops[p].value != stop || times[p].departure < r.shift || at > times[p].departure - r.shift) continue;
        if (!tt.may_board(pattern, p)) continue;
        for (std::uint32_t m = p + 1; m < stops.size(); ++m) {
          // A position closed to alighting is skipped but the loop goes on, so the ride continues
          // through it to later stops.
          if (!tt.may_alight(pattern, m)) continue;
          // Grams are rounded after each ride. For example, with metres 0 and 2000 at factor 10
          // and 0 g before, this gives 20 g.
          const double g = microgram(double(metres[m] - metres[p]) / 1000.0 * f + grams);
          const std::uint32_t a = times[m].arrival - r.shift;
          arrive(stops[m].value, a, g, rides + 1);
          // Walks leave only from where the ride alighted, and each one lands through arrive with
          // the same ride count.
          for (const auto& w : n.walks.from_stop(stops[m])) arrive(w.to.value, add(a, w.seconds), g, rides + 1);
        }
      }
    }
  };
  // Each access stop starts with zero grams and zero rides, at the departure plus its walk; no
  // point is recorded before a first ride.
  for (const auto& [s, x] : access) board(s.value, add(departure, x), 0.0, 0);

  std::vector<ParetoPoint> pareto;
  for (const ParetoPoint& p : found) {
    bool beaten = false;
    for (const ParetoPoint& q : found)
      beaten |= q.arrival <= p.arrival && q.grams <= p.grams &&
                (q.arrival < p.arrival || q.grams < p.grams || q.rides < p.rides);
    // Survivors tied on arrival, grams and rides do not beat each other, so only the first of them
    // is listed.
    const bool listed = std::any_of(pareto.begin(), pareto.end(), [&](const ParetoPoint& q) {
      return q.arrival == p.arrival && q.grams == p.grams;
    });
    if (!beaten && !listed) pareto.push_back(p);
  }
  // Sorted by arrival, then grams, so the result can be compared element by element with the
  // oracle's vector.
  std::sort(pareto.begin(), pareto.end(), [](const ParetoPoint& a, const ParetoPoint& b) {
    return std::tie(a.arrival, a.grams) < std::tie(b.arrival, b.grams);
  });
  return pareto;
}

struct RandomCase {
  Net net;
  std::vector<bool> date, previous;
  std::vector<std::uint32_t> origins;  // stops without footpaths leaving them
  // The number of stops in the net, used to draw egress stops.
  std::uint32_t stops = 0;
};

// Trips run at whole minutes (equal times are common) from the evening before
// to past midnight; trips of a pattern may overtake one another; factors are
// zero, whole, fractional, missing (NaN) or infinite; footpaths either never
// chain or are closed under chaining, and the stops journeys start at have
// none leaving them.  (The oracle walks once after a ride; on such footpath
// sets that finds every journey a longer walk would.)  With `restricted` > 0
// that percent of the pattern positions forbid boarding, alighting or both.
RandomCase random_case(std::uint64_t seed, int restricted) {
  // Everything is drawn from the seed, so a failing seed reproduces its timetable exactly.
  std::mt19937_64 rng(seed);
  auto uni = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  RandomCase c;
  c.stops = uni(4, 8);
  const std::uint32_t services = 3;
  std::vector<PatternSpec> patterns;
  std::vector<std::vector<float>> distances;
  std::vector<double> factors;
  const std::uint32_t pattern_count = uni(2, 6);
  for (std::uint32_t p = 0; p < pattern_count; ++p) {
    PatternSpec spec;
    const std::uint32_t len = uni(2, std::min<std::uint32_t>(5, c.stops));
    while (spec.stops.size() < len) {
      const std::uint32_t s = uni(0, c.stops - 1);
      // Only back-to-back repeats are refused, so a pattern may revisit a stop later.
      if (spec.stops.empty() || spec.stops.back() != s) spec.stops.push_back(s);
    }
    if (restricted > 0) spec.restrictions = random_restrictions(rng, len, restricted);
    const std::uint32_t trips = uni(1, 4);
    for (std::uint32_t t = 0; t < trips; ++t) {
      TripSpec trip;
      trip.service = uni(0, services - 1);
      // The first stop is drawn between 20:00 and 27:00 in whole minutes, so many trips cross
      // midnight.
      std::uint32_t clock = uni(20 * 60, 27 * 60) * 60;
      std::vector<float> metres;
      float along = 0.0f;
      for (std::uint32_t i = 0; i < len; ++i) {
        // Hops take 1 to 20 minutes. One stop in four dwells 60 s, so arrival and departure differ
        // there.
        if (i > 0) clock += uni(1, 20) * 60;
        const std::uint32_t arrival = clock;
        clock += uni(0, 3) == 0 ? 60 : 0;
        trip.times.push_back(StopTime{arrival, clock});
        // One hop in five adds no metres, so a ride of positive factor can still cost zero grams;
        // other hops add up to just over 3000 m.
        if (i > 0) along += uni(0, 4) == 0 ? 0.0f : float(uni(1, 3000)) + float(uni(0, 99)) / 100.0f;
        metres.push_back(along);
      }
      spec.trips.push_back(std::move(trip));
      distances.push_back(std::move(metres));
      // Out of six draws: one gives zero, one NaN, and one NaN or, one time in ten, infinity. One
      // gives a whole multiple of 10, and two give a uniform value below 150.
      switch (uni(0, 5)) {
        case 0: factors.push_back(0.0); break;
        case 1: factors.push_back(NaN); break;
        case 2: factors.push_back(uni(0, 9) == 0 ? INFINITE : NaN); break;
        case 3: factors.push_back(double(uni(1, 5)) * 10.0); break;
        default: factors.push_back(std::uniform_real_distribution<double>(0.0, 150.0)(rng));
      }
    }
    patterns.push_back(std::move(spec));
  }

  std::vector<bool> origin(c.stops, false);
  for (std::uint32_t s = 0; s < c.stops; ++s) origin[s] = uni(0, 2) == 0;
  // Forces at least one origin, because the property test indexes c.origins and an empty list
  // would underflow its bound.
  origin[uni(0, c.stops - 1)] = true;
  // Chooses between footpaths that are closed under chaining and footpaths that never chain.
  const bool closed = uni(0, 1) == 1;
  std::vector<bool> walk_source(c.stops, false);
  // Origins are never walk sources, so a journey cannot start with a walk the oracle would not
  // take.
  for (std::uint32_t s = 0; s < c.stops; ++s) walk_source[s] = !origin[s] && (closed || uni(0, 1) == 0);
  // A pairwise walk-time matrix where INF means no path. The minimum keeps the shortest of
  // duplicate random edges.
  std::vector<std::uint32_t> d(c.stops * c.stops, INF);
  for (std::uint32_t e = uni(0, 2 * c.stops); e > 0; --e) {
    const std::uint32_t from = uni(0, c.stops - 1), to = uni(0, c.stops - 1);
    if (from != to) d[from * c.stops + to] = std::min(d[from * c.stops + to], uni(1, 10) * 60);
  }
  // Floyd–Warshall closure makes a single direct footpath as fast as any chain of them. The finite
  // entries are small, so their sums cannot reach INF.
  if (closed)
    for (std::uint32_t k = 0; k < c.stops; ++k)
      for (std::uint32_t i = 0; i < c.stops; ++i)
        for (std::uint32_t j = 0; j < c.stops; ++j)
          if (d[i * c.stops + k] != INF && d[k * c.stops + j] != INF)
            d[i * c.stops + j] = std::min(d[i * c.stops + j], d[i * c.stops + k] + d[k * c.stops + j]);
  std::vector<Edge> edges;
  // Without closure, a walk may not end at a walk source, so no walk can be followed by another.
  for (std::uint32_t i = 0; i < c.stops; ++i)
    for (std::uint32_t j = 0; j < c.stops; ++j)
      if (i != j && d[i * c.stops + j] != INF && walk_source[i] && (closed || !walk_source[j]))
        edges.push_back(walk(i, j, d[i * c.stops + j]));

  c.net = make_net(c.stops, patterns, edges, distances, factors);
  c.date = random_mask(rng, services, 70);
  // One draw in four gives a zero-length previous-day mask.
  c.previous = random_mask(rng, uni(0, 3) ? services : 0, 60);
  for (std::uint32_t s = 0; s < c.stops; ++s)
    if (origin[s]) c.origins.push_back(s);
  return c;
}

TEST(OracleProperty, EqualsEveryJourneyEnumeratedOnRandomTimetables) {
  // The same 400 seeds run twice: without stop restrictions, then with 20 percent of pattern
  // positions restricted.
  for (const int restricted : {0, 20}) {
    std::size_t reached = 0, several = 0, many_rides = 0, queries = 0;
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
      const RandomCase c = random_case(seed, restricted);
      // Queries use their own generator, so they do not depend on how many numbers random_case
      // drew.
      std::mt19937_64 rng(seed * 31 + 7);
      auto uni = [&](std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
      };
      for (int q = 0; q < 6; ++q) {
        std::vector<StopOffset> access, egress;
        // Access is always at an origin, where no footpath leaves, matching the footpath sets on
        // which the one-walk oracle is complete.
        const std::uint32_t a = c.origins[uni(0, std::uint32_t(c.origins.size()) - 1)];
        access.push_back({StopIdx(a), uni(0, 1) ? 0 : uni(0, 5) * 60});
        if (uni(0, 3) == 0) {
          const std::uint32_t b = c.origins[uni(0, std::uint32_t(c.origins.size()) - 1)];
          // A second access stop is added only when distinct, so two walks never start at the same
          // stop.
          if (b != a) access.push_back({StopIdx(b), uni(0, 5) * 60});
        }
        for (std::uint32_t e = uni(1, 2); e > 0; --e) {
          const std::uint32_t s = uni(0, c.stops - 1);
          const bool is_access =
              std::any_of(access.begin(), access.end(), [&](const StopOffset& o) { return o.first.value == s; });
          // Egress never sits on an access stop, so journeys that return to their start play no
          // part.
          if (!is_access) egress.push_back({StopIdx(s), uni(0, 1) ? 0 : uni(1, 5) * 60});
        }
        // One query in three departs between 00:00 and 01:30, where only previous-day runs can be
        // boarded; the rest depart in the trips' evening window.
        const std::uint32_t departure = uni(0, 2) == 0 ? uni(0, 90) * 60 : uni(20 * 60, 27 * 60) * 60;
        const std::uint8_t limit = static_cast<std::uint8_t>(uni(0, 3));
        const auto got = run(c.net, c.date, c.previous, departure, access, egress, limit);
        // ASSERT stops at the first mismatch, and the message names the seed and query to replay.
        ASSERT_EQ(got, enumerate_journeys(c.net, c.date, c.previous, departure, access, egress, limit))
            << "restricted " << restricted << " seed " << seed << " query " << q;
        reached += !got.empty();
        several += got.size() > 1;
        // The last point after sorting is the latest, cleanest one. Counting those with more than
        // one ride shows changes are exercised.
        many_rides += !got.empty() && got.back().rides > 1;
        ++queries;
      }
    }
    // The random cases are not trivial: many queries reach their destination,
    // a fair share of them find a real trade-off, and some need a change.
    EXPECT_GT(reached, queries / 4) << "restricted " << restricted;
    // With 2400 queries per pass, more than 120 must offer a real trade-off.
    EXPECT_GT(several, queries / 20) << "restricted " << restricted;
    // More than 60 queries must have a multi-ride journey as their latest point.
    EXPECT_GT(many_rides, queries / 40) << "restricted " << restricted;
  }
}

}  // namespace
