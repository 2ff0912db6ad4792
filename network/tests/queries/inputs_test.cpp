// The inputs every query shares: stop ids, service masks of a date, exclusion
// masks, emission factors and the router choice, each refusal with its kind
// and text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network_fixtures.hpp"
#include "pelmor_network/queries/inputs.hpp"
#include "pelmor_network/queries/router_choice.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_gtfs/service.hpp"

namespace {

namespace queries = pelmor_network::queries;
using namespace pelmor_test::network;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;
using queries::ErrorKind;
using queries::QueryError;

template <class T>
QueryError refusal(const queries::QueryResult<T>& result) {
  EXPECT_FALSE(result.has_value());
  // When the result holds a value, the failure is already recorded and a default QueryError is
  // returned, so the comparison that follows fails too instead of calling error() on a result that
  // has none.
  return result ? QueryError{} : result.error();
}

// Unknown and ambiguous stop ids are both refused with ErrorKind::Key, so most stop tests compare
// against this helper.
QueryError key(std::string message) { return {ErrorKind::Key, std::move(message)}; }

// ---- stops ----

TEST(QueryInputs, StopIdsOfOneFeed) {
  auto net = make_network(one_feed());
  // With one feed the bare stop_id resolves directly, and indices follow the fixture's stop order:
  // S1 is 0, S6 is 5.
  EXPECT_EQ(queries::resolve_stop(*net, "S1"), StopIdx(0));
  EXPECT_EQ(queries::resolve_stop(*net, "S6"), StopIdx(5));
  // Matching is exact: a feed prefix on a one-feed network, a changed case, a trailing space and
  // the empty string are each refused, and the message quotes the text exactly as given.
  for (const char* id : {"0:S1", "s1", "S1 ", ""})
    EXPECT_EQ(refusal(queries::resolve_stop(*net, id)), key(fmt::format("unknown stop_id '{}'", id))) << id;
  const std::vector<std::string> ids = {"S2", "S1", "S2"};
  // resolve_stops keeps the input order and any duplicates, giving one index per id.
  EXPECT_EQ(queries::resolve_stops(*net, ids), (std::vector<StopIdx>{StopIdx(1), StopIdx(0), StopIdx(1)}));
  const std::vector<std::string> bad = {"S2", "nope", "worse"};
  // The first id that fails ends the call, so "worse" is never reported.
  EXPECT_EQ(refusal(queries::resolve_stops(*net, bad)), key("unknown stop_id 'nope'"));
}

TEST(QueryInputs, StopIdsOfTwoFeeds) {
  auto net = make_network(two_feeds());
  // A bare id that two feeds share is ambiguous; the refusal names the qualified form to use.
  EXPECT_EQ(refusal(queries::resolve_stop(*net, "S1")),
            key("stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'"));
  EXPECT_EQ(queries::resolve_stop(*net, "0:S1"), StopIdx(0));
  // Feed 1's S1 is index 2, after feed 0's stops.
  EXPECT_EQ(queries::resolve_stop(*net, "1:S1"), StopIdx(2));
  EXPECT_EQ(queries::resolve_stop(*net, "S2"), StopIdx(3));
  // S2 exists in only one feed, so the bare and qualified forms resolve to the same index, 3.
  EXPECT_EQ(queries::resolve_stop(*net, "1:S2"), StopIdx(3));
  // A qualified reading wins over a bare id that looks qualified.
  EXPECT_EQ(queries::resolve_stop(*net, "1:X"), StopIdx(4));
  // Only the first colon splits: "0:1:X" reads as feed 0 with the stop_id "1:X", which is index 1.
  EXPECT_EQ(queries::resolve_stop(*net, "0:1:X"), StopIdx(1));
  // Each is refused: "01" is not taken as feed 1, there is no feed 2, and feed 0 has no S2.
  for (const char* id : {"01:S2", "2:S1", "0:S2"})
    EXPECT_EQ(refusal(queries::resolve_stop(*net, id)), key(fmt::format("unknown stop_id '{}'", id)));
}

// ---- services ----

std::vector<bool> mask(std::initializer_list<int> v) { return std::vector<bool>(v.begin(), v.end()); }

TEST(QueryInputs, ServiceMasksOfADateAndTheDayBefore) {
  auto net = make_network(one_feed());
  // Rows: WK 0, SAT 1, HOL 2 (added on Thursday 29 February 2024).
  auto friday = queries::service_masks(*net, "2024-03-01");
  ASSERT_TRUE(friday);
  // Friday 1 March runs the weekday row only.
  EXPECT_EQ(friday->services, mask({1, 0, 0}));
  EXPECT_EQ(friday->previous, mask({1, 0, 1}));  // 29 February
  // Saturday 2 March runs SAT, and its day before, Friday, gives WK alone, because HOL was added
  // on 29 February only.
  EXPECT_EQ(queries::service_masks(*net, "2024-03-02")->services, mask({0, 1, 0}));
  EXPECT_EQ(queries::service_masks(*net, "2024-03-02")->previous, mask({1, 0, 0}));
  EXPECT_EQ(queries::service_masks(*net, "2024-03-04")->previous, mask({0, 0, 0}));  // Sunday before
  EXPECT_EQ(queries::service_masks(*net, "2024-01-01")->previous, mask({0, 0, 0}));  // before the calendar
  // The earliest date a query can name still has a day before it.
  EXPECT_EQ(queries::service_masks(*net, "0000-01-01")->previous, mask({0, 0, 0}));

  // The expected text ends with the date parser's own reason, so these cases follow
  // pelmor_gtfs::service::parse_date rather than fixed wording.
  const auto reason = [](const char* text) { return pelmor_gtfs::service::parse_date(text).error(); };
  // Each of these is refused with ErrorKind::Value: an impossible day, month 13, no dashes, empty
  // text, a trailing space, a word, unpadded fields, a two-digit year, a five-digit year and a
  // negative year.
  for (const char* text : {"2024-02-30", "2024-13-01", "20240301", "", "2024-03-01 ", "tomorrow", "2024-3-1",
                           "19-07-01", "02019-07-01", "-32767-01-01"})
    EXPECT_EQ(refusal(queries::service_masks(*net, text)),
              (QueryError{ErrorKind::Value, fmt::format("invalid date '{}': {}", text, reason(text))}))
        << text;
}

TEST(QueryInputs, ServiceMasksOfACalendarWithoutServices) {
  pelmor_gtfs::model::Feed f;
  f.feed_count = 1;
  f.stops = {stop(0, "A")};
  auto net = make_network(std::move(f));
  // A feed with one stop and no calendar still accepts the date; with zero service rows, both
  // masks come back empty instead of refused.
  const auto masks = queries::service_masks(*net, "2024-03-01");
  ASSERT_TRUE(masks);
  EXPECT_TRUE(masks->services.empty());
  EXPECT_TRUE(masks->previous.empty());
}

// ---- exclusions ----

queries::ExclusionLists lists(std::vector<std::string> routes, std::vector<std::string> trips,
                              std::vector<std::string> stops) {
  // The fields are filled in the order routes, trips, stops.
  return {std::move(routes), std::move(trips), std::move(stops)};
}

TEST(QueryInputs, ExclusionMasksOfOneFeed) {
  auto net = make_network(one_feed());
  // With no lists, the result holds a null mask pointer, which stands for no exclusions.
  EXPECT_EQ(*queries::exclusion_masks(*net, lists({}, {}, {})), nullptr);
  // Routes and trips that match nothing mask nothing: no exclusions, though
  // the lists were given.
  const auto nothing = lists({"R9", "r1"}, {"T9"}, {});
  EXPECT_EQ(*queries::exclusion_masks(*net, nothing), nullptr);
  EXPECT_FALSE(queries::has_exclusions(*queries::exclusion_masks(*net, nothing)));
  // lists_given looks at the lists themselves, not at what they matched, so it is true here while
  // has_exclusions is false.
  EXPECT_TRUE(nothing.lists_given());

  auto ex = *queries::exclusion_masks(*net, lists({"R2", "R9"}, {"T1"}, {"S6", "S2"}));
  ASSERT_NE(ex, nullptr);
  // Routes are masked by route index; R2 is route 1, and the unmatched R9 adds nothing.
  EXPECT_EQ(ex->routes, mask({0, 1}));
  std::vector<bool> want_trips(net->timetable().trip_count(), false);
  // One trip_id can map to several timetable trips through trip_ids, and every one of them must be
  // masked.
  for (TripIdx t : net->trip_ids.at("T1")) want_trips[t.value] = true;
  EXPECT_EQ(ex->trips, want_trips);
  // Excluded stops resolve like resolve_stop, in any order: S2 is index 1 and S6 is index 5.
  EXPECT_EQ(ex->stops, mask({0, 1, 0, 0, 0, 1}));

  // A stop that does not resolve fails the whole call, whatever else matched.
  EXPECT_EQ(refusal(queries::exclusion_masks(*net, lists({"R2"}, {"T1"}, {"S1", "nope"}))),
            key("unknown stop_id 'nope'"));
}

TEST(QueryInputs, ExclusionMasksOfTwoFeedsMatchPublicIds) {
  auto net = make_network(two_feeds());
  // With two feeds, routes and trips match only their qualified public ids. Bare R1 and T1
  // therefore match nothing, and unlike stops they are not refused as ambiguous.
  EXPECT_EQ(*queries::exclusion_masks(*net, lists({"R1"}, {"T1"}, {})), nullptr);

  const auto ex = *queries::exclusion_masks(*net, lists({"1:R1"}, {"0:T1"}, {}));
  ASSERT_NE(ex, nullptr);
  // 1:R1 is route index 1.
  EXPECT_EQ(ex->routes, mask({0, 1}));
  ASSERT_EQ(net->trip_ids.at("0:T1").size(), 1u);
  EXPECT_TRUE(ex->trips[net->trip_ids.at("0:T1")[0].value]);
  EXPECT_FALSE(ex->trips[net->trip_ids.at("1:T1")[0].value]);

  // Stops still refuse an ambiguous bare id, even inside exclusion lists.
  EXPECT_EQ(refusal(queries::exclusion_masks(*net, lists({}, {}, {"S1"}))),
            key("stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'"));
}

// ---- router choice ----

// ---- emission factors ----

TEST(QueryInputs, McultraFactorsRefuseNegativeGrams) {
  auto net = make_network(one_feed());
  const TripIdx t1 = net->trip_ids.at("T1")[0], t2 = net->trip_ids.at("T2")[0];
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The value appears as the factor prints: -1.0 keeps its ".0" and the smallest denormal prints
  // as -5e-324.
  const auto refused = [](std::string_view trip, std::string_view value) {
    return QueryError{ErrorKind::Value,
                      fmt::format("factors must not be negative: trip '{}' has {} grams per passenger-kilometre", trip,
                                  value)};
  };
  struct Case {
    const char* what;
    queries::FactorRows rows;
    // When error is empty, t1 and t2 hold the factor expected for each trip.
    std::optional<QueryError> error;  // else the factors of T1 and T2
    double t1 = 0.0, t2 = 0.0;
  };
  // Every row is checked for a negative value, in list order, before rows are merged with the last
  // row winning. A later row therefore does not hide an earlier negative, and rows for unknown
  // trips are checked but otherwise dropped. Negative zero, -infinity and NaN all pass, and a trip
  // that no row names ends up NaN, as T2 does in the last case.
  const Case cases[] = {
      {"a negative factor", {{"T1", 50.0}, {"T2", -1.0}}, refused("T2", "-1.0")},
      {"the first negative row in list order", {{"T2", -7.25}, {"T1", -3.0}}, refused("T2", "-7.25")},
      {"a later row does not excuse it", {{"T1", -0.5}, {"T1", 30.0}}, refused("T1", "-0.5")},
      {"unknown trips are checked too", {{"T1", 5.0}, {"nope", -2.0}}, refused("nope", "-2.0")},
      {"the smallest negative value", {{"T1", -std::numeric_limits<double>::denorm_min()}}, refused("T1", "-5e-324")},
      {"a huge negative value", {{"T1", -1e300}}, refused("T1", "-1e300")},
      {"zeros of both signs pass", {{"T1", 0.0}, {"T2", -0.0}}, std::nullopt, 0.0, -0.0},
      {"non-finite values mark trips without a factor", {{"T1", -kInf}, {"T2", kNaN}}, std::nullopt, -kInf, kNaN},
      {"the last row wins", {{"T1", kInf}, {"T1", 12.5}, {"nope", 1.0}}, std::nullopt, 12.5, kNaN},
  };
  for (const Case& c : cases) {
    const auto got = queries::mcultra_factors(*net, c.rows);
    if (c.error) {
      EXPECT_EQ(refusal(got), *c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.what;
    // The result holds one factor per timetable trip, indexed by TripIdx value.
    ASSERT_EQ(got->size(), net->timetable().trip_count()) << c.what;
    // Bit for bit: the stored-set keys tell -0.0 from 0.0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*got)[t1.value]), std::bit_cast<std::uint64_t>(c.t1)) << c.what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>((*got)[t2.value]), std::bit_cast<std::uint64_t>(c.t2)) << c.what;
  }
}

TEST(QueryInputs, TimeRouterChoice) {
  using queries::TimeRouter;
  auto net = make_network(one_feed());
  // An explicit "raptor" is accepted with exclusions.
  EXPECT_EQ(queries::resolve_time_router(*net, "raptor", "2024-01-05", true), TimeRouter::Raptor);
  // "auto" falls back to RAPTOR while no trip-based transfer set is stored.
  EXPECT_EQ(queries::resolve_time_router(*net, "auto", "2024-01-05", false), TimeRouter::Raptor);
  EXPECT_EQ(queries::resolve_time_router(*net, "tbtr", "2024-01-05", false), TimeRouter::Tbtr);

  // "auto" takes the trip-based router for a stored set of exactly the date text, without exclusions.
  const auto masks = *queries::service_masks(*net, "2024-01-05");
  // This stores a trip-based transfer set keyed by the date text "2024-01-05".
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-01-05", masks.services, masks.previous));
  EXPECT_EQ(queries::resolve_time_router(*net, "auto", "2024-01-05", false), TimeRouter::Tbtr);
  EXPECT_EQ(queries::resolve_time_router(*net, "auto", "2024-01-05", true), TimeRouter::Raptor);
  // The stored date is compared as text: "2024-1-5" is not parsed, does not match, and leaves
  // "auto" on RAPTOR.
  EXPECT_EQ(queries::resolve_time_router(*net, "auto", "2024-1-5", false), TimeRouter::Raptor);
  EXPECT_EQ(queries::resolve_time_router(*net, "auto", "2024-01-06", false), TimeRouter::Raptor);
  // An explicit "tbtr" is returned even on a date with no stored set.
  EXPECT_EQ(queries::resolve_time_router(*net, "tbtr", "2024-01-06", false), TimeRouter::Tbtr);

  EXPECT_EQ(refusal(queries::resolve_time_router(*net, "tbtr", "2024-01-05", true)),
            (QueryError{ErrorKind::Value, "route/trip/stop exclusions require router='raptor'"}));
  // Names are exact and case-sensitive, with no trimming. The refusal quotes the name with quotes
  // and backslashes escaped, and newlines and tabs written as \n and \t.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Auto", "\"Auto\""}, {"AUTO", "\"AUTO\""},           {"auto ", "\"auto \""},     {"fast", "\"fast\""},
      {"", "\"\""},         {"a\"b\\c", "\"a\\\"b\\\\c\""}, {"x\ny\t", "\"x\\ny\\t\""},
  };
  // The name is refused the same way whether or not exclusions are given, so it is checked before
  // the exclusions rule.
  for (const auto& [name, shown] : refused)
    for (bool exclusions : {false, true})
      EXPECT_EQ(refusal(queries::resolve_time_router(*net, name, "2024-01-05", exclusions)),
                (QueryError{ErrorKind::Value, "router must be 'auto', 'raptor', or 'tbtr', not " + shown}))
          << name;
}

TEST(QueryInputs, EngineErrorsKeepTheirKindAndText) {
  const auto feed = pelmor_gtfs::Error::unknown_route("T1", "R9");
  // Feed errors become ErrorKind::Value, with the whole error_chain as the text.
  EXPECT_EQ(queries::query_error(feed), (QueryError{ErrorKind::Value, pelmor_gtfs::error_chain(feed)}));
  const pelmor_core::routers::tbtr::engine::TbtrError tbtr{};
  // A TbtrError becomes ErrorKind::Memory and keeps its own message.
  EXPECT_EQ(queries::query_error(tbtr), (QueryError{ErrorKind::Memory, tbtr.message()}));
  // An ArgumentError becomes ErrorKind::Value with its text unchanged.
  EXPECT_EQ(queries::query_error(queries::ArgumentError{"no"}), (QueryError{ErrorKind::Value, "no"}));
}

}  // namespace
