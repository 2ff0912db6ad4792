// The query argument helpers over small networks built in code, inside an
// embedded interpreter: Python errors with their exact texts, the departure
// argument, stop ids, service masks, exclusions, router choice and journey
// dictionaries.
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
#include "journeys.hpp"
#include "network.hpp"
#include "network/network_fixtures.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "py.hpp"
#include "router_choice.hpp"
#include "service_masks.hpp"

namespace {

using namespace pelmor_py;
using namespace pelmor_test::network;
using namespace std::chrono;
namespace model = pelmor_gtfs::model;
using network::TransportNetwork;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_core::timetable::StopIdx;
using pelmor_core::timetable::TripIdx;
using pelmor_core::transfers::Transfers;

// 2^32 - 1, the top of the uint32 clock.
constexpr std::uint32_t kU32Max = 4294967295u;

// ---- Python helpers ----

class Options : public ::testing::Test {
 protected:
  // Starts the interpreter once per suite; later suites find it already running.
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_Initialize();
  }
};

// The pending error's type and first argument (its message); cleared.
struct Raised {
  PyObject* type = nullptr;
  std::string message;
};

// Runs body and expects it to throw PyErrSet with a Python error set. The error is fetched and
// normalized, so its value is an exception instance. Its type and str(args[0]) are kept, and the
// error is then cleared. If body returns normally, a non-fatal failure is recorded and an empty
// Raised is returned.
template <class F>
Raised raised_by(F&& body) {
  try {
    body();
  } catch (const PyErrSet&) {
    Raised r;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    r.type = type;
    // The message stays empty when args is missing or is an empty tuple.
    Ref args = Ref::steal(PyObject_GetAttrString(value, "args"));
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) > 0) {
      Ref s = Ref::steal(PyObject_Str(PyTuple_GET_ITEM(args.get(), 0)));
      r.message = PyUnicode_AsUTF8(s.get());
    }
    Py_XDECREF(type);  // the exception classes are immortal for our purposes
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Clear();
    return r;
  }
  ADD_FAILURE() << "no Python error raised";
  return {};
}

// Returns repr as a std::string, copied before s is released.
std::string repr(PyObject* o) {
  Ref s = Ref::steal(PyObject_Repr(o));
  return PyUnicode_AsUTF8(s.get());
}

// PyDict_Next walks in insertion order, so tests can check key order.
std::vector<std::string> keys(PyObject* dict) {
  std::vector<std::string> out;
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &k, &v)) out.emplace_back(PyUnicode_AsUTF8(k));
  return out;
}

// Both return borrowed references; item gives null for a missing key.
PyObject* item(PyObject* dict, const char* key) { return PyDict_GetItemString(dict, key); }
PyObject* leg_at(const Ref& journey, Py_ssize_t i) { return PyList_GET_ITEM(item(journey.get(), "legs"), i); }

// Evaluates one expression in __main__. On error the traceback is printed and an empty Ref is
// returned.
Ref eval(const char* expression) {
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  Ref r = Ref::steal(PyRun_String(expression, Py_eval_input, globals, globals));
  if (!r) PyErr_Print();
  return r;
}

// ---- departures ----

Departures departure_arg(PyObject* value) {
  // Passes the value as the departure argument of travel_time_matrix, so conversion errors name
  // that argument.
  PyObject* args[] = {value};
  Args a("travel_time_matrix", {"departure"}, 1, args, 1, nullptr);
  return a.get<Departures>(0);
}

// One string gives one moment, 8 × 3600 = 28800. A list or tuple gives one moment per element, in
// order and with duplicates kept, e.g. 9:00:00 as 32400.
TEST_F(Options, DepartureArgumentChoosesOneOrMany) {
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
  // An empty list is refused. One bad element refuses the whole list with that element's own
  // message, the same message a bare bad string gets.
  const std::vector<Refused> cases = {
      {"[]", PyExc_ValueError, "departure names no moments"},
      {"['8:00:00', '8:00']", PyExc_ValueError, "invalid time '8:00': expected HH:MM:SS"},
      {"'8:00'", PyExc_ValueError, "invalid time '8:00': expected HH:MM:SS"},
  };
  for (const auto& c : cases) {
    Ref v = eval(c.value);
    // or_raise turns a refused result into the raised Python error that raised_by reads.
    const Raised r = raised_by([&] { or_raise(departure_arg(v.get()).parsed()); });
    EXPECT_EQ(r.type, c.type) << c.value;
    EXPECT_EQ(r.message, c.message) << c.value;
  }
}

