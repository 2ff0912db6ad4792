#pragma once
// Argument checks and conversions shared by the queries, free of any
// interpreter dependency. Every refusal is an ArgumentError whose message is
// the exact text of the ValueError that the binding raises.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/geometry.hpp"

namespace pelmor_network::queries {

// A refused argument; message() is the ValueError text.
struct ArgumentError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

// "H:M:S" with three unsigned decimal pieces (an optional single leading '+',
// leading zeros allowed), minutes and seconds below 60, hours unbounded apart
// from the 32-bit result. Refusal: "invalid time '{}': expected HH:MM:SS".
std::expected<std::uint32_t, ArgumentError> parse_time(std::string_view text);

// The `departure` argument: one time-of-day text or a list of them.
struct Departures {
  std::variant<std::string, std::vector<std::string>> value;  // One | Many

  // One: [parse_time(text)]. Many: parse_time of each in order, duplicates
  // kept; an empty list is refused with "departure names no moments"; the
  // first bad text stops with its own error.
  std::expected<std::vector<std::uint32_t>, ArgumentError> parsed() const;
};

// A time the router clock can start from: 4294967295 (1193046:28:15) is the
// unreached mark and is refused with "{param} overflows the router clock;
// choose an earlier time".
std::expected<void, ArgumentError> within_router_clock(std::string_view param, std::uint32_t time);

// parse_time of `text`, then within_router_clock under the name `param`.
std::expected<std::uint32_t, ArgumentError> parse_clock_time(std::string_view param, std::string_view text);

// Minute marks of a window: ceil(window / 60).
std::uint64_t window_mark_count(std::uint32_t window);

// The departure window of the forward percentiles: departure + window above
// 4294967295 -> "the departure window overflows the router clock; narrow it".
// Whether its samples can be held is the query's to check.
std::expected<void, ArgumentError> check_departure_window(std::uint32_t departure, std::uint32_t window);

// The deadlines of an arrival window, counted without being listed: `count`
// marks from `first`, 60 s apart.
struct ArrivalWindow {
  std::uint32_t first = 0;
  std::uint64_t count = 0;

  // The latest mark (`first` for an empty window).
  std::uint32_t last() const;
  // The marks themselves, listed.
  std::vector<std::uint32_t> marks() const;
};

// The window of arrival_marks(arrival, window), refused as it refuses, so
// that what the marks will hold can be weighed before they are listed.
std::expected<ArrivalWindow, ArgumentError> arrival_window(std::uint32_t arrival, std::uint32_t window);

// Deadlines of arrive-by searches over [arrival, arrival + window): arrival,
// arrival + 60, ... while below the end (ceil(window / 60) marks). Refused
// with "the arrival window overflows the router clock; narrow it" when
// arrival + window does not fit 32 bits.
std::expected<std::vector<std::uint32_t>, ArgumentError> arrival_marks(std::uint32_t arrival, std::uint32_t window);

// The deadlines of an arrive-by journey profile, where every mark may add a
// walk-only journey to the answer: arrival_marks, but refused with "window
// needs {} minute marks, more than the limit of 16777216; narrow it" beyond
// 2^24 marks (after the clock).
std::expected<std::vector<std::uint32_t>, ArgumentError> profile_marks(std::uint32_t arrival, std::uint32_t window);

// The error for a router name that is none of the known ones:
// "router must be 'auto', 'raptor', or 'tbtr', not {}" with debug_quote(name).
ArgumentError invalid_router(std::string_view name);

// Points are (latitude, longitude). The first point with a non-finite member
// is refused with "point {} has non-finite coordinates" (0-based position).
std::expected<void, ArgumentError> validate_points(std::span<const std::pair<double, double>> points);

// In order: window 0 -> "window must be at least 1 second"; no percentiles ->
// "percentiles must not be empty"; the first percentile that is non-finite or
// outside [0, 100] -> "percentiles must be finite and within [0, 100]".
std::expected<void, ArgumentError> validate_window(std::uint32_t window, std::span<const double> percentiles);

// Exact, case-sensitive provenance name; else
// "unknown distance provenance '{}'".
std::expected<pelmor_core::geometry::DistanceProvenance, ArgumentError> parse_provenance(std::string_view name);

// Quoted debug form of a text: between double quotes, with '"', '\\' and
// control characters escaped by a backslash (\0 \t \n \r by name, other
// control characters as \u{hex}).
std::string debug_quote(std::string_view text);

// A double in plain decimal notation with the fewest significant digits that
// read back to the same value, never with an exponent; whole numbers have no
// decimal point (1600.0 -> "1600", 0.1 -> "0.1", 1e-7 -> "0.0000001",
// -0.0 -> "-0"); NaN -> "NaN", infinities -> "inf" / "-inf".
std::string shortest_decimal(double value);

// A double as a message shows it: the fewest significant digits that read
// back to the same value, with at least one digit after the point (0.0,
// -5.0, 2.5); a non-zero magnitude below 1e-4 or from 1e16 up in exponent
// form without plus sign or point-zero (1e-5, -2.5e-7, 1e16); NaN, inf, -inf.
std::string float_text(double value);

// A coordinate or distance in a message: as shortest_decimal (52.5, 13,
// 1600), but a non-zero magnitude below 1e-4 or from 1e16 up in float_text's
// exponent form (1e-5, -1e300), so that no value prints hundreds of digits.
std::string bounded_decimal(double value);

}  // namespace pelmor_network::queries
