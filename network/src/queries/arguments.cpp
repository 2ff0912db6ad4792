// Interpreter-free checks and conversions of query arguments.
#include "pelmor_network/queries/arguments.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "pelmor_network/geometry_layers.hpp"

namespace pelmor_network::queries {

namespace {

// The largest 32-bit value serves as the overflow bound for parsing and is refused as a router
// time.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

ArgumentError invalid_time(std::string_view text) {
  return ArgumentError{fmt::format("invalid time '{}': expected HH:MM:SS", text)};
}

// One piece of a time of day: an optional single '+', then one or more ASCII
// digits, the value fitting 32 bits.
bool parse_piece(std::string_view piece, std::uint32_t& out) {
  // Only one leading '+' is stripped, so "++5" fails on the second '+'.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // v is 64-bit and is checked after every digit, so v * 10 + 9 never wraps before the bound is
    // tested.
    if (v > kU32Max) return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

// Splits on ':' into exactly three pieces; hours are not capped at 24. For example, "25:30:00"
// gives 25*3600 + 30*60 = 91800 seconds.
std::expected<std::uint32_t, ArgumentError> parse_time(std::string_view text) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t count = 0, start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    const std::string_view piece =
        text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // The count check stops a fourth piece, such as "1:2:3:4", before it would be written past
    // parts.
    if (count == 3 || !parse_piece(piece, parts[count])) return std::unexpected(invalid_time(text));
    ++count;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Fewer than three pieces, e.g. "12:30", is refused here.
  if (count != 3) return std::unexpected(invalid_time(text));
  const auto [h, m, s] = parts;
  // Minutes and seconds must each be below 60.
  if (m >= 60 || s >= 60) return std::unexpected(invalid_time(text));
  const std::uint64_t total = std::uint64_t(h) * 3600 + std::uint64_t(m) * 60 + s;
  // Hours large enough to push the total past 32 bits are refused rather than wrapped.
  if (total > kU32Max) return std::unexpected(invalid_time(text));
  return static_cast<std::uint32_t>(total);
}

std::expected<std::vector<std::uint32_t>, ArgumentError> Departures::parsed() const {
  if (const auto* one = std::get_if<std::string>(&value)) {
    auto t = parse_time(*one);
    if (!t) return std::unexpected(std::move(t.error()));
    return std::vector<std::uint32_t>{*t};
  }
  const auto& many = std::get<std::vector<std::string>>(value);
  // Only the list form can be empty; a single string goes through parse_time and is refused there
  // if malformed.
  if (many.empty()) return std::unexpected(ArgumentError{"departure names no moments"});
  std::vector<std::uint32_t> out;
  out.reserve(many.size());
  for (const std::string& text : many) {
    auto t = parse_time(text);
    if (!t) return std::unexpected(std::move(t.error()));
    out.push_back(*t);
  }
  return out;
}

std::expected<void, ArgumentError> within_router_clock(std::string_view param, std::uint32_t time) {
  // Refuses exactly the largest 32-bit value, so any time that passes is strictly below it.
  if (time == kU32Max)
    return std::unexpected(ArgumentError{fmt::format("{} overflows the router clock; choose an earlier time", param)});
  return {};
}

std::expected<std::uint32_t, ArgumentError> parse_clock_time(std::string_view param, std::string_view text) {
  auto t = parse_time(text);
  if (!t) return t;
  if (auto clock = within_router_clock(param, *t); !clock) return std::unexpected(std::move(clock.error()));
  return t;
}

// Rounds the window up to whole minutes: 0 gives 0, 60 gives 1, 61 gives 2.
std::uint64_t window_mark_count(std::uint32_t window) { return (std::uint64_t(window) + 59) / 60; }

std::expected<void, ArgumentError> check_departure_window(std::uint32_t departure, std::uint32_t window) {
  // departure + window must fit in 32 bits; the check is written as a subtraction so it cannot
  // wrap itself.
  if (window > kU32Max - departure)
    return std::unexpected(ArgumentError{"the departure window overflows the router clock; narrow it"});
  return {};
}

std::uint32_t ArrivalWindow::last() const {
  // With no marks the last mark is first; otherwise it is first + (count-1)*60, which stays below
  // first + window.
  return count == 0 ? first : first + static_cast<std::uint32_t>((count - 1) * 60);
}

std::expected<ArrivalWindow, ArgumentError> arrival_window(std::uint32_t arrival, std::uint32_t window) {
  if (window > kU32Max - arrival)
    return std::unexpected(ArgumentError{"the arrival window overflows the router clock; narrow it"});
  return ArrivalWindow{arrival, window_mark_count(window)};
}

// Marks fall every 60 s from first. A window of 150 gives count 3, so the marks are arrival, +60
// and +120.
std::vector<std::uint32_t> ArrivalWindow::marks() const {
  std::vector<std::uint32_t> out;
  out.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) out.push_back(first + static_cast<std::uint32_t>(k * 60));
  return out;
}

std::expected<std::vector<std::uint32_t>, ArgumentError> arrival_marks(std::uint32_t arrival, std::uint32_t window) {
  const auto counted = arrival_window(arrival, window);
  if (!counted) return std::unexpected(counted.error());
  return counted->marks();
}

std::expected<std::vector<std::uint32_t>, ArgumentError> profile_marks(std::uint32_t arrival, std::uint32_t window) {
  constexpr std::uint64_t kMaxProfileMarks = std::uint64_t{1} << 24;
  // The 2^24 mark limit is tested only when the window fits the clock. Otherwise arrival_marks
  // reports the overflow instead.
  if (window <= kU32Max - arrival && window_mark_count(window) > kMaxProfileMarks)
    return std::unexpected(ArgumentError{fmt::format(
        "window needs {} minute marks, more than the limit of {}; narrow it", window_mark_count(window),
        kMaxProfileMarks)});
  return arrival_marks(arrival, window);
}

ArgumentError invalid_router(std::string_view name) {
  return ArgumentError{fmt::format("router must be 'auto', 'raptor', or 'tbtr', not {}", debug_quote(name))};
}

// Reports the index of the first point with a NaN or infinite coordinate.
std::expected<void, ArgumentError> validate_points(std::span<const std::pair<double, double>> points) {
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!std::isfinite(points[i].first) || !std::isfinite(points[i].second))
      return std::unexpected(ArgumentError{fmt::format("point {} has non-finite coordinates", i)});
  return {};
}

