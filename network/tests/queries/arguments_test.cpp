// The interpreter-free checks and conversions of query arguments.
#include "pelmor_network/queries/arguments.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace pelmor_network::queries;
using pelmor_core::geometry::DistanceProvenance;

// Covers the query argument helpers that need no interpreter: parse_time and the departure and
// router-clock parsers built on it, the minute marks of arrival and profile windows, window and
// point checks, error-text quoting, provenance names, and three number-to-text formats. Each test
// runs a table of cases through one function and compares either the value or the exact error
// message. Times are seconds on an unsigned 32-bit clock whose top value, 4294967295, is the
// unreached mark, so many cases sit at that edge.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseTime, AcceptedTexts) {
  // Hours may pass 24 and have no cap of their own. Any field may carry leading zeros and one plus
  // sign, and minutes and seconds must stay below 60. The largest accepted time is 1193046 * 3600
  // + 28 * 60 + 15 = 4294967295.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"1:00:00", 3600},
      {"24:00:00", 86400},
      {"25:00:00", 90000},
      {"0:0:0", 0},
      {"+1:00:00", 3600},
      {"08:30:15", 8 * 3600 + 30 * 60 + 15},
      {"0008:059:+09", 8 * 3600 + 59 * 60 + 9},
      {"1193046:28:15", 4294967295u},
      {"0:0:59", 59},
      {"0:59:0", 3540},
  };
  for (const auto& [text, seconds] : cases) {
    const auto t = parse_time(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(*t, seconds) << text;
  }
}

TEST(ParseTime, RefusedTextsQuoteTheWholeText) {
  // Refused texts: two or four fields, minutes or seconds of 60, a minus sign, blanks anywhere,
  // empty fields, a doubled or lone plus, sums past 4294967295, field values past 32 bits, and any
  // non-digit character.
  const std::vector<std::string> cases = {
      "8:00",
      "8:00:00:00",
      "08:60:00",
      "08:00:60",
      "-1:00:00",
      "",
      " 8:00:00",
      "8:00:00 ",
      "8: 00:00",
      "::",
      "8::00",
      "8:00:",
      "++1:00:00",
      "+:00:00",
      "1193046:28:16",
      "1193047:00:00",
      "4294967296:00:00",
      "0:4294967296:00",
      "8.5:00:00",
      "8:00:0x1",
      "\xd9\xa1:00:00",
  };
  for (const std::string& text : cases) {
    const auto t = parse_time(text);
    ASSERT_FALSE(t.has_value()) << text;
    // The message quotes the text exactly as given, even when it is empty.
    EXPECT_EQ(t.error().message(), "invalid time '" + text + "': expected HH:MM:SS");
  }
}

TEST(Departures, OneAndMany) {
  EXPECT_EQ(Departures{std::string("8:00:00")}.parsed(), (std::vector<std::uint32_t>{28800}));
  // Order and duplicates are kept.
  const Departures many{std::vector<std::string>{"9:00:00", "8:00:00", "9:00:00"}};
  EXPECT_EQ(many.parsed(), (std::vector<std::uint32_t>{32400, 28800, 32400}));

  // An empty list gets its own error, separate from the time message.
  const auto empty = Departures{std::vector<std::string>{}}.parsed();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "departure names no moments");

  // Parsing stops at the first bad time, so 'x' after '8:61:00' is never reported.
  const auto bad = Departures{std::vector<std::string>{"8:00:00", "8:61:00", "x"}}.parsed();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid time '8:61:00': expected HH:MM:SS");

  const auto bad_one = Departures{std::string("8")}.parsed();
  ASSERT_FALSE(bad_one.has_value());
  EXPECT_EQ(bad_one.error().message(), "invalid time '8': expected HH:MM:SS");
}