TEST_F(Options, DepartureOfAnotherTypeIsATypeErrorNamingBothAlternatives) {
  // An int, a list holding a non-string, None and a dict each give a TypeError. Its message
  // carries the reason for each alternative, One(str) and Many(list[str]).
  for (const char* value : {"8", "['8:00:00', 9]", "None", "{'8:00:00': 1}"}) {
    Ref v = eval(value);
    const Raised r = raised_by([&] { departure_arg(v.get()); });
    EXPECT_EQ(r.type, PyExc_TypeError) << value;
    EXPECT_TRUE(r.message.starts_with("argument 'departure': failed to extract Departures")) << r.message;
    EXPECT_NE(r.message.find("One(str): "), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("Many(list[str]): "), std::string::npos) << r.message;
  }
  Ref v = eval("8");
  // The full text for 8: the int fails both as a string and as a sequence.
  EXPECT_EQ(raised_by([&] { departure_arg(v.get()); }).message,
            "argument 'departure': failed to extract Departures: One(str): 'int' object is not an instance of "
            "'str'; Many(list[str]): 'int' object is not a sequence");
}

TEST_F(Options, ArgumentRefusalsBecomeValueErrors) {
  // A leading space makes the time invalid.
  const Raised time = raised_by([] { or_raise(parse_time(" 8:00:00")); });
  EXPECT_EQ(time.type, PyExc_ValueError);
  EXPECT_EQ(time.message, "invalid time ' 8:00:00': expected HH:MM:SS");

  // Duplicate points are accepted. Points count from 0, so the third point, which has a NaN
  // coordinate, is named point 2.
  const std::pair<double, double> points[] = {{52.0, 13.0}, {52.0, 13.0}, {52.0, std::nan("")}};
  EXPECT_EQ(raised_by([&] { or_raise(validate_points(points)); }).message,
            "point 2 has non-finite coordinates");
  // A zero-second window is refused, and arrival_marks(kU32Max, 1) is refused as overflowing the
  // clock.
  EXPECT_EQ(raised_by([] { or_raise(validate_window(0, {})); }).message, "window must be at least 1 second");
  EXPECT_EQ(raised_by([] { or_raise(arrival_marks(kU32Max, 1)); }).message,
            "the arrival window overflows the router clock; narrow it");
  // An unrecognised provenance name is quoted back as given.
  EXPECT_EQ(raised_by([] { or_raise(parse_provenance("Shape_dist")); }).message,
            "unknown distance provenance 'Shape_dist'");
}

// ---- stops ----

TEST_F(Options, StopIdsOfOneFeed) {
  // In a one-feed network stop ids are bare and exact. A feed prefix, another case, a trailing
  // space or an empty id each raise KeyError naming the id.
  auto net = make_network(one_feed());
  EXPECT_EQ(ids::resolve_stop(*net, "S1"), StopIdx(0));
  EXPECT_EQ(ids::resolve_stop(*net, "S6"), StopIdx(5));
  for (const char* id : {"0:S1", "s1", "S1 ", ""}) {
    const Raised r = raised_by([&] { ids::resolve_stop(*net, id); });
    EXPECT_EQ(r.type, PyExc_KeyError) << id;
    EXPECT_EQ(r.message, fmt::format("unknown stop_id '{}'", id));
  }
  // Public ids come back bare in a one-feed network.
  EXPECT_EQ(ids::public_stop_id(*net, StopIdx(2)), "S3");
  EXPECT_EQ(ids::public_id(*net, 0, "R1"), "R1");
  EXPECT_EQ(ids::public_route_id(*net, 1), "R2");
}