// A zero window is refused before the percentiles are checked; both 0 and 100 are accepted as
// percentiles.
std::expected<void, ArgumentError> validate_window(std::uint32_t window, std::span<const double> percentiles) {
  if (window == 0) return std::unexpected(ArgumentError{"window must be at least 1 second"});
  if (percentiles.empty()) return std::unexpected(ArgumentError{"percentiles must not be empty"});
  for (double p : percentiles)
    if (!std::isfinite(p) || p < 0.0 || p > 100.0)
      return std::unexpected(ArgumentError{"percentiles must be finite and within [0, 100]"});
  return {};
}

std::expected<pelmor_core::geometry::DistanceProvenance, ArgumentError> parse_provenance(std::string_view name) {
  auto p = pelmor_network::parse_provenance(name);
  // Carries the network-level parser's message over as an ArgumentError.
  if (!p) return std::unexpected(ArgumentError{p.error().message()});
  return *p;
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns its length and code point, or
// length 0 for a malformed sequence.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {  // not UTF-8: pass the byte through unchanged
      out.push_back(text[i]);
      ++i;
      continue;
    }
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// Never emits an exponent. For example, 1.5e-03 gives digits "15" and point -2, hence "0.0015";
// 1.2e+05 gives "12" and point 6, hence "120000".
std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  char buf[64];
  // The magnitude is formatted and signbit adds the sign, so -0.0 becomes "-0".
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out;
  if (std::signbit(value)) out.push_back('-');
  // Position of the decimal point counted in digits from the left.
  const long point = static_cast<long>(exponent) + 1;
  const auto n = static_cast<long>(digits.size());
  // Zero formats as "0e+00", whose only digit is "0".
  if (digits == "0") {
    out += "0";
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  // Magnitudes below 1e-4 or at least 1e16 take scientific form, with the exponent rewritten
  // through atoi: 2.5e-05 becomes "2.5e-5".
  if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string out(sci.substr(0, e));
    out += 'e';
    out += std::to_string(std::atoi(std::string(sci.substr(e + 1)).c_str()));
    return out;
  }
  std::string out = shortest_decimal(value);
  // Integral values gain ".0", so 300 gives "300.0" and -0.0 gives "-0.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string bounded_decimal(double value) {
  const double magnitude = std::fabs(value);
  // Uses the same scientific switch as float_text but appends no ".0", so 300 gives "300".
  if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) return float_text(value);
  return shortest_decimal(value);
}

}  // namespace pelmor_network::queries