TEST(ArrivalMarks, CountAndSpacing) {
  struct Case {
    std::uint32_t arrival, window;
    std::vector<std::uint32_t> marks;
  };
  // Marks start at the arrival and step by 60 s while they stay inside the window. A window of 61
  // holds 1000 and 1060, because 1060 is only 60 s in, while a window of 60 holds just 1000. A
  // window of 0 holds no marks. A window is refused only when arrival + window passes 4294967295.
  const std::vector<Case> cases = {
      {1000, 0, {}},
      {1000, 1, {1000}},
      {1000, 60, {1000}},
      {1000, 61, {1000, 1060}},
      {1000, 120, {1000, 1060}},
      {1000, 121, {1000, 1060, 1120}},
      // The window may end exactly at the top of the clock.
      {4294967295u - 61, 61, {4294967295u - 61, 4294967295u - 1}},
      // Stepping stops when another 60 s would overflow.
      {4294967295u - 30, 30, {4294967295u - 30}},
  };
  for (const Case& c : cases) {
    const auto marks = arrival_marks(c.arrival, c.window);
    ASSERT_TRUE(marks.has_value()) << c.arrival << " " << c.window;
    EXPECT_EQ(*marks, c.marks) << c.arrival << " " << c.window;
    // Counted without being listed, the window agrees with its list.
    const auto counted = arrival_window(c.arrival, c.window);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->count, c.marks.size()) << c.arrival << " " << c.window;
    if (!c.marks.empty()) {
      EXPECT_EQ(counted->last(), c.marks.back()) << c.arrival << " " << c.window;
    }
  }
  // A window of 3600 from 0 holds the marks 0, 60, ..., 3540, sixty in all.
  EXPECT_EQ(arrival_marks(0, 3600)->size(), 60u);
  EXPECT_EQ(arrival_marks(4294967295u, 0)->size(), 0u);
}

TEST(ArrivalMarks, OverflowIsRefused) {
  // Each pair sums past 4294967295; for example, 4294967000 + 296 = 4294967296. arrival_window
  // must fail with the same error.
  for (auto [arrival, window] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {4294967295u, 1}, {4294967295u, 3600}, {4294967000u, 296}, {1, 4294967295u}}) {
    const auto marks = arrival_marks(arrival, window);
    ASSERT_FALSE(marks.has_value()) << arrival << " " << window;
    EXPECT_EQ(marks.error().message(), "the arrival window overflows the router clock; narrow it");
    EXPECT_EQ(arrival_window(arrival, window).error(), marks.error());
  }
}

TEST(ArrivalMarks, LongWindowsAreNotCappedByTheirMarkCount) {
  // What a long window may hold is the query's memory check, not a mark count.
  const std::uint32_t window = 16777217u * 60;
  const auto marks = arrival_marks(0, window);
  ASSERT_TRUE(marks.has_value());
  EXPECT_EQ(marks->size(), 16777217u);
  EXPECT_EQ(marks->back(), window - 60);
}

TEST(ProfileMarks, BeyondTwoToTheTwentyFourMarksAreRefusedAfterTheClock) {
  // 16777216 * 60 = 1006632960 s holds exactly 16777216 marks.
  const std::uint32_t fits = 16777216u * 60;
  EXPECT_EQ(profile_marks(0, fits)->size(), 16777216u);
  // The count is the window rounded up to whole minutes. fits + 1 needs 16777217, and 4294967295
  // needs (4294967295 + 59) / 60 = 71582789.
  for (const std::uint32_t window : {fits + 1, 4294967295u}) {
    const auto marks = profile_marks(0, window);
    ASSERT_FALSE(marks.has_value()) << window;
    EXPECT_EQ(marks.error().message(),
              fmt::format("window needs {} minute marks, more than the limit of 16777216; narrow it",
                          (std::uint64_t(window) + 59) / 60));
  }
  // With arrival 1, a window of 4294967295 overflows the clock, and that error comes instead of
  // the mark count, so the clock is checked first.
  EXPECT_EQ(profile_marks(1, 4294967295u).error().message(),
            "the arrival window overflows the router clock; narrow it");
  // Inside both bounds, profile_marks returns the same result as arrival_marks.
  EXPECT_EQ(profile_marks(1000, 121), arrival_marks(1000, 121));
}