TEST_F(Options, StopIdsOfTwoFeeds) {
  // S1 exists in both feeds, so bare S1 is ambiguous and the error tells how to qualify it. S2
  // exists only in feed 1 and resolves either bare or qualified.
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
  // A zero-padded feed index, a feed that does not exist and an id absent from the named feed are
  // all unknown.
  for (const char* id : {"01:S2", "2:S1", "0:S2"})
    EXPECT_EQ(raised_by([&] { ids::resolve_stop(*net, id); }).message, fmt::format("unknown stop_id '{}'", id));

  // Public ids carry their feed prefix in a two-feed network.
  EXPECT_EQ(ids::public_stop_id(*net, StopIdx(2)), "1:S1");
  EXPECT_EQ(ids::public_route_id(*net, 0), "0:R1");
  EXPECT_EQ(ids::public_id(*net, 1, "T9"), "1:T9");
}

// ---- services ----

std::vector<bool> mask(std::initializer_list<int> v) { return std::vector<bool>(v.begin(), v.end()); }

// Rows follow the service order WK, SAT, HOL. The previous-day mask asks for the day before the
// given date, so a Friday looks back to the added holiday Thursday and a Monday to a Sunday with
// no service. A date before the calendar gives all zeros, and an unpadded month and day are
// accepted.
TEST_F(Options, ServiceMasksOfADateAndTheDayBefore) {
  auto net = make_network(one_feed());
  // Rows: WK 0, SAT 1, HOL 2 (added on Thursday 29 February 2024).
  EXPECT_EQ(service_masks::active_services(*net, "2024-03-01"), mask({1, 0, 0}));           // Friday
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-03-01"), mask({1, 0, 1}));  // 29 February
  EXPECT_EQ(service_masks::active_services(*net, "2024-03-02"), mask({0, 1, 0}));           // Saturday
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-03-02"), mask({1, 0, 0}));
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-03-04"), mask({0, 0, 0}));  // Sunday before
  EXPECT_EQ(service_masks::active_services_previous(*net, "2024-01-01"), mask({0, 0, 0}));  // before the calendar
  EXPECT_EQ(service_masks::active_services(*net, "2024-3-1"), mask({1, 0, 0}));

  // Each refusal quotes the text and appends parse_date's own reason, for the plain and the
  // previous-day lookup alike.
  const auto reason = [](const char* text) { return pelmor_gtfs::service::parse_date(text).error(); };
  for (const char* text : {"2024-02-30", "2024-13-01", "20240301", "", "2024-03-01 ", "tomorrow"}) {
    for (bool previous : {false, true}) {
      const Raised r = raised_by([&] {
        previous ? service_masks::active_services_previous(*net, text) : service_masks::active_services(*net, text);
      });
      EXPECT_EQ(r.type, PyExc_ValueError) << text;
      EXPECT_EQ(r.message, fmt::format("invalid date '{}': {}", text, reason(text)));
    }
  }
  // The earliest date parse_date accepts has no day before it. The previous-day lookup refuses it
  // and echoes the date zero-padded, while the plain lookup gives an all-zero mask.
  const Raised earliest = raised_by([&] { service_masks::active_services_previous(*net, "-32767-1-1"); });
  EXPECT_EQ(earliest.type, PyExc_ValueError);
  EXPECT_EQ(earliest.message, "date '-32767-01-01' has no previous day");
  EXPECT_EQ(service_masks::active_services(*net, "-32767-1-1"), mask({0, 0, 0}));
}

TEST_F(Options, ServiceMasksOfACalendarWithoutServices) {
  // A feed with one stop and no services gives empty masks, not an error.
  model::Feed f;
  f.feed_count = 1;
  f.stops = {stop(0, "A")};
  auto net = make_network(std::move(f));
  EXPECT_TRUE(service_masks::active_services(*net, "2024-03-01").empty());
  EXPECT_TRUE(service_masks::active_services_previous(*net, "2024-03-01").empty());
}

// ---- exclusions ----

