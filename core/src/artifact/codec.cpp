// The reader's checked values (bools, presence bytes, enumeration indices,
// texts, dates) and the date and UTF-8 helpers of the record encoding.
#include "pelmor_core/artifact/codec.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

namespace pelmor_core::artifact {

// If the byte read already failed, returns false with no second error. A byte above 1 fails the
// reader and also yields false.
bool Reader::boolean() {
  const std::uint8_t b = u8();
  if (!ok()) return false;
  if (b > 1) fail(fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", b));
  return b == 1;
}

// Applies the same 0 or 1 check to an optional's presence tag, with the enum-tag message.
bool Reader::present() {
  const std::uint8_t b = u8();
  if (!ok()) return false;
  if (b > 1) fail(fmt::format("tag for enum is not valid, found {}", b));
  return b == 1;
}

// The index must lie below `variants`: with 3 variants, 0 to 2 pass, while 3 fails the reader and
// returns 0.
std::uint32_t Reader::variant(std::uint32_t variants) {
  const std::uint32_t v = u32();
  if (!ok()) return 0;
  if (v >= variants) {
    fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", v, variants));
    return 0;
  }
  return v;
}

std::string Reader::text() {
  const std::uint64_t n = u64();
  if (!ok()) return {};
  // The length is checked against the remaining bytes before any allocation, so a huge length
  // fails at once.
  if (n > remaining()) {
    overrun("io error: ");
    return {};
  }
  std::string s(reinterpret_cast<const char*>(at_), std::size_t(n));
  // The cursor moves past the bytes even when the UTF-8 check below fails.
  at_ += std::size_t(n);
  if (auto bad = utf8_error(s)) {
    fail("string is not valid utf8: " + *bad);
    return {};
  }
  return s;
}

std::vector<std::uint8_t> Reader::bool_sequence() {
  // Each element is decoded through boolean(), so any byte above 1 fails the sequence, and each is
  // stored as 0 or 1.
  return sequence<std::uint8_t>([](Reader& r) { return std::uint8_t(r.boolean() ? 1 : 0); });
}

namespace {

// Digits of `s` from `at` (at least one, at most `most`) as a number.
std::optional<long> digits(std::string_view s, std::size_t& at, std::size_t least, std::size_t most) {
  // Takes at most `most` digits. If fewer than `least` are found, `at` stays put. For example,
  // "2024-05-06" read from 0 gives 2024 and leaves at = 4.
  std::size_t k = 0;
  long v = 0;
  while (at + k < s.size() && k < most && s[at + k] >= '0' && s[at + k] <= '9') v = v * 10 + (s[at + k++] - '0');
  if (k < least) return std::nullopt;
  at += k;
  return v;
}

// The parser's reason for a date text that is not "YYYY-MM-DD", or none.
std::optional<std::string> parse_date(std::string_view s, std::chrono::year_month_day& out) {
  std::size_t at = 0;
  int sign = 1;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) sign = s[at++] == '-' ? -1 : 1;
  if (at >= s.size()) return "premature end of input";
  auto year = digits(s, at, 1, 9);
  if (!year) return "input contains invalid characters";
  if (at >= s.size()) return "premature end of input";
  if (s[at++] != '-') return "input contains invalid characters";
  auto month = digits(s, at, 1, 2);
  // Tells input that ran out apart from a non-digit where a digit was due.
  if (!month) return at >= s.size() ? "premature end of input" : "input contains invalid characters";
  if (at >= s.size()) return "premature end of input";
  if (s[at++] != '-') return "input contains invalid characters";
  auto day = digits(s, at, 1, 2);
  if (!day) return at >= s.size() ? "premature end of input" : "input contains invalid characters";
  if (at != s.size()) return "trailing input";
  const long y = sign * *year;
  // Range checks run before the chrono values are built. d.ok() below then rejects days past the
  // month's length, such as 2023-02-29.
  if (y < -262143 || y > 262142 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return "input is out of range";
  const std::chrono::year_month_day d{std::chrono::year(int(y)), std::chrono::month(unsigned(*month)),
                                      std::chrono::day(unsigned(*day))};
  if (!d.ok()) return "input is out of range";
  out = d;
  return std::nullopt;
}

}  // namespace

// On any failure the default date is returned and the reader holds the error.
std::chrono::year_month_day Reader::date() {
  const std::string s = text();
  std::chrono::year_month_day d{};
  if (!ok()) return d;
  if (auto bad = parse_date(s, d)) fail(*bad);
  return d;
}

std::string date_text(std::chrono::year_month_day date) {
  const int y = int(date.year());
  const unsigned m = unsigned(date.month()), d = unsigned(date.day());
  // Years 0 to 9999 get four zero-padded digits. Other years get a sign and at least four digits:
  // -5 gives "-0005-…" and 12345 gives "+12345-…".
  if (y >= 0 && y <= 9999) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  return fmt::format("{}{:04}-{:02}-{:02}", y < 0 ? '-' : '+', std::abs(y), m, d);
}

std::optional<std::string> utf8_error(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  auto invalid = [&](std::size_t len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i);
  };
  auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
  while (i < n) {
    // Eight ASCII bytes at a time.
    std::uint64_t word;
    // memcpy avoids an unaligned load. If no byte among the eight has its top bit set, all eight
    // are ASCII.
    if (i + 8 <= n && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Leads C0 and C1 are refused because they could only start overlong forms. The lo and hi
    // bounds on the second byte refuse overlong E0 and F0 forms, the ED surrogate range, and F4
    // forms above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return invalid(1);
    }
    // Input that ends inside a sequence is reported as incomplete, not invalid.
    if (i + 1 >= n) return incomplete();
    if (s[i + 1] < lo || s[i + 1] > hi) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      // The reported length k counts only the bytes before the bad continuation byte.
      if (!cont(s[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace pelmor_core::artifact