TEST(RouterClock, TheUnreachedMarkIsNoStartingTime) {
  // 4294967294 is the latest start accepted. 4294967295 itself is refused for every parameter, and
  // the parameter's name leads the message.
  EXPECT_EQ(parse_clock_time("departure", "1193046:28:14"), 4294967294u);
  EXPECT_EQ(parse_clock_time("departure", "08:00:00"), 28800u);
  for (const char* param : {"departure", "deadline", "arrival"}) {
    const auto t = parse_clock_time(param, "1193046:28:15");
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), fmt::format("{} overflows the router clock; choose an earlier time", param));
  }
  // A malformed text keeps the time message.
  EXPECT_EQ(parse_clock_time("departure", "8:00").error().message(), "invalid time '8:00': expected HH:MM:SS");
  EXPECT_TRUE(within_router_clock("departure", 0).has_value());
}

TEST(DepartureWindow, OnlyTheRouterClockBoundsIt) {
  struct Case {
    std::uint32_t departure, window;
    bool accepted;
  };
  // A window is accepted while departure + window stays at or below 4294967295. So 28800 +
  // (4294967295 - 28800) fits but one second more does not, and 4294967294 + 1 fits while
  // 4294967295 + 1 does not.
  const std::vector<Case> cases = {
      {0, 4294967295u, true},
      {4294967294u, 1, true},
      {4294967294u, 2, false},
      {4294967295u, 1, false},
      {28800, 4294967295u - 28800, true},
      {28800, 4294967295u - 28799, false},
  };
  for (const Case& c : cases) {
    const auto checked = check_departure_window(c.departure, c.window);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.departure << " " << c.window;
    if (!c.accepted) {
      EXPECT_EQ(checked.error().message(), "the departure window overflows the router clock; narrow it");
    }
  }
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fast", "\"fast\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"it's", "\"it's\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nbreak\r", "\"line\\nbreak\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},  // U+0085, a C1 control
      {"Stra\xc3\x9f"
       "e",
       "\"Stra\xc3\x9f"
       "e\""},  // non-ASCII letters stay
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(debug_quote(in), out) << in;
}

TEST(InvalidRouter, MessageQuotesTheName) {
  // The name goes through debug_quote, so its case is kept and an inner quote is escaped.
  EXPECT_EQ(invalid_router("fast").message(), "router must be 'auto', 'raptor', or 'tbtr', not \"fast\"");
  EXPECT_EQ(invalid_router("RAPTOR").message(), "router must be 'auto', 'raptor', or 'tbtr', not \"RAPTOR\"");
  EXPECT_EQ(invalid_router("a\"b").message(), "router must be 'auto', 'raptor', or 'tbtr', not \"a\\\"b\"");
}