std::vector<std::string> ids(std::initializer_list<const char*> v) { return {v.begin(), v.end()}; }

TEST_F(Options, ExclusionMasksOfOneFeed) {
  auto net = make_network(one_feed());
  // No ids, or only ids that match nothing (R9, T9, and r1 in the wrong case), give a null
  // pointer: unknown route and trip ids are ignored.
  const auto none = ids({});
  EXPECT_EQ(exclusions::exclusion_masks(*net, none, none, none), nullptr);
  const auto nothing = ids({"R9", "T9", "r1"});
  EXPECT_EQ(exclusions::exclusion_masks(*net, nothing, nothing, none), nullptr);

  const auto routes = ids({"R2", "R9"});
  // Masks are filled only for the kinds named. The route mask has one entry per route, here R2 at
  // index 1, and the trip and stop masks stay empty.
  auto ex = exclusions::exclusion_masks(*net, routes, none, none);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->routes, mask({0, 1}));
  EXPECT_TRUE(ex->trips.empty());
  EXPECT_TRUE(ex->stops.empty());

  const auto trips = ids({"T1"}), stops = ids({"S6", "S2"});
  ex = exclusions::exclusion_masks(*net, none, trips, stops);
  ASSERT_NE(ex, nullptr);
  EXPECT_TRUE(ex->routes.empty());
  // Every trip index listed under T1 is excluded. The stop mask marks S2 at index 1 and S6 at
  // index 5.
  std::vector<bool> want_trips(net->timetable().trip_count(), false);
  for (TripIdx t : net->trip_ids.at("T1")) want_trips[t.value] = true;
  EXPECT_EQ(ex->trips, want_trips);
  EXPECT_EQ(ex->stops, mask({0, 1, 0, 0, 0, 1}));

  // A stop that does not resolve fails the whole call, whatever else matched.
  const auto bad = ids({"S1", "nope"});
  // Unlike unknown routes and trips, an unknown stop raises KeyError.
  const Raised r = raised_by([&] { exclusions::exclusion_masks(*net, routes, trips, bad); });
  EXPECT_EQ(r.type, PyExc_KeyError);
  EXPECT_EQ(r.message, "unknown stop_id 'nope'");
}

TEST_F(Options, ExclusionMasksOfTwoFeedsMatchPublicIds) {
  auto net = make_network(two_feeds());
  const auto none = ids({});
  // Bare ids match nothing with two feeds because the public ids are qualified.
  const auto bare = ids({"R1", "T1"});
  EXPECT_EQ(exclusions::exclusion_masks(*net, bare, bare, none), nullptr);

  const auto routes = ids({"1:R1"}), trips = ids({"0:T1"});
  auto ex = exclusions::exclusion_masks(*net, routes, trips, none);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->routes, mask({0, 1}));
  // 0:T1 must name exactly one trip, and only that feed's T1 is excluded, not 1:T1.
  ASSERT_EQ(net->trip_ids.at("0:T1").size(), 1u);
  EXPECT_TRUE(ex->trips[net->trip_ids.at("0:T1")[0].value]);
  EXPECT_FALSE(ex->trips[net->trip_ids.at("1:T1")[0].value]);

  const auto shared = ids({"S1"});
  // Stops go through stop resolution, so a bare shared stop id raises the same ambiguity error.
  EXPECT_EQ(raised_by([&] { exclusions::exclusion_masks(*net, none, none, shared); }).message,
            "stop_id 'S1' occurs in several feeds; qualify it as '<feed_index>:S1'");
}

// ---- router choice ----

