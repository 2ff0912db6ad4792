// The query argument helpers over small networks built in code, inside an
// embedded interpreter: Python errors with their exact texts, the departure
// argument, stop ids, service masks, exclusions and router choice.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "args.hpp"
#include "departures.hpp"
#include "errors.hpp"
#include "exclusions.hpp"
#include "ids.hpp"
#include "network.hpp"
#include "network_fixtures.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_network/trip_based.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "embedded.hpp"
#include "py.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"

namespace {

using namespace pelmor_py;
using namespace pelmor_test::network;
using namespace pelmor_test::embedded;
using namespace std::chrono;
namespace model = pelmor_gtfs::model;
using network::TransportNetwork;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;

constexpr std::uint32_t kU32Max = 4294967295u;

class QueryArguments : public Embedded {};

// ---- departures ----

Departures departure_arg(PyObject* value) {
  PyObject* args[] = {value};
  Args a("travel_time_matrix", {"departure"}, 1, args, 1, nullptr);
  return a.get<Departures>(0);
}

TEST_F(QueryArguments, DepartureArgumentChoosesOneOrMany) {
  Ref one = eval("'08:00:00'");
  EXPECT_EQ(or_raise(departure_arg(one.get()).parsed()), (std::vector<std::uint32_t>{28800}));

  Ref many = eval("['9:00:00', '9:00:00']");
  EXPECT_EQ(or_raise(departure_arg(many.get()).parsed()), (std::vector<std::uint32_t>{32400, 32400}));
  Ref tup = eval("('9:00:00', '8:00:00')");
  EXPECT_EQ(or_raise(departure_arg(tup.get()).parsed()), (std::vector<std::uint32_t>{32400, 28800}));

  struct Refused {
    const char* value;
    PyObject* type;
    std::string message;
  };
  const std::vector<Refused> cases = {
      {"[]", PyExc_ValueError, "departure names no moments"},
      {"['8:00:00', '8:00']", PyExc_ValueError, "invalid time '8:00': expected HH:MM:SS"},
      {"'8:00'", PyExc_ValueError, "invalid time '8:00': expected HH:MM:SS"},
  };
  for (const auto& c : cases) {
    Ref v = eval(c.value);
    const Raised r = raised_by([&] { or_raise(departure_arg(v.get()).parsed()); });
    EXPECT_EQ(r.type, c.type) << c.value;
    EXPECT_EQ(r.message, c.message) << c.value;
  }
}

TEST_F(QueryArguments, DepartureOfAnotherTypeIsATypeErrorNamingBothAlternatives) {
  for (const char* value : {"8", "['8:00:00', 9]", "None", "{'8:00:00': 1}"}) {
    Ref v = eval(value);
    const Raised r = raised_by([&] { departure_arg(v.get()); });
    EXPECT_EQ(r.type, PyExc_TypeError) << value;
    EXPECT_TRUE(r.message.starts_with("argument 'departure': failed to extract Departures")) << r.message;
    EXPECT_NE(r.message.find("One(str): "), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("Many(list[str]): "), std::string::npos) << r.message;
  }
  Ref v = eval("8");
  EXPECT_EQ(raised_by([&] { departure_arg(v.get()); }).message,
            "argument 'departure': failed to extract Departures: One(str): 'int' object is not an instance of "
            "'str'; Many(list[str]): 'int' object is not a sequence");
}

TEST_F(QueryArguments, ArgumentRefusalsBecomeValueErrors) {
  const Raised time = raised_by([] { or_raise(parse_time(" 8:00:00")); });
  EXPECT_EQ(time.type, PyExc_ValueError);
  EXPECT_EQ(time.message, "invalid time ' 8:00:00': expected HH:MM:SS");

  const std::pair<double, double> points[] = {{52.0, 13.0}, {52.0, 13.0}, {52.0, std::nan("")}};
  EXPECT_EQ(raised_by([&] { or_raise(validate_points(points)); }).message,
            "point 2 has non-finite coordinates");
  EXPECT_EQ(raised_by([] { or_raise(validate_window(0, {})); }).message, "window must be at least 1 second");
  EXPECT_EQ(raised_by([] { or_raise(arrival_marks(kU32Max, 1)); }).message,
            "the arrival window overflows the router clock; narrow it");
  EXPECT_EQ(raised_by([] { or_raise(parse_provenance("Shape_dist")); }).message,
            "unknown distance provenance 'Shape_dist'");
}

// ---- stops ----

TEST_F(QueryArguments, StopIdsOfOneFeed) {
  auto net = make_network(one_feed());
  EXPECT_EQ(ids::resolve_stop(*net, "S1"), StopIdx(0));
  EXPECT_EQ(ids::resolve_stop(*net, "S6"), StopIdx(5));
  for (const char* id : {"0:S1", "s1", "S1 ", ""}) {
    const Raised r = raised_by([&] { ids::resolve_stop(*net, id); });
    EXPECT_EQ(r.type, PyExc_KeyError) << id;
    EXPECT_EQ(r.message, fmt::format("unknown stop_id '{}'", id));
  }
  EXPECT_EQ(ids::public_stop_id(*net, StopIdx(2)), "S3");
  EXPECT_EQ(ids::public_id(*net, 0, "R1"), "R1");
  EXPECT_EQ(ids::public_route_id(*net, 1), "R2");
}

TEST_F(QueryArguments, StopIdsOfTwoFeeds) {
  auto net = make_network(two_feeds());
  const Raised shared = raised_by([&] { ids::resolve_stop(*net, "S1"); });
  EXPECT_EQ(shared.type, PyExc_KeyError);
  EXPECT_EQ(shared.message, "stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'");
  EXPECT_EQ(ids::resolve_stop(*net, "0:S1"), StopIdx(0));
  EXPECT_EQ(ids::resolve_stop(*net, "1:S1"), StopIdx(2));
  EXPECT_EQ(ids::resolve_stop(*net, "S2"), StopIdx(3));
  EXPECT_EQ(ids::resolve_stop(*net, "1:S2"), StopIdx(3));
  // A qualified reading wins over a bare id that looks qualified.
  EXPECT_EQ(ids::resolve_stop(*net, "1:X"), StopIdx(4));
  EXPECT_EQ(ids::resolve_stop(*net, "0:1:X"), StopIdx(1));
  for (const char* id : {"01:S2", "2:S1", "0:S2"})
    EXPECT_EQ(raised_by([&] { ids::resolve_stop(*net, id); }).message, fmt::format("unknown stop_id '{}'", id));

  EXPECT_EQ(ids::public_stop_id(*net, StopIdx(2)), "1:S1");
  EXPECT_EQ(ids::public_route_id(*net, 0), "0:R1");
  EXPECT_EQ(ids::public_id(*net, 1, "T9"), "1:T9");
}

// ---- services ----

std::vector<bool> mask(std::initializer_list<int> v) { return std::vector<bool>(v.begin(), v.end()); }

TEST_F(QueryArguments, ServiceMasksOfADateAndTheDayBefore) {
  auto net = make_network(one_feed());
  // Rows: WK 0, SAT 1, HOL 2 (added on Thursday 29 February 2024).
  EXPECT_EQ(service_masks::active_services(*net, "2024-03-01"), mask({1, 0, 0}));           // Friday
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-03-01"), mask({1, 0, 1}));  // 29 February
  EXPECT_EQ(service_masks::active_services(*net, "2024-03-02"), mask({0, 1, 0}));           // Saturday
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-03-02"), mask({1, 0, 0}));
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-03-04"), mask({0, 0, 0}));  // Sunday before
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-01-01"), mask({0, 0, 0}));  // before the calendar

  const auto reason = [](const char* text) { return pelmor_gtfs::service::parse_date(text).error(); };
  for (const char* text : {"2024-02-30", "2024-13-01", "20240301", "", "2024-03-01 ", "tomorrow", "2024-3-1",
                           "19-07-01", "02019-07-01", "-32767-01-01"}) {
    for (bool previous : {false, true}) {
      const Raised r = raised_by([&] {
        previous ? service_masks::active_services_previous(*net, text) : service_masks::active_services(*net, text);
      });
      EXPECT_EQ(r.type, PyExc_ValueError) << text;
      EXPECT_EQ(r.message, fmt::format("invalid date '{}': {}", text, reason(text)));
    }
  }
  // The earliest date a query can name still has a day before it.
  EXPECT_EQ(service_masks::active_services_previous(*net, "0000-01-01"), mask({0, 0, 0}));
}

TEST_F(QueryArguments, ServiceMasksOfACalendarWithoutServices) {
  model::Feed f;
  f.feed_count = 1;
  f.stops = {stop(0, "A")};
  auto net = make_network(std::move(f));
  EXPECT_TRUE(service_masks::active_services(*net, "2024-03-01").empty());
  EXPECT_TRUE(service_masks::active_services_previous(*net, "2024-03-01").empty());
}

// ---- exclusions ----

std::vector<std::string> ids(std::initializer_list<const char*> v) { return {v.begin(), v.end()}; }

TEST_F(QueryArguments, ExclusionMasksOfOneFeed) {
  auto net = make_network(one_feed());
  const auto none = ids({});
  EXPECT_EQ(exclusions::exclusion_masks(*net, none, none, none), nullptr);
  const auto nothing = ids({"R9", "T9", "r1"});
  EXPECT_EQ(exclusions::exclusion_masks(*net, nothing, nothing, none), nullptr);

  const auto routes = ids({"R2", "R9"});
  auto ex = exclusions::exclusion_masks(*net, routes, none, none);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->routes, mask({0, 1}));
  EXPECT_TRUE(ex->trips.empty());
  EXPECT_TRUE(ex->stops.empty());

