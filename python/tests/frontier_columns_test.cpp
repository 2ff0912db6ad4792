// Frontier tables, inside an embedded interpreter: a journey's row (rides and
// unrounded grams), a cell's order and Pareto marks, and the NumPy columns.
#include <gtest/gtest.h>

#define PELMOR_NUMPY_IMPORT  // this test binary imports the NumPy API itself
#include "numpy.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "embedded.hpp"
#include "frontier_columns.hpp"
#include "test_timetables.hpp"

namespace {

using namespace pelmor_py;
using namespace pelmor_test::embedded;
using pelmor_core::geometry::TripDistances;
using pelmor_core::geometry::TripGeometry;
using pelmor_core::journey::Journey;
using pelmor_core::journey::Leg;
using pelmor_network::queries::frontier_row;
using pelmor_network::queries::FrontierColumns;
using pelmor_network::queries::FrontierRow;
using pelmor_test::at;
using pelmor_test::StopIdx;
using pelmor_test::TripIdx;

// Stands for a missing emission factor and for grams that cannot be resolved.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Grams are each transit leg's distance in kilometres times its factor, summed without rounding,
// and rides count transit legs. The first factor goes with trip 0's ride and the second with trip
// 1's.
TEST(FrontierRows, RidesAndUnroundedGramsOfTheTransitLegs) {
  // Trip 0 rides stops 0-1-2 over 0, 1234.5 and 3000 m; trip 1 rides 2-3 over 0 and 500 m.
  const auto tt = pelmor_test::build(4, {{{0, 1, 2}, 0, {{at({100, 200, 300})}}}, {{2, 3}, 0, {{at({400, 500})}}}});
  auto distances = *TripGeometry::from_trips(
      tt, {TripDistances{TripIdx(0), {0.0f, 1234.5f, 3000.0f}}, TripDistances{TripIdx(1), {0.0f, 500.0f}}});
  // Boarding at position 1 and alighting at 2 covers 3000 - 1234.5 = 1765.5 m, so 1.7655 km ×
  // 1.2345678 ≈ 2.1796 g. The second ride adds 0.5 km × 7.0 = 3.5 g, about 5.6796 g in all.
  const Leg first = Leg::Transit{1, 2, TripIdx(0), StopIdx(1), StopIdx(2), 200, 300};
  const Leg second = Leg::Transit{0, 1, TripIdx(1), StopIdx(2), StopIdx(3), 400, 500};
  const Leg walk = Leg::Transfer{StopIdx(3), StopIdx(0), 500, 560};
  const Journey two_rides{{Leg::Access{StopIdx(1), 90, 100}, first, second, walk}, 90, 560};

  struct Case {
    const char* name;
    std::vector<double> factors;
    Journey journey;
    FrontierRow expected;
  };
  const std::vector<Case> cases = {
      {"grams summed ride by ride, not rounded", {1.2345678, 7.0}, two_rides,
       {90, 560, 2, 1765.5f / 1000.0 * 1.2345678 + 500.0 / 1000.0 * 7.0}},
      {"a factor of zero adds nothing", {0.0, 7.0}, two_rides, {90, 560, 2, 3.5}},
      {"a pure walk has no rides and no grams", {NaN, NaN}, Journey{{walk}, 500, 560}, {500, 560, 0, 0.0}},
  };
  // The NaN row is checked separately below.
  for (const Case& c : cases) EXPECT_EQ(frontier_row(distances, c.factors, c.journey), c.expected) << c.name;

  const std::vector<double> one_missing = {NaN, 7.0};
  const FrontierRow unresolved = frontier_row(distances, one_missing, two_rides);
  // One ride without a factor makes the whole sum NaN, while the ride count stays 2.
  EXPECT_TRUE(std::isnan(unresolved.grams)) << "one ride without a factor makes the row NaN";
  EXPECT_EQ(unresolved.rides, 2u);
}

// A cell's rows after push_cell: (travel time, grams, mark) in column order.
struct Marked {
  std::uint32_t travel_time;
  double grams;
  bool frontier;
  std::uint32_t departure;
  // Two NaN grams count as equal, so NaN rows can appear in expected lists.
  bool operator==(const Marked& o) const {
    return travel_time == o.travel_time && frontier == o.frontier && departure == o.departure &&
           (grams == o.grams || (std::isnan(grams) && std::isnan(o.grams)));
  }
};
void PrintTo(const Marked& m, std::ostream* os) {
  *os << "(" << m.travel_time << " s, " << m.grams << " g, " << (m.frontier ? "on" : "off") << ", dep "
      << m.departure << ")";
}

// Reads the columns row by row, checking that each travel time equals arrival minus departure.
std::vector<Marked> marked(const FrontierColumns& c) {
  std::vector<Marked> out;
  for (std::size_t i = 0; i < c.frontier.size(); ++i) {
    EXPECT_EQ(c.travel_time[i], c.arrival[i] - c.departure[i]);
    out.push_back({c.travel_time[i], c.emissions[i], c.frontier[i] == 1, c.departure[i]});
  }
  return out;
}

// push_cell sorts a cell by travel time, putting NaN grams last within a time and keeping ties in
// input order. It then marks a row off when a faster row has no more grams. Rows with equal time
// and grams both stay on. NaN rows are never on and never push another row off.
TEST(FrontierRows, ACellIsSortedAndMarkedAgainstEveryOtherRow) {
  // Rows as (departure, travel time, grams); rides play no part.
  auto row = [](std::uint32_t departure, std::uint32_t travel, double grams) {
    return FrontierRow{departure, departure + travel, 1, grams};
  };
  struct Case {
    const char* name;
    std::vector<FrontierRow> rows;
    std::vector<Marked> expected;
  };
  const std::vector<Case> cases = {
      {"faster dirtier and slower cleaner both on; slower with the same grams off",
       {row(0, 900, 10.0), row(0, 600, 50.0), row(0, 1200, 10.0)},
       {{600, 50.0, true, 0}, {900, 10.0, true, 0}, {1200, 10.0, false, 0}}},
      {"equal time and grams are both on and keep their order",
       {row(100, 600, 5.0), row(50, 600, 5.0)},
       {{600, 5.0, true, 100}, {600, 5.0, true, 50}}},
      {"NaN grams sort last within a time and are never on",
       {row(0, 600, NaN), row(1, 600, 9.0), row(2, 300, NaN)},
       {{300, NaN, false, 2}, {600, 9.0, true, 1}, {600, NaN, false, 0}}},
      {"a NaN row never pushes a slower row off", {row(0, 300, NaN), row(0, 900, 40.0)},
       {{300, NaN, false, 0}, {900, 40.0, true, 0}}},
      {"every row NaN: none on", {row(0, 300, NaN), row(0, 200, NaN)},
       {{200, NaN, false, 0}, {300, NaN, false, 0}}},
      {"a walk-only row is off only when a faster row has no more grams",
       {row(0, 1500, 0.0), row(0, 1200, 0.0), row(0, 600, 30.0)},
       {{600, 30.0, true, 0}, {1200, 0.0, true, 0}, {1500, 0.0, false, 0}}},
      {"an empty cell adds nothing", {}, {}},
  };
  for (const Case& c : cases) {
    FrontierColumns columns;
    // Every row of the cell gets from index 3 and to index 4.
    columns.push_cell(3, 4, c.rows);
    EXPECT_EQ(marked(columns), c.expected) << c.name;
    EXPECT_EQ(columns.from_index, std::vector<std::uint32_t>(c.rows.size(), 3)) << c.name;
    EXPECT_EQ(columns.to_index, std::vector<std::uint32_t>(c.rows.size(), 4)) << c.name;
  }
}

// NumPy must import in the interpreter the tests run: a test that cannot run
// fails (never counts as skipped), saying why.
class FrontierDict : public Embedded {
 protected:
  // NumPy's C API is imported once per suite. A failure is printed, and each test then fails in
  // SetUp instead of being skipped.
  static void SetUpTestSuite() {
    Embedded::SetUpTestSuite();
    // _import_array returns a negative value, with a Python error set, when NumPy cannot be
    // loaded.
    numpy_ = _import_array() >= 0;
    if (!numpy_) PyErr_Print();
  }
  void SetUp() override { ASSERT_TRUE(numpy_) << "NumPy did not import into " << Py_GetVersion(); }
  // An inline static member needs no definition outside the class.
  static inline bool numpy_ = false;
};

// The dtype's repr, e.g. dtype('uint32').
std::string dtype_of(PyObject* array) {
  Ref dtype = Ref::steal(PyObject_GetAttrString(array, "dtype"));
  return repr(dtype.get());
}

TEST_F(FrontierDict, EightColumnsInOrderWithTheirTypes) {
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"from_index", "dtype('uint32')"},   {"to_index", "dtype('uint32')"}, {"departure_s", "dtype('uint32')"},
      {"arrival_s", "dtype('uint32')"},    {"travel_time_s", "dtype('uint32')"}, {"rides", "dtype('uint32')"},
      {"emissions", "dtype('float64')"},   {"frontier", "dtype('bool')"}};
  // An empty table and a table of two cells with two rows each must both give all eight columns,
  // in order, with their dtypes and of lengths 0 and 4.
  for (const std::size_t cells : {0, 2}) {
    FrontierColumns table;
    for (std::uint32_t cell = 0; cell < cells; ++cell)
      table.push_cell(0, cell, {FrontierRow{100, 700, 1, 5.0}, FrontierRow{100, 400, 2, NaN}});
    // The table is moved into the dictionary builder.
    Ref dict = frontiers::columns_dict(std::move(table));
    std::vector<std::string> names;
    for (const auto& [name, dtype] : columns) names.push_back(name);
    EXPECT_EQ(keys(dict.get()), names);
    for (const auto& [name, dtype] : columns) {
      PyObject* array = PyDict_GetItemString(dict.get(), name.c_str());
      ASSERT_TRUE(array && PyArray_Check(array)) << name;
      EXPECT_EQ(dtype_of(array), dtype) << name;
      EXPECT_EQ(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array)), npy_intp(2 * cells)) << name;
    }
    if (cells == 0) continue;
    Ref marks = Ref::steal(PyObject_Str(PyDict_GetItemString(dict.get(), "frontier")));
    EXPECT_STREQ(PyUnicode_AsUTF8(marks.get()), "[False  True False  True]");
    Ref to = Ref::steal(PyObject_Str(PyDict_GetItemString(dict.get(), "to_index")));
    EXPECT_STREQ(PyUnicode_AsUTF8(to.get()), "[0 0 1 1]");
  }
}

}  // namespace