TEST_F(Options, TimeRouterChoice) {
  using router_choice::RouterChoice;
  // resolve_time_router takes the router name, a service date and whether exclusions were given.
  // raptor, and auto on every date tried, choose Raptor.
  auto net = make_network(one_feed());
  EXPECT_EQ(router_choice::resolve_time_router(*net, "raptor", "2024-01-05", true), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-05", false), RouterChoice::Raptor);

  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-05", true), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-1-5", false), RouterChoice::Raptor);
  EXPECT_EQ(router_choice::resolve_time_router(*net, "auto", "2024-01-06", false), RouterChoice::Raptor);

  // tbtr with exclusions is a ValueError, while tbtr without them is reported as
  // NotImplementedError, so the exclusion check comes first.
  const Raised excl = raised_by([&] { router_choice::resolve_time_router(*net, "tbtr", "2024-01-05", true); });
  EXPECT_EQ(excl.type, PyExc_ValueError);
  EXPECT_EQ(excl.message, "route/trip/stop exclusions require router='raptor'");
  const Raised tbtr = raised_by([&] { router_choice::resolve_time_router(*net, "tbtr", "2024-01-05", false); });
  EXPECT_EQ(tbtr.type, PyExc_NotImplementedError);
  EXPECT_NE(tbtr.message.find("trip-based router is not built yet"), std::string::npos) << tbtr.message;

  // Names are matched exactly, with no case folding or trimming. The refusal shows the name
  // double-quoted, with quotes, backslashes, newlines and tabs escaped.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Auto", "\"Auto\""},         {"AUTO", "\"AUTO\""}, {"auto ", "\"auto \""}, {"fast", "\"fast\""},
      {"", "\"\""},                 {"a\"b\\c", "\"a\\\"b\\\\c\""}, {"x\ny\t", "\"x\\ny\\t\""},
  };
  for (const auto& [name, shown] : refused) {
    // The name is checked before exclusions: the same ValueError comes with or without them.
    for (bool exclusions : {false, true}) {
      const Raised r = raised_by([&] { router_choice::resolve_time_router(*net, name, "2024-01-05", exclusions); });
      EXPECT_EQ(r.type, PyExc_ValueError) << name;
      EXPECT_EQ(r.message, "router must be 'auto', 'raptor', or 'tbtr', not " + shown);
    }
  }
}

// ---- journey dictionaries ----

std::vector<std::string> key_list(std::initializer_list<const char*> v) { return {v.begin(), v.end()}; }

// Reuses the suite's interpreter. Each test gets a one-feed network with one footpath from stop 2
// to stop 3. It also gets a journey of access, a T1 ride, two transfers and egress, from 28500 to
// 29900 s.
class JourneyDicts : public Options {
 protected:
  void SetUp() override {
    // An edge of 120 s and 123.5 m; the metres reappear as the first transfer's distance.
    const pelmor_core::transfers::Edge edges[] = {{StopIdx(2), StopIdx(3), 120, 123.5}};
    Transfers footpaths = *Transfers::from_edges(6, edges);
    net = make_network(one_feed(), &footpaths);
    t1 = net->trip_ids.at("T1")[0];
    journey.departure = 28500;
    journey.arrival = 29900;
    // Only the 2-to-3 transfer matches the footpath; the 3-to-0 transfer has none.
    journey.legs = {Leg::Access{StopIdx(0), 28500, 28800},
                    Leg::Transit{0, 2, t1, StopIdx(0), StopIdx(2), 28830, 29400},
                    Leg::Transfer{StopIdx(2), StopIdx(3), 29400, 29520},
                    Leg::Transfer{StopIdx(3), StopIdx(0), 29520, 29600},
                    Leg::Egress{StopIdx(3), 29600, 29900}};
  }

  std::unique_ptr<TransportNetwork> net;
  TripIdx t1;
  Journey journey;
};