  const auto trips = ids({"T1"}), stops = ids({"S6", "S2"});
  ex = exclusions::exclusion_masks(*net, none, trips, stops);
  ASSERT_NE(ex, nullptr);
  EXPECT_TRUE(ex->routes.empty());
  std::vector<bool> want_trips(net->timetable().trip_count(), false);
  for (TripIdx t : net->trip_ids.at("T1")) want_trips[t.value] = true;
  EXPECT_EQ(ex->trips, want_trips);
  EXPECT_EQ(ex->stops, mask({0, 1, 0, 0, 0, 1}));

  // A stop that does not resolve fails the whole call, whatever else matched.
  const auto bad = ids({"S1", "nope"});
  const Raised r = raised_by([&] { exclusions::exclusion_masks(*net, routes, trips, bad); });
  EXPECT_EQ(r.type, PyExc_KeyError);
  EXPECT_EQ(r.message, "unknown stop_id 'nope'");
}

TEST_F(QueryArguments, ExclusionMasksOfTwoFeedsMatchPublicIds) {
  auto net = make_network(two_feeds());
  const auto none = ids({});
  const auto bare = ids({"R1", "T1"});
  EXPECT_EQ(exclusions::exclusion_masks(*net, bare, bare, none), nullptr);

  const auto routes = ids({"1:R1"}), trips = ids({"0:T1"});
  auto ex = exclusions::exclusion_masks(*net, routes, trips, none);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->routes, mask({0, 1}));
  ASSERT_EQ(net->trip_ids.at("0:T1").size(), 1u);
  EXPECT_TRUE(ex->trips[net->trip_ids.at("0:T1")[0].value]);
  EXPECT_FALSE(ex->trips[net->trip_ids.at("1:T1")[0].value]);

  const auto shared = ids({"S1"});
  EXPECT_EQ(raised_by([&] { exclusions::exclusion_masks(*net, none, none, shared); }).message,
            "stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'");
}

