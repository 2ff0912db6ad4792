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
#include "network.hpp"
#include "network_fixtures.hpp"
#include "pelmor_core/geometry.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_gtfs/service.hpp"
#include "pelmor_gtfs/timetable.hpp"
#include "embedded.hpp"
#include "py.hpp"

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

// Adds nothing to Embedded; it only gives these tests their own suite name.
class QueryArguments : public Embedded {};

// ---- departures ----

Departures departure_arg(PyObject* value) {
  // Wraps the value as the sole positional argument of a travel_time_matrix call whose only
  // parameter is named departure, so its messages read as they would from Python.
  PyObject* args[] = {value};
  Args a("travel_time_matrix", {"departure"}, 1, args, 1, nullptr);
  // Conversion raises type errors at once, while bad time strings surface only later, when
  // parsed() is called on the result.
  return a.get<Departures>(0);
}

TEST_F(QueryArguments, DepartureArgumentChoosesOneOrMany) {
  Ref one = eval("'08:00:00'");
  // A single string gives one moment in seconds after midnight: 8 × 3600 = 28800.
  EXPECT_EQ(or_raise(departure_arg(one.get()).parsed()), (std::vector<std::uint32_t>{28800}));

  Ref many = eval("['9:00:00', '9:00:00']");
  // Duplicates are kept, and single-digit hours are accepted: 9 × 3600 = 32400, twice.
  EXPECT_EQ(or_raise(departure_arg(many.get()).parsed()), (std::vector<std::uint32_t>{32400, 32400}));
  Ref tup = eval("('9:00:00', '8:00:00')");
  // A tuple is accepted like a list, and order is kept rather than sorted: 32400 then 28800.
  EXPECT_EQ(or_raise(departure_arg(tup.get()).parsed()), (std::vector<std::uint32_t>{32400, 28800}));

  struct Refused {
    const char* value;
    PyObject* type;
    std::string message;
  };
  // One malformed element refuses the whole list with the same message as the bare string, and an
  // empty list is refused too.
  const std::vector<Refused> cases = {
      {"[]", PyExc_ValueError, "departure names no moments"},
      {"['8:00:00', '8:00']", PyExc_ValueError, "invalid time '8:00': expected HH:MM:SS"},
      {"'8:00'", PyExc_ValueError, "invalid time '8:00': expected HH:MM:SS"},
  };
  for (const auto& c : cases) {
    Ref v = eval(c.value);
    // Each refusal passes conversion and is only raised when parsed() goes through or_raise.
    const Raised r = raised_by([&] { or_raise(departure_arg(v.get()).parsed()); });
    EXPECT_EQ(r.type, c.type) << c.value;
    EXPECT_EQ(r.message, c.message) << c.value;
  }
}

TEST_F(QueryArguments, DepartureOfAnotherTypeIsATypeErrorSayingWhatIsExpected) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {
      {"8", "argument 'departure': expected a time of day 'HH:MM:SS' (str) or a list of them, not 'int'"},
      {"None", "argument 'departure': expected a time of day 'HH:MM:SS' (str) or a list of them, not 'NoneType'"},
      {"{'8:00:00': 1}", "argument 'departure': expected a time of day 'HH:MM:SS' (str) or a list of them, not 'dict'"},
      {"['8:00:00', 9]",
       "argument 'departure': expected a time of day 'HH:MM:SS' (str) or a list of them: 'int' object is not an "
       "instance of 'str'"},
  };
  for (const auto& c : cases) {
    Ref v = eval(c.value);
    // No parsed() call is needed here: a wrong type fails while the argument is converted.
    const Raised r = raised_by([&] { departure_arg(v.get()); });
    EXPECT_EQ(r.type, PyExc_TypeError) << c.value;
    EXPECT_EQ(r.message, c.message) << c.value;
  }
}

TEST_F(QueryArguments, ArgumentRefusalsBecomeValueErrors) {
  // A leading space is not trimmed, and the message quotes the text exactly as given.
  const Raised time = raised_by([] { or_raise(parse_time(" 8:00:00")); });
  EXPECT_EQ(time.type, PyExc_ValueError);
  EXPECT_EQ(time.message, "invalid time ' 8:00:00': expected HH:MM:SS");

  // Duplicate points are allowed; the point index in the message counts from zero, so the third
  // point is reported as point 2.
  const std::pair<double, double> points[] = {{52.0, 13.0}, {52.0, 13.0}, {52.0, std::nan("")}};
  EXPECT_EQ(raised_by([&] { or_raise(validate_points(points)); }).message,
            "point 2 has non-finite coordinates");
  EXPECT_EQ(raised_by([] { or_raise(validate_window(0, {})); }).message, "window must be at least 1 second");
  // The window starts at the largest 32-bit value and spans 1 second, so its end passes the top of
  // the clock and must be refused rather than wrap.
  EXPECT_EQ(raised_by([] { or_raise(arrival_marks(kU32Max, 1)); }).message,
            "the arrival window overflows the router clock; narrow it");
  EXPECT_EQ(raised_by([] { or_raise(parse_provenance("Shape_dist")); }).message,
            "unknown distance provenance 'Shape_dist'");
}

// ---- query errors ----

TEST_F(QueryArguments, QueryErrorsRaiseTheExceptionOfTheirKind) {
  using pelmor_network::queries::ErrorKind;
  using pelmor_network::queries::QueryError;
  using pelmor_network::queries::QueryResult;
  // Every error kind has its own Python exception type, and the message text passes through
  // unchanged.
  const std::vector<std::pair<ErrorKind, PyObject*>> kinds = {
      {ErrorKind::Value, PyExc_ValueError},
      {ErrorKind::Key, PyExc_KeyError},
      {ErrorKind::Type, PyExc_TypeError},
      {ErrorKind::Memory, PyExc_MemoryError},
      {ErrorKind::NotImplemented, PyExc_NotImplementedError},
      {ErrorKind::Overflow, PyExc_OverflowError},
      {ErrorKind::Runtime, PyExc_RuntimeError},
  };
  for (const auto& [kind, type] : kinds) {
    const Raised r = raised_by([&] { or_raise(QueryResult<int>(std::unexpected(QueryError{kind, "why"}))); });
    EXPECT_EQ(r.type, type);
    EXPECT_EQ(r.message, "why");
  }
  // A successful result is returned as its plain value.
  EXPECT_EQ(or_raise(QueryResult<int>(7)), 7);
}

TEST_F(QueryArguments, FeedErrorsBecomeValueErrorsWithTheirChain) {
  // An unknown-route feed error is used here as a sample GTFS error.
  const auto err = pelmor_gtfs::Error::unknown_route("T1", "R9");
  const Raised r = raised_by([&] {
    or_raise(pelmor_network::queries::as_query(std::expected<int, pelmor_gtfs::Error>(std::unexpected(err))));
  });
  EXPECT_EQ(r.type, PyExc_ValueError);
  // The Python message is the whole error chain, not only the outermost message.
  EXPECT_EQ(r.message, pelmor_gtfs::error_chain(err));
}

}  // namespace