TEST_F(JourneyDicts, KeysAndValuesPerLegKind) {
  // Walk maps are keyed by stop index. access[0] serves the access leg to stop 0, while egress[5]
  // misses egress stop 3.
  journeys::WalkMaps walks;
  walks.access[0] = 250.0;
  walks.egress[5] = 99.0;
  // After the journey come the walk maps, the geometry flag and the transfers the search used.
  Ref d = journeys::journey_to_dict(*net, journey, &walks, false, net->transfers);
  EXPECT_EQ(keys(d.get()), key_list({"departure_s", "arrival_s", "rides", "legs"}));
  EXPECT_EQ(repr(item(d.get(), "departure_s")), "28500");
  EXPECT_EQ(repr(item(d.get(), "arrival_s")), "29900");
  EXPECT_EQ(repr(item(d.get(), "rides")), "1");
  ASSERT_EQ(PyList_GET_SIZE(item(d.get(), "legs")), 5);

  EXPECT_EQ(keys(leg_at(d, 0)), key_list({"type", "to_stop", "departure_s", "arrival_s", "distance_m",
                                          "distance_provenance", "geometry"}));
  EXPECT_EQ(repr(leg_at(d, 0)),
            "{'type': 'access', 'to_stop': 'S1', 'departure_s': 28500, 'arrival_s': 28800, 'distance_m': 250.0, "
            "'distance_provenance': None, 'geometry': None}");
  EXPECT_EQ(repr(leg_at(d, 1)),
            "{'type': 'transit', 'trip_id': 'T1', 'route_id': 'R1', 'route_short_name': '1', 'board_stop': 'S1', "
            "'alight_stop': 'S3', 'departure_s': 28830, 'arrival_s': 29400, 'distance_m': None, "
            "'distance_provenance': None, 'geometry': None}");
  EXPECT_EQ(repr(leg_at(d, 2)),
            "{'type': 'transfer', 'from_stop': 'S3', 'to_stop': 'S4', 'departure_s': 29400, 'arrival_s': 29520, "
            "'distance_m': 123.5, 'distance_provenance': None, 'geometry': None}");
  // No footpath edge between the stops in the given transfers.
  EXPECT_EQ(repr(item(leg_at(d, 3), "distance_m")), "None");
  // The egress stop is not in the walk maps.
  EXPECT_EQ(repr(leg_at(d, 4)),
            "{'type': 'egress', 'from_stop': 'S4', 'departure_s': 29600, 'arrival_s': 29900, 'distance_m': None, "
            "'distance_provenance': None, 'geometry': None}");

  // Transfer distances come from the transfers the search used.
  const Transfers none = Transfers::empty(6);
  // Null walk maps and empty transfers leave both distances None.
  Ref other = journeys::journey_to_dict(*net, journey, nullptr, false, none);
  EXPECT_EQ(repr(item(leg_at(other, 2), "distance_m")), "None");
  EXPECT_EQ(repr(item(leg_at(other, 0), "distance_m")), "None");
}

TEST_F(JourneyDicts, RidesCountTransitLegsOnly) {
  Journey walk_only;
  walk_only.legs = {Leg::Access{StopIdx(0), 0, 10}, Leg::Transfer{StopIdx(2), StopIdx(3), 10, 20},
                    Leg::Egress{StopIdx(3), 20, 30}};
  // Rides count only transit legs, and an empty journey is all zeros with no legs.
  Ref d = journeys::journey_to_dict(*net, walk_only, nullptr, true, net->transfers);
  EXPECT_EQ(repr(item(d.get(), "rides")), "0");
  Journey empty;
  Ref e = journeys::journey_to_dict(*net, empty, nullptr, false, net->transfers);
  EXPECT_EQ(repr(e.get()), "{'departure_s': 0, 'arrival_s': 0, 'rides': 0, 'legs': []}");
}