// ---- router choice ----

TEST_F(QueryArguments, TimeRouterChoice) {
  using router_choice::RouterChoice;
  auto net = make_network(one_feed());
  EXPECT_EQ(router_choice::resolve_time_router(*net, "raptor", "2024-01-05", true), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-05", false), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "tbtr", "2024-01-05", false), RouterChoice::Tbtr);

  // "auto" takes the trip-based router for a stored set of exactly the date text, without exclusions.
  const auto services = service_masks::active_services(*net, "2024-01-05");
  const auto previous = service_masks::active_services_previous(*net, "2024-01-05");
  ASSERT_TRUE(pelmor_network::compute_tbtr_transfers(*net, "2024-01-05", services, previous));
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-05", false), RouterChoice::Tbtr);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-05", true), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-1-5", false), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-06", false), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "raptor", "2024-01-05", false), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "tbtr", "2024-01-06", false), RouterChoice::Tbtr);

  const Raised excl = raised_by([&] { router_choice::resolve_time_router(*net, "tbtr", "2024-01-05", true); });
  EXPECT_EQ(excl.type, PyExc_ValueError);
  EXPECT_EQ(excl.message, "route/trip/stop exclusions require router='raptor'");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Auto", "\"Auto\""},         {"AUTO", "\"AUTO\""}, {"auto ", "\"auto \""}, {"fast", "\"fast\""},
      {"", "\"\""},                 {"a\"b\\c", "\"a\\\"b\\\\c\""}, {"x\ny\t", "\"x\\ny\\t\""},
  };
  for (const auto& [name, shown] : refused) {
    for (bool exclusions : {false, true}) {
      const Raised r = raised_by([&] { router_choice::resolve_time_router(*net, name, "2024-01-05", exclusions); });
      EXPECT_EQ(r.type, PyExc_ValueError) << name;
      EXPECT_EQ(r.message, "router must be 'auto', 'raptor', or 'tbtr', not " + shown);
    }
  }
}

TEST_F(QueryArguments, FeedErrorsBecomeValueErrorsWithTheirChain) {
  const auto err = pelmor_gtfs::Error::unknown_route("T1", "R9");
  const Raised r = raised_by([&] { to_py_error(err); });
  EXPECT_EQ(r.type, PyExc_ValueError);
  EXPECT_EQ(r.message, pelmor_gtfs::error_chain(err));
}

}  // namespace
