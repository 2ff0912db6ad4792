// What the McRAPTOR search counts and what its products print: counters that
// agree with one another on random queries (plain and slack modes, with and
// without operation counting), an empty pass, and the report lines of the
// frontier matrix, the least-emissions matrix and the profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <random>
#include <string>

#include "mc_networks.hpp"
#include "pelmor_core/routers/mc/products.hpp"
#include "pelmor_core/routers/mc/search.hpp"

namespace {

using namespace pelmor_test;
using pelmor_core::routers::mc::products::Destinations;
using pelmor_core::routers::mc::products::frontier_matrix_with_progress;
using pelmor_core::routers::mc::products::Inputs;
using pelmor_core::routers::mc::products::least_emissions_matrix_with_progress;
using pelmor_core::routers::mc::products::profile;
using pelmor_core::routers::mc::search::Context;
using pelmor_core::routers::mc::search::Search;
using pelmor_core::routers::mc::search::Settings;
using pelmor_core::routers::mc::stats::McRaptorStats;

// Sets or clears an environment variable for one scope.
struct Env {
  // Kept so that the destructor unsets the same variable.
  const char* name;
  // A null value unsets the variable; any other value is set, overwriting an existing one.
  Env(const char* n, const char* value) : name(n) {
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  // Always unsets on scope exit; a value that existed before the scope is not restored.
  ~Env() { unsetenv(name); }
};

// Totals a histogram's buckets in 64 bits.
std::uint64_t sum(const pelmor_core::routers::mc::stats::Histogram& h) {
  return std::accumulate(h.begin(), h.end(), std::uint64_t{0});
}

TEST(McSearchStats, CountersAgreeWithOneAnother) {
  for (const bool ops : {false, true}) {
    // An empty string turns operation counting on; null leaves the variable unset.
    Env counting("PELMOR_MCRAPTOR_PROF_OPS", ops ? "" : nullptr);
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      const McNetwork m = mc_network(seed);
      std::mt19937_64 rng(seed);
      const DayMasks days = random_days(rng, m.net);
      const DayView view = DayView::for_date(m.net.timetable, days.date, days.previous);
      const Context c = Context::build(view, m.net.timetable, m.net.transfers, m.distances, m.factors);
      Request r;
      r.access = random_seeds(rng, m.net);
      r.departure = std::uniform_int_distribution<std::uint32_t>(0, 20 * 3600)(rng);
      r.max_transfers = 3;
      r.services = days.date;
      r.previous_services = days.previous;
      // Odd seeds run in plain mode (slack 0) and even seeds with 120 s of slack, covering both
      // boarding paths.
      const std::uint32_t slack = seed % 2 ? 0 : 120;
      Search s;
      // Bucket width 25 g, the chosen slack, and no route penalties.
      s.start(c, Settings{25.0, slack, {}, nullptr});
      // Two passes, the later departure first, so every cumulative counter below spans both
      // passes.
      s.pass(r, r.departure + 600);
      s.pass(r, r.departure);
      const McRaptorStats& st = s.stats();
      SCOPED_TRACE(testing::Message() << "seed " << seed << " ops " << ops << " slack " << slack);
      EXPECT_EQ(st.departure_passes, 2u);
      EXPECT_EQ(st.labels_created, s.labels().size());
      // Every stored label has exactly one admission source: access, a route bag or a footpath
      // target.
      EXPECT_EQ(st.access_admissions + st.route_bag_admissions + st.footpath_target_admissions, s.labels().size());
      EXPECT_EQ(st.rode_labels, st.route_bag_admissions);
      // Each footpath edge relaxation either reaches a bag call or is pruned by the cutoff or the
      // target bound.
      EXPECT_EQ(st.footpath_bag_calls,
                st.footpath_label_edge_relaxations - st.footpath_cutoff_pruned - st.footpath_target_pruned);
      // Each footpath bag call either admits its label or rejects it.
      EXPECT_EQ(st.footpath_bag_rejections, st.footpath_bag_calls - st.footpath_target_admissions);
      EXPECT_LE(st.route_bag_calls, st.rider_evaluations);
      EXPECT_LE(st.max_round_reached, 4u);
      // Each of the two passes either enters a round or ends empty, so the two counts add up to at
      // least 2.
      EXPECT_EQ(st.rounds_entered + st.rounds_ended_empty >= 2, true);
      // In plain mode every offered batch point is rejected, evicted or still live; slack mode
      // offers none.
      if (slack == 0) {
        EXPECT_EQ(st.batch_points_live, st.batch_points_offered - st.batch_points_rejected - st.batch_points_evicted);
      } else {
        EXPECT_EQ(st.batch_points_offered, 0u);
      }
      // With counting on, the detailed counters must agree with the totals; with it off they must
      // all stay zero.
      if (ops) {
        EXPECT_EQ(st.rode_represented + st.rode_stale, st.rode_labels);
        EXPECT_EQ(sum(st.footpath_bag_length_histogram), st.footpath_bag_calls);
        EXPECT_EQ(sum(st.footpath_reject_depth_histogram), st.footpath_bag_rejections);
        EXPECT_GE(st.total_bag_entries_at_round_end, st.maximum_stop_bag_length);
      } else {
        EXPECT_EQ(st.rode_represented + st.rode_stale + st.total_bag_entries_at_round_end +
                      st.maximum_stop_bag_length + st.footpath_reject_entries_examined +
                      st.footpath_admit_entries_examined + st.footpath_retain_entries_examined +
                      sum(st.footpath_bag_length_histogram) + sum(st.footpath_reject_depth_histogram),
                  0u);
      }
    }
  }
}

TEST(McSearchStats, AccessBehindItsBoundEndsThePassAtOnce) {
  const McNetwork m = mc_network(3);
  const DayView view = DayView::universal(m.net.timetable);
  const Context c = Context::build(view, m.net.timetable, m.net.transfers, m.distances, m.factors);
  Search s;
  s.start(c, Settings{25.0, 0, {}, nullptr});
  // Every stop is bounded at 100 s while the request departs at 3600 s, so the access arrival is
  // already late. The pass must end after one access offer, with no round entered and no label
  // made.
  s.bounds().assign(m.net.stop_count, 100);
  Request r = request({{StopIdx(0), 0}}, 3600);
  s.pass(r, r.departure);
  EXPECT_TRUE(s.labels().empty());
  EXPECT_EQ(s.stats().rounds_ended_empty, 1u);
  EXPECT_EQ(s.stats().rounds_entered, 0u);
  EXPECT_EQ(s.stats().access_offers, 1u);
}

// Splits on newlines; text after the last newline is dropped, so every captured report line must
// end with one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

TEST(McSearchStats, ProductsPrintOnlyWhenAsked) {
  const McNetwork m = mc_network(5);
  const DayView view = DayView::universal(m.net.timetable);
  const Inputs in{view, m.net.timetable, m.net.transfers, m.distances, m.factors, 25.0};
  std::vector<Request> one = {request({{StopIdx(0), 0}}, 8 * 3600)};
  one[0].services = {true, true, true};
  const std::vector<StopIdx> targets = {StopIdx(1), StopIdx(2)};
  const Destinations stops{targets, {}, false, targets.size()};
  const std::vector<std::vector<pelmor_core::routers::mc::destinations::SlotEgress>> no_egress(m.net.stop_count);
  // Same targets as `stops`, plus the per-stop egress map that the least-emissions call takes.
  const Destinations folded{targets, no_egress, false, targets.size()};
  pelmor_core::routers::raptor::costs::CostInputs costing;
  costing.trip_factors = m.factors;
  costing.trip_geometry = &m.distances;
  Request pair = one[0];
  pair.egress = {{StopIdx(1), 0}};
  const std::uint32_t departure = pair.departure;
  // Runs both matrices over `requests` with a one-hour window; the profile is run separately.
  const auto run_all = [&](std::span<const Request> requests) {
    ASSERT_TRUE(frontier_matrix_with_progress(in, requests, stops, 3600, {}, {}).has_value());
    const std::vector<std::vector<std::pair<StopIdx, double>>> access(requests.size());
    ASSERT_TRUE(least_emissions_matrix_with_progress(view, m.net.timetable, m.net.transfers, costing, requests, 25.0,
                                                     folded, access, 3600, {}, {})
                    .has_value());
  };
  {
    // With the variable unset, the products must print nothing to stderr.
    Env quiet("PELMOR_MCRAPTOR_PROF", nullptr);
    testing::internal::CaptureStderr();
    run_all(one);
    ASSERT_TRUE(profile(in, pair, std::span(&departure, 1), {}).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // An empty value is enough to switch reporting on.
  Env loud("PELMOR_MCRAPTOR_PROF", "");
  testing::internal::CaptureStderr();
  run_all(one);
  ASSERT_TRUE(profile(in, pair, std::span(&departure, 1), {}).has_value());
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  // One origin gives five lines in this order: a per-origin line, an origins summary, then one
  // stats line each for the frontier matrix, the least-emissions matrix and the profile.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("MCRAPTOR-ORIGIN index=0 ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("MCRAPTOR-ORIGINS ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("MCRAPTOR-STATS frontier_matrix ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("MCRAPTOR-STATS least_emissions_matrix ")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("MCRAPTOR-STATS profile ")) << lines[4];
  // No requests: the frontier prints nothing, the least-emissions matrix a line of zeros.
  testing::internal::CaptureStderr();
  // No requests.
  run_all({});
  const auto empty = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].starts_with("MCRAPTOR-STATS least_emissions_matrix access_ms=0 ")) << empty[0];
}

}  // namespace