TEST_F(JourneyDicts, TripDistancesAndLegGeometries) {
  // Cumulative distances chosen so that single and double precision differ.
  std::vector<pelmor_core::geometry::TripDistances> rows;
  // Cumulative distances per trip run 0, 0.1, 0.1, 0.3, 0.4, then 1e8 from position 5. The 2-to-5
  // leg is 1e8f - 0.1f, which is 1e8 in single precision since floats there are 8 apart, but about
  // 99999999.9 in double. The single-precision value is expected.
  for (std::uint32_t t = 0; t < net->timetable().trip_count(); ++t) {
    const std::size_t n = net->timetable().trip_stop_times(TripIdx(t)).size();
    std::vector<float> d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = i == 2 ? 0.1f : i < 5 ? 0.1f * float(i) : 1.0e8f;
    rows.push_back({TripIdx(t), d, pelmor_core::geometry::DistanceProvenance::MapMatched});
  }
  net->trip_distances = *pelmor_core::geometry::TripGeometry::from_trips(net->timetable(), rows);
  const float want = 1.0e8f - 0.1f;  // 1e8 in single precision, 99999999.9 in double
  // Makes sure the precisions differ, so the next check can tell them apart.
  ASSERT_NE(static_cast<double>(want), 1.0e8 - static_cast<double>(0.1f));
  Journey j;
  j.legs = {Leg::Transit{2, 5, t1, StopIdx(2), StopIdx(5), 29430, 30300}};
  Ref d = journeys::journey_to_dict(*net, j, nullptr, false, net->transfers);
  EXPECT_EQ(PyFloat_AsDouble(item(leg_at(d, 0), "distance_m")), static_cast<double>(want));
  // MapMatched shows as 'map_matched', and geometry stays None with the flag off.
  EXPECT_EQ(repr(item(leg_at(d, 0), "distance_provenance")), "'map_matched'");
  EXPECT_EQ(repr(item(leg_at(d, 0), "geometry")), "None");

  // Leg geometries: one straight polyline shared by every trip.
  pelmor_core::geometry::Polyline line{{13.0, 13.5}, {52.0, 52.5}, {0.0, 5000.0}};
  std::vector<pelmor_core::geometry::TripPositions> positions;
  // Stop i of every trip sits 1000·i metres along the one polyline.
  for (std::uint32_t t = 0; t < net->timetable().trip_count(); ++t) {
    const std::size_t n = net->timetable().trip_stop_times(TripIdx(t)).size();
    std::vector<double> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = 1000.0 * double(i);
    positions.push_back({TripIdx(t), 0, p});
  }
  const pelmor_core::geometry::Polyline lines[] = {line};
  net->leg_geometry = *pelmor_core::geometry::LegGeometry::make(net->timetable(), lines, positions);
  // With the flag on, geometry is the WKB line string of leg_coordinates for t1 from position 2 to
  // 5.
  Ref g = journeys::journey_to_dict(*net, j, nullptr, true, net->transfers);
  PyObject* wkb = item(leg_at(g, 0), "geometry");
  ASSERT_TRUE(PyBytes_Check(wkb));
  const auto expected = pelmor_core::geometry::wkb_line_string(net->leg_geometry->leg_coordinates(t1, 2, 5));
  EXPECT_EQ(std::string(PyBytes_AS_STRING(wkb), std::size_t(PyBytes_GET_SIZE(wkb))),
            std::string(expected.begin(), expected.end()));
  EXPECT_EQ(keys(leg_at(g, 0)).back(), "geometry");  // transit legs never carry street keys
  Ref off = journeys::journey_to_dict(*net, j, nullptr, false, net->transfers);
  EXPECT_EQ(repr(item(leg_at(off, 0), "geometry")), "None");
}

TEST_F(JourneyDicts, TwoFeedsShowQualifiedIds) {
  // With two feeds, trip, route and stop ids carry their feed prefix.
  auto two = make_network(two_feeds());
  const TripIdx t = two->trip_ids.at("1:T1")[0];
  Journey j;
  j.legs = {Leg::Transit{0, 2, t, StopIdx(2), StopIdx(4), 30030, 30600}};
  Ref d = journeys::journey_to_dict(*two, j, nullptr, false, two->transfers);
  EXPECT_EQ(repr(leg_at(d, 0)),
            "{'type': 'transit', 'trip_id': '1:T1', 'route_id': '1:R1', 'route_short_name': 'B', "
            "'board_stop': '1:S1', 'alight_stop': '1:X', 'departure_s': 30030, 'arrival_s': 30600, "
            "'distance_m': None, 'distance_provenance': None, 'geometry': None}");
}