TEST(ValidatePoints, FirstNonFinitePointIsNamed) {
  using P = std::pair<double, double>;
  // An empty list passes, and the boundary values -90 and 180 are accepted.
  EXPECT_TRUE(validate_points({}).has_value());
  EXPECT_TRUE(validate_points(std::vector<P>{{52.5, 13.4}, {-90, 180}}).has_value());
  // The message names the index, counted from 0, of the first point with a NaN or infinite
  // coordinate; later bad points are not reported.
  const std::vector<std::pair<std::vector<P>, std::string>> cases = {
      {{{52.5, 13.4}, {52.5, 13.4}, {52.5, kNaN}}, "point 2 has non-finite coordinates"},
      {{{kInf, 13.4}, {kNaN, 0}}, "point 0 has non-finite coordinates"},
      {{{1, 2}, {-kInf, 0}}, "point 1 has non-finite coordinates"},
  };
  for (const auto& [points, message] : cases) {
    const auto r = validate_points(points);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(ValidateWindow, ChecksInOrder) {
  struct Case {
    std::uint32_t window;
    std::vector<double> percentiles;
    const char* message;  // nullptr: accepted
  };
  // The window is checked before the percentiles, so a zero window is reported even when the
  // percentiles are fine. -0.0 counts as inside [0, 100].
  const std::vector<Case> cases = {
      {0, {}, "window must be at least 1 second"},
      {0, {50}, "window must be at least 1 second"},
      {60, {}, "percentiles must not be empty"},
      {60, {0, 50, 100}, nullptr},
      {60, {-0.0}, nullptr},
      {1, {100}, nullptr},
      {60, {50, 100.5}, "percentiles must be finite and within [0, 100]"},
      {60, {-1}, "percentiles must be finite and within [0, 100]"},
      {60, {kNaN}, "percentiles must be finite and within [0, 100]"},
      {60, {kInf}, "percentiles must be finite and within [0, 100]"},
  };
  for (const Case& c : cases) {
    const auto r = validate_window(c.window, c.percentiles);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.window;
    } else {
      ASSERT_FALSE(r.has_value()) << c.message;
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(ParseProvenance, ExactNamesOnly) {
  EXPECT_EQ(parse_provenance("shape_dist"), DistanceProvenance::ShapeDist);
  EXPECT_EQ(parse_provenance("shape_linref"), DistanceProvenance::ShapeLinref);
  EXPECT_EQ(parse_provenance("osm_relation"), DistanceProvenance::OsmRelation);
  EXPECT_EQ(parse_provenance("map_matched"), DistanceProvenance::MapMatched);
  EXPECT_EQ(parse_provenance("crow_fly"), DistanceProvenance::CrowFly);
  // Only the five exact lowercase names match. Other case, a hyphen, a trailing blank, empty text
  // and other words are all refused, with the text quoted.
  for (const char* bad : {"CROW_FLY", "Crow_fly", "crow-fly", "crow_fly ", "", "gps"}) {
    const auto r = parse_provenance(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), std::string("unknown distance provenance '") + bad + "'");
  }
}

TEST(ShortestDecimal, PlainNotationWithFewestDigits) {
  // The text is always positional and never uses an exponent, with the fewest digits that read
  // back. 1e21 prints all 22 digits, and denorm_min gets 323 zeros after the point before its 5.
  // NaN and the infinities keep their own spellings.
  const std::vector<std::pair<double, std::string>> cases = {
      {1600.0, "1600"},
      {900.0, "900"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0, "100"},
      {123.456, "123.456"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {1e21, "1000000000000000000000"},
      {1.2345e20, "123450000000000000000"},
      {4294967295.0, "4294967295"},
      {52.520008, "52.520008"},
      {13.404954, "13.404954"},
      {-33.8688, "-33.8688"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_decimal(value), text);
}

TEST(ShortestDecimal, ReadsBackToTheSameValue) {
  const std::vector<double> values = {0.1,
                                      1.0 / 3,
                                      2.0 / 3e10,
                                      6.02214076e23,
                                      9007199254740993.0,
                                      1e-300,
                                      1.7976931348623157e308,
                                      3.14159265358979,
                                      0.000123,
                                      5e-324,
                                      123456789.125};
  // Each value must print without an 'e', read back bit for bit through strtod, and its negation
  // must print as the same text with a leading minus.
  for (double v : values) {
    const std::string text = shortest_decimal(v);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    const std::string neg = shortest_decimal(-v);
    EXPECT_EQ(neg, "-" + text);
  }
}

}  // namespace

namespace {

TEST(FloatText, PointOrExponentForm) {
  // float_text always shows a point or an exponent, and whole numbers gain '.0'. The cases put the
  // switch to a bare exponent, with no plus sign or padding, between 0.0001 and 1e-5 and between
  // 9999999999999998 and 1e16.
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-5.0, "-5.0"},
      {2.5, "2.5"},
      {1800.0, "1800.0"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-5"},
      {-2.5e-7, "-2.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

}  // namespace

namespace {

TEST(BoundedDecimal, PlainDecimalUnlessTheMagnitudeIsExtreme) {
  // These are the same switch points as float_text, but whole numbers carry no '.0'.
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {13.0, "13"},
      {52.5, "52.5"},
      {1600.0, "1600"},
      {-23.53, "-23.53"},
      {0.0001, "0.0001"},
      {9999999999999998.0, "9999999999999998"},
      {1e16, "1e16"},
      {-1e300, "-1e300"},
      {1e-5, "1e-5"},
      {-2.5e-7, "-2.5e-7"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {kNaN, "NaN"},
      {-kInf, "-inf"},
  };
  // The size check that follows holds output to 24 characters for 17-significant-digit values at
  // both extremes of magnitude.
  for (const auto& [value, text] : cases) EXPECT_EQ(bounded_decimal(value), text);
  // Never longer than the exponent form of the most digits a double needs.
  for (double v : {-1.7976931348623157e308, 1.2345678901234567e-300, 123456.78901234567})
    EXPECT_LE(bounded_decimal(v).size(), 24u) << bounded_decimal(v);
}

}  // namespace