TEST_F(JourneyDicts, IndicesOutsideTheNetworkBreakAnInvariant) {
  Journey j;
  // Alight position 6, stop 6 of 6 stops and trip 7 all lie outside the network.
  j.legs = {Leg::Transit{0, 6, t1, StopIdx(0), StopIdx(5), 0, 1}};
  EXPECT_THROW(journeys::journey_to_dict(*net, j, nullptr, false, net->transfers),
               pelmor_core::InvariantError);
  j.legs = {Leg::Access{StopIdx(6), 0, 1}};
  EXPECT_THROW(journeys::journey_to_dict(*net, j, nullptr, false, net->transfers),
               pelmor_core::InvariantError);
  j.legs = {Leg::Transit{0, 1, TripIdx(7), StopIdx(0), StopIdx(1), 0, 1}};
  EXPECT_THROW(journeys::journey_to_dict(*net, j, nullptr, false, net->transfers),
               pelmor_core::InvariantError);
}

TEST_F(JourneyDicts, WalkOnlyJourney) {
  // walk_journey_dict takes departure, duration, both ends, geometry flag and distance. With
  // distinct ends and no street network, the leg has no geometry and no street keys, and arrival
  // is 28800 + 600 = 29400.
  journeys::DoorToDoor ends{52.5, 13.4, 52.6, 13.5};
  Ref d = journeys::walk_journey_dict(28800, 600, ends, true, 712.5);
  EXPECT_EQ(keys(d.get()), key_list({"departure_s", "arrival_s", "rides", "legs"}));
  // No walking street network: no geometry and no street keys.
  EXPECT_EQ(repr(d.get()),
            "{'departure_s': 28800, 'arrival_s': 29400, 'rides': 0, 'legs': [{'type': 'walk', 'departure_s': 28800, "
            "'arrival_s': 29400, 'distance_m': 712.5, 'distance_provenance': None, 'geometry': None}]}");

  // kU32Max - 599 + 600 is exactly kU32Max, reported on both the journey and the leg.
  Ref late = journeys::walk_journey_dict(kU32Max - 599, 600, ends, false, 712.5);
  EXPECT_EQ(repr(item(late.get(), "arrival_s")), "4294967295");
  EXPECT_EQ(repr(item(leg_at(late, 0), "arrival_s")), "4294967295");

  // Equal ends give a walk with no edges and 0 m. With the flag on, its geometry is a two-point
  // line at one place.
  journeys::DoorToDoor same{52.5, 13.4, 52.5, 13.4};
  Ref here = journeys::walk_journey_dict(100, 0, same, true, 0.0);
  PyObject* leg = leg_at(here, 0);
  EXPECT_EQ(keys(leg), key_list({"type", "departure_s", "arrival_s", "distance_m", "distance_provenance", "geometry",
                                 "street_edges", "street_meters"}));
  // The point lists 13.4 before 52.5, the reverse of their order in the ends.
  const pelmor_core::geometry::Point p{13.4, 52.5};
  const pelmor_core::geometry::Point pts[] = {p, p};
  const auto wkb = pelmor_core::geometry::wkb_line_string(pts);
  PyObject* g = item(leg, "geometry");
  ASSERT_TRUE(PyBytes_Check(g));
  EXPECT_EQ(std::string(PyBytes_AS_STRING(g), std::size_t(PyBytes_GET_SIZE(g))), std::string(wkb.begin(), wkb.end()));
  EXPECT_EQ(repr(item(leg, "street_edges")), "[]");
  EXPECT_EQ(repr(item(leg, "street_meters")), "0.0");

  // With the flag off, geometry is None and there are no street keys.
  Ref plain = journeys::walk_journey_dict(100, 0, same, false, 0.0);
  EXPECT_EQ(keys(leg_at(plain, 0)).back(), "geometry");
  EXPECT_EQ(repr(item(leg_at(plain, 0), "geometry")), "None");
}

TEST_F(Options, FeedErrorsBecomeValueErrorsWithTheirChain) {
  // A feed error becomes a ValueError whose message is the error's full chain text.
  const auto err = pelmor_gtfs::Error::unknown_route("T1", "R9");
  const Raised r = raised_by([&] { to_py_error(err); });
  EXPECT_EQ(r.type, PyExc_ValueError);
  EXPECT_EQ(r.message, pelmor_gtfs::error_chain(err));
}

}  // namespace
