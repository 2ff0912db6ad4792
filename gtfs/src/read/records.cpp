/*
 * Turns the text fields of GTFS CSV rows into typed records, or into a DeError that names the
 * field at fault. make_layout matches a header against a record's fixed column list and gives each
 * column its header position and the position of any second copy. Row reads cells through that
 * layout: it trims each value, treats a blank cell as missing, and rejects duplicated columns and
 * NUL bytes. Its typed helpers handle integers, numbers, times, dates, colours and flags. Each
 * build overload fills one record field by field and stops at the first error, and deserialize
 * picks the overload from the record type. Tables that routing does not use are only checked
 * against a small spec of column kinds.
 */
#include "pelmor_gtfs/read/records.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "pelmor_gtfs/csv/reader.hpp"

namespace pelmor_gtfs::read {
namespace {

// Shown values are cut so that a huge field cannot make a huge message.
std::string shown(std::string_view v) {
  constexpr std::size_t kMax = 64;
  if (v.size() <= kMax) return std::string(v);
  // v[kMax] is in range here because the value is longer than kMax. Stepping back while the byte
  // at cut is a continuation byte makes the kept prefix end just before a character starts, so a
  // 100-byte value becomes at most 64 bytes plus "...".
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;  // stay on a UTF-8 boundary
  return std::string(v.substr(0, cut)) + "...";
}

// For each header cell h, the first column with that name gets position h, and a second cell with
// the same name is recorded in duplicate. A third copy or later is ignored, and so are header
// names not in the list. For example, the header "stop_id,stop_name,stop_id" read against the stop
// columns gives position[0]=0 and duplicate[0]=2.
Layout make_layout(std::span<const std::string_view> columns, std::span<const std::string_view> header) {
  const std::size_t n = columns.size();
  Layout l;
  // Both vectors have one slot per column, in list order, so index k here is the same k that the
  // build overloads pass to Row.
  l.position.assign(n, Layout::kAbsent);
  l.duplicate.assign(n, Layout::kAbsent);
  for (std::size_t h = 0; h < header.size(); ++h) {
    for (std::size_t k = 0; k < n; ++k) {
      if (header[h] != columns[k]) continue;
      if (l.position[k] == Layout::kAbsent)
        l.position[k] = static_cast<int>(h);
      else if (l.duplicate[k] == Layout::kAbsent)
        l.duplicate[k] = static_cast<int>(h);
      // Stopping at the first matching column means one header cell counts for at most one column.
      break;
    }
  }
  return l;
}

// A finite decimal number, an optional leading '+' allowed.
std::optional<double> parse_number(std::string_view v) {
  // std::from_chars does not accept a '+' sign, so one leading '+' is removed first. A second '+'
  // is left in place and makes the parse fail.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The emptiness test comes after the strip, so "+" alone fails. The whole text must be used, so
  // "1.5x" fails, and values that parse as infinity or NaN are refused; "+2.5" gives 2.5.
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

template <class T>
using Got = std::expected<T, DeError>;

// Typed access to the fields of one row through a layout.
class Row {
 public:
  // Row does not own anything. The layout is held by reference and the row and names by span, so
  // all three must outlive the Row, and names must be in the layout's column order.
  Row(const Layout& layout, std::span<const std::string_view> row, std::span<const std::string_view> names)
      : layout_(layout), row_(row), names_(names) {}

  // The trimmed value, nullopt when the column is absent, the row too short
  // or the value blank.  Fails for duplicated columns and NUL bytes.
  Got<std::optional<std::string_view>> raw(std::size_t k) const {
    const int p = layout_.position[k];
    if (p == Layout::kAbsent) return std::nullopt;
    // Duplicates are checked before the row length, so a duplicated column fails even on a short
    // row, and the error points at the second copy's position.
    if (layout_.duplicate[k] != Layout::kAbsent) {
      return std::unexpected(DeError{static_cast<std::size_t>(layout_.duplicate[k]),
                                     fmt::format("duplicate field `{}`", names_[k])});
    }
    // A row shorter than the header reads as blank here, not as an error.
    if (static_cast<std::size_t>(p) >= row_.size()) return std::nullopt;
    const std::string_view v = csv::trim(row_[p]);
    if (v.empty()) return std::nullopt;
    // The error points at the column's own position p.
    if (v.find('\0') != std::string_view::npos)
      return std::unexpected(DeError{static_cast<std::size_t>(p), fmt::format("`{}` contains a NUL byte", names_[k])});
    return v;
  }

  Got<std::string_view> required(std::size_t k) const {
    auto v = raw(k);
    if (!v) return std::unexpected(v.error());
    if (*v) return **v;
    // raw has already returned nullopt for all three cases below; p is looked up again only to
    // choose the message. A column absent from the header and a row too short carry no field
    // position, while a blank cell does.
    const int p = layout_.position[k];
    if (p == Layout::kAbsent) return std::unexpected(DeError{std::nullopt, fmt::format("missing field `{}`", names_[k])});
    if (static_cast<std::size_t>(p) >= row_.size())
      return std::unexpected(DeError{std::nullopt, fmt::format("missing value for required field `{}`", names_[k])});
    return std::unexpected(
        DeError{static_cast<std::size_t>(p), fmt::format("empty value for required field `{}`", names_[k])});
  }

  // This is only called once a value has been read, so the column's position is set. With a hint
  // the text reads, for example, "invalid route type 'abc' for `route_type`; out of range".
  DeError invalid(std::size_t k, std::string_view what, std::string_view value, std::string_view hint = {}) const {
    return DeError{static_cast<std::size_t>(layout_.position[k]),
                   fmt::format("invalid {} '{}' for `{}`{}{}", what, shown(value), names_[k], hint.empty() ? "" : "; ",
                               hint)};
  }

  // The value at k through `parse` (a string_view -> Got<T> callable):
  // blank/absent gives nullopt for opt(), an error for req().
  template <class Parse>
  auto req(std::size_t k, Parse parse) const -> std::invoke_result_t<Parse, std::string_view> {
    // Errors from required pass through unchanged, so parse only ever sees a trimmed, non-empty
    // value.
    auto v = required(k);
    if (!v) return std::unexpected(v.error());
    return parse(*v);
  }
  template <class Parse>
  auto opt(std::size_t k, Parse parse) const
      -> Got<std::optional<typename std::invoke_result_t<Parse, std::string_view>::value_type>> {
    using T = typename std::invoke_result_t<Parse, std::string_view>::value_type;
    // A blank or absent cell gives a success holding an empty optional, not an error.
    auto v = raw(k);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<T>();
    auto parsed = parse(**v);
    if (!parsed) return std::unexpected(parsed.error());
    return std::optional<T>(std::move(*parsed));
  }

  // Accepts one leading '+'. For an unsigned type, a '-' is refused: "-3" gets the "negative" hint
  // because it reads as a plain integer, while "-x" gets the bare message. For a signed type, '-'
  // goes through to from_chars.
  template <class Int>
  Got<Int> parse_int(std::size_t k, std::string_view v, std::string_view what) const {
    std::string_view d = v;
    if (!d.empty() && d.front() == '+') d.remove_prefix(1);
    // This catches "" and "+" once the sign is stripped, and "++5", whose second '+' is still
    // there.
    if (d.empty() || d.front() == '+' || (d.front() == '-' && std::is_unsigned_v<Int>)) {
      if (!d.empty() && d.front() == '-' && std::is_unsigned_v<Int>) {
        long long probe = 0;
        auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), probe);
        if (ec == std::errc() && ptr == d.data() + d.size())
          return std::unexpected(invalid(k, what, v, "a negative value is not allowed"));
      }
      return std::unexpected(invalid(k, what, v));
    }
    Int out{};
    auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), out);
    // A value that does not fit Int, such as "40000" for a 16-bit field, gets the "out of range"
    // hint; trailing text such as "12a" fails on the next line.
    if (ec == std::errc::result_out_of_range) return std::unexpected(invalid(k, what, v, "out of range"));
    if (ec != std::errc() || ptr != d.data() + d.size()) return std::unexpected(invalid(k, what, v));
    return out;
  }

  // Copies the view, because the row's cells are only views into reader storage.
  static Got<std::string> text(std::string_view v) { return std::string(v); }
  Got<std::string> req_text(std::size_t k) const { return req(k, text); }
  Got<std::optional<std::string>> opt_text(std::size_t k) const { return opt(k, text); }

  template <class Int>
  Got<Int> req_int(std::size_t k, std::string_view what) const {
    return req(k, [&](std::string_view v) { return parse_int<Int>(k, v, what); });
  }
  template <class Int>
  Got<std::optional<Int>> opt_int(std::size_t k, std::string_view what) const {
    return opt(k, [&](std::string_view v) { return parse_int<Int>(k, v, what); });
  }

  template <class F>
  Got<std::optional<F>> opt_float(std::size_t k) const {
    return opt(k, [&](std::string_view v) -> Got<F> {
      const auto out = parse_number(v);
      // The number is read as a double, and it must also stay finite once converted to F, which
      // matters when F is float.
      if (!out || !std::isfinite(static_cast<F>(*out))) return std::unexpected(invalid(k, "number", v));
      return static_cast<F>(*out);
    });
  }

  Got<std::uint32_t> time_at(std::size_t k, std::string_view v) const {
    auto t = parse_time(v);
    if (!t) return std::unexpected(invalid(k, "time", v, "expected H:MM:SS"));
    return *t;
  }
  Got<std::optional<std::uint32_t>> opt_time(std::size_t k) const {
    return opt(k, [&](std::string_view v) { return time_at(k, v); });
  }
  Got<std::uint32_t> req_time(std::size_t k) const {
    return req(k, [&](std::string_view v) { return time_at(k, v); });
  }
  Got<Date> req_date(std::size_t k) const {
    return req(k, [&](std::string_view v) -> Got<Date> {
      auto d = parse_date(v);
      if (!d) return std::unexpected(invalid(k, "date", v, "expected YYYYMMDD"));
      return *d;
    });
  }
  // Takes exactly six hexadecimal digits in either case, with no '#'. For example, "FF8000" builds
  // up to 0xFF8000, which is 16744448.
  Got<std::optional<std::uint32_t>> opt_colour(std::size_t k) const {
    return opt(k, [&](std::string_view s) -> Got<std::uint32_t> {
      std::uint32_t rgb = 0;
      bool ok = s.size() == 6;
      for (std::size_t i = 0; ok && i < s.size(); ++i) {
        const char c = s[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) ok = false;
        else rgb = rgb * 16 + static_cast<std::uint32_t>(d);
      }
      if (!ok) return std::unexpected(invalid(k, "colour", s, "expected six hexadecimal digits"));
      return rgb;
    });
  }
  // A pickup_type / drop_off_type value; never fails (a duplicated column
  // reads as another code).
  AccessCode access(std::size_t k) const {
    const int p = layout_.position[k];
    // Absence and short rows are checked before duplicates here, the reverse of raw, so a
    // duplicated column on a short row still reads as Allowed.
    if (p == Layout::kAbsent || static_cast<std::size_t>(p) >= row_.size()) return AccessCode::Allowed;
    if (layout_.duplicate[k] != Layout::kAbsent) return AccessCode::Other;
    return access_code(csv::trim(row_[p]));
  }
  // Only the exact trimmed texts "0" and "1" are accepted; "00" and "true" fail.
  Got<bool> req_flag(std::size_t k) const {
    return req(k, [&](std::string_view v) -> Got<bool> {
      if (v == "0") return false;
      if (v == "1") return true;
      return std::unexpected(invalid(k, "value", v, "expected 0 or 1"));
    });
  }

 private:
  const Layout& layout_;
  std::span<const std::string_view> row_;
  std::span<const std::string_view> names_;
};

// Reads one field into the record, or returns its error.
#define PELMOR_SET(target, expr)                     \
  do {                                               \
    auto got_ = (expr);                              \
    if (!got_) return std::unexpected(got_.error()); \
    target = std::move(*got_);                       \
  } while (false)

// ---- Column lists ----

constexpr std::array<std::string_view, 3> kAgencyColumns{"agency_id", "agency_name", "agency_timezone"};
// The order of each list is the index k that the matching build overload uses, so reordering a
// list without its build shifts every field.
constexpr std::array<std::string_view, 7> kStopColumns{"stop_id",  "stop_code",      "stop_name",          "stop_lat",
                                                       "stop_lon", "parent_station", "wheelchair_boarding"};
constexpr std::array<std::string_view, 7> kRouteColumns{"route_id",   "agency_id",   "route_short_name",
                                                        "route_long_name", "route_type", "route_color",
                                                        "route_text_color"};
constexpr std::array<std::string_view, 8> kTripColumns{"trip_id",  "route_id",      "service_id",    "direction_id",
                                                       "shape_id", "trip_headsign", "bikes_allowed", "wheelchair_accessible"};
constexpr std::array<std::string_view, 8> kStopTimeColumns{"trip_id",        "stop_id",       "arrival_time",
                                                           "departure_time", "stop_sequence", "shape_dist_traveled",
                                                           "pickup_type",    "drop_off_type"};
constexpr std::array<std::string_view, 10> kCalendarColumns{"service_id", "monday", "tuesday", "wednesday",
                                                            "thursday",   "friday", "saturday", "sunday",
                                                            "start_date", "end_date"};
constexpr std::array<std::string_view, 3> kCalendarDateColumns{"service_id", "date", "exception_type"};
constexpr std::array<std::string_view, 2> kFeedInfoColumns{"feed_publisher_name", "feed_version"};
constexpr std::array<std::string_view, 5> kFrequencyColumns{"trip_id", "start_time", "end_time", "headway_secs",
                                                            "exact_times"};

// The specialisations below tie each record type to its column list; row_of and layout_of both use
// it, so the layout and the names always agree.
template <class R>
constexpr std::span<const std::string_view> kColumnsOf{};
template <>
constexpr std::span<const std::string_view> kColumnsOf<AgencyRecord> = kAgencyColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<StopRecord> = kStopColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<RouteRecord> = kRouteColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<TripRecord> = kTripColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<StopTimeRecord> = kStopTimeColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<CalendarRecord> = kCalendarColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<CalendarDateRecord> = kCalendarDateColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<FeedInfoRecord> = kFeedInfoColumns;
template <>
constexpr std::span<const std::string_view> kColumnsOf<FrequencyRow> = kFrequencyColumns;

template <class R>
Row row_of(const Layout& layout, std::span<const std::string_view> row) {
  return Row(layout, row, kColumnsOf<R>);
}

// The pointer argument only selects the overload and is never read. Each PELMOR_SET returns on the
// first failed field, so later fields are not examined.
Got<AgencyRecord> build(const Row& r, AgencyRecord*) {
  AgencyRecord out;
  PELMOR_SET(out.agency_id, r.opt_text(0));
  PELMOR_SET(out.agency_name, r.req_text(1));
  PELMOR_SET(out.agency_timezone, r.req_text(2));
  return out;
}

Got<StopRecord> build(const Row& r, StopRecord*) {
  StopRecord out;
  PELMOR_SET(out.stop_id, r.req_text(0));
  PELMOR_SET(out.stop_code, r.opt_text(1));
  PELMOR_SET(out.stop_name, r.opt_text(2));
  PELMOR_SET(out.stop_lat, r.opt_float<double>(3));
  PELMOR_SET(out.stop_lon, r.opt_float<double>(4));
  PELMOR_SET(out.parent_station, r.opt_text(5));
  PELMOR_SET(out.wheelchair_boarding, r.opt_int<std::int32_t>(6, "code"));
  return out;
}

Got<RouteRecord> build(const Row& r, RouteRecord*) {
  RouteRecord out;
  PELMOR_SET(out.route_id, r.req_text(0));
  PELMOR_SET(out.agency_id, r.opt_text(1));
  PELMOR_SET(out.route_short_name, r.opt_text(2));
  PELMOR_SET(out.route_long_name, r.opt_text(3));
  // route_type is parsed into a 16-bit integer, so large codes are refused as out of range.
  PELMOR_SET(out.route_type, r.req_int<std::int16_t>(4, "route type"));
  PELMOR_SET(out.route_color, r.opt_colour(5));
  PELMOR_SET(out.route_text_color, r.opt_colour(6));
  return out;
}

Got<TripRecord> build(const Row& r, TripRecord*) {
  TripRecord out;
  PELMOR_SET(out.trip_id, r.req_text(0));
  PELMOR_SET(out.route_id, r.req_text(1));
  PELMOR_SET(out.service_id, r.req_text(2));
  PELMOR_SET(out.direction_id, r.opt_int<std::int32_t>(3, "code"));
  PELMOR_SET(out.shape_id, r.opt_text(4));
  PELMOR_SET(out.trip_headsign, r.opt_text(5));
  PELMOR_SET(out.bikes_allowed, r.opt_int<std::int32_t>(6, "code"));
  PELMOR_SET(out.wheelchair_accessible, r.opt_int<std::int32_t>(7, "code"));
  return out;
}

Got<StopTimeRecord> build(const Row& r, StopTimeRecord*) {
  StopTimeRecord out;
  PELMOR_SET(out.trip_id, r.req_text(0));
  PELMOR_SET(out.stop_id, r.req_text(1));
  PELMOR_SET(out.arrival_time, r.opt_time(2));
  PELMOR_SET(out.departure_time, r.opt_time(3));
  // stop_sequence is unsigned, so a negative sequence gets the "negative value" hint.
  PELMOR_SET(out.stop_sequence, r.req_int<std::uint32_t>(4, "stop sequence"));
  PELMOR_SET(out.shape_dist_traveled, r.opt_float<float>(5));
  // access never fails, so these two fields are assigned directly, without PELMOR_SET.
  out.pickup_type = r.access(6);
  out.drop_off_type = r.access(7);
  return out;
}

Got<CalendarRecord> build(const Row& r, CalendarRecord*) {
  CalendarRecord out;
  PELMOR_SET(out.service_id, r.req_text(0));
  // Columns 1 to 7 are monday to sunday, so weekdays[0] holds monday.
  for (std::size_t d = 0; d < 7; ++d) PELMOR_SET(out.weekdays[d], r.req_flag(1 + d));
  PELMOR_SET(out.start_date, r.req_date(8));
  PELMOR_SET(out.end_date, r.req_date(9));
  return out;
}

Got<CalendarDateRecord> build(const Row& r, CalendarDateRecord*) {
  CalendarDateRecord out;
  PELMOR_SET(out.service_id, r.req_text(0));
  PELMOR_SET(out.date, r.req_date(1));
  // The raw text is compared rather than parsed as an integer, so "01" and "+1" are refused; only
  // "1" and "2" are accepted.
  const auto type = r.required(2);
  if (!type) return std::unexpected(type.error());
  if (*type == "1") {
    out.exception_type = model::ServiceException::Added;
  } else if (*type == "2") {
    out.exception_type = model::ServiceException::Removed;
  } else {
    return std::unexpected(r.invalid(2, "exception type", *type, "expected 1 or 2"));
  }
  return out;
}

Got<FeedInfoRecord> build(const Row& r, FeedInfoRecord*) {
  FeedInfoRecord out;
  PELMOR_SET(out.feed_publisher_name, r.req_text(0));
  PELMOR_SET(out.feed_version, r.opt_text(1));
  return out;
}

Got<FrequencyRow> build(const Row& r, FrequencyRow*) {
  FrequencyRow out;
  PELMOR_SET(out.trip_id, r.req_text(0));
  PELMOR_SET(out.start_time, r.req_time(1));
  PELMOR_SET(out.end_time, r.req_time(2));
  PELMOR_SET(out.headway_secs, r.req_int<std::uint32_t>(3, "headway"));
  PELMOR_SET(out.exact_times, r.opt_int<std::int32_t>(4, "code"));
  return out;
}

// ---- Optional tables that routing does not use ----

enum class Kind : std::uint8_t { Text, Int, Float };
// kind chooses which check a present value gets. required chooses between required(), which fails
// on absent or blank cells, and raw(), which lets them pass.
struct UnusedColumn {
  std::string_view name;
  Kind kind;
  bool required;
};
struct UnusedSpec {
  std::string_view file;
  std::vector<UnusedColumn> columns;
};

const std::vector<UnusedSpec>& unused_specs() {
  // The static local is built once, on first use. ticketing_identifiers.txt has no columns, so its
  // rows are never checked, and transfers.txt has only optional ones.
  static const std::vector<UnusedSpec> specs{
      {"fare_attributes.txt",
       {{"fare_id", Kind::Text, true},
        {"price", Kind::Float, true},
        {"currency_type", Kind::Text, true},
        {"payment_method", Kind::Int, true},
        {"transfers", Kind::Int, false},
        {"transfer_duration", Kind::Int, false}}},
      {"fare_rules.txt", {{"fare_id", Kind::Text, true}}},
      {"fare_products.txt",
       {{"fare_product_id", Kind::Text, true}, {"amount", Kind::Float, true}, {"currency", Kind::Text, true}}},
      {"fare_media.txt", {{"fare_media_id", Kind::Text, true}, {"fare_media_type", Kind::Int, true}}},
      {"rider_categories.txt", {{"rider_category_id", Kind::Text, true}, {"rider_category_name", Kind::Text, true}}},
      {"transfers.txt", {{"transfer_type", Kind::Int, false}, {"min_transfer_time", Kind::Int, false}}},
      {"pathways.txt",
       {{"pathway_id", Kind::Text, true},
        {"from_stop_id", Kind::Text, true},
        {"to_stop_id", Kind::Text, true},
        {"pathway_mode", Kind::Int, true},
        {"is_bidirectional", Kind::Int, true}}},
      {"translations.txt",
       {{"table_name", Kind::Text, true},
        {"field_name", Kind::Text, true},
        {"language", Kind::Text, true},
        {"translation", Kind::Text, true}}},
      {"ticketing_deep_links.txt", {{"ticketing_deep_link_id", Kind::Text, true}}},
      {"ticketing_identifiers.txt", {}},
  };
  return specs;
}

// The names follow spec order, so index k lines up with spec.columns[k] and with a layout made
// from this list. A new vector is built on each call.
std::vector<std::string_view> names_of(const UnusedSpec& spec) {
  std::vector<std::string_view> names;
  names.reserve(spec.columns.size());
  for (const auto& c : spec.columns) names.push_back(c.name);
  return names;
}

// Finds the spec by exact file name using a linear scan; an unknown file gives nullptr.
const UnusedSpec* spec_of(std::string_view file) {
  for (const auto& s : unused_specs())
    if (s.file == file) return &s;
  return nullptr;
}

}  // namespace

std::optional<std::uint32_t> parse_time(std::string_view s) {
  const std::size_t c1 = s.find(':');
  // The hour has between one and ten digits, which keeps h*3600 well inside 64 bits.
  if (c1 == std::string_view::npos || c1 == 0 || c1 > 10) return std::nullopt;
  // The total length must be exactly the hour digits plus six, which forces two-digit minutes and
  // seconds and a second colon in place.
  if (s.size() != c1 + 6 || s[c1 + 3] != ':') return std::nullopt;
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < c1; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    h = h * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  auto two = [&](std::size_t at) -> int {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
  };
  const int m = two(c1 + 1), sec = two(c1 + 4);
  // Hours have no upper bound, so "25:30:05" is accepted and gives 25*3600+30*60+5 = 91805.
  if (m < 0 || m > 59 || sec < 0 || sec > 59) return std::nullopt;
  const std::uint64_t total = h * 3600 + static_cast<std::uint64_t>(m) * 60 + static_cast<std::uint64_t>(sec);
  // For example, an hour of 1193047 gives 4294969200 seconds, which is above 4294967295 and is
  // refused.
  if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(total);
}

// Eight digits in YYYYMMDD form. The ok() check refuses calendar dates that do not exist, such as
// 20230230 or a month of 13, and accepts 20240229.
std::optional<Date> parse_date(std::string_view s) {
  if (s.size() != 8) return std::nullopt;
  int v[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v[i] = s[i] - '0';
  }
  const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const unsigned mo = static_cast<unsigned>(v[4] * 10 + v[5]);
  const unsigned d = static_cast<unsigned>(v[6] * 10 + v[7]);
  const Date date{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}};
  if (!date.ok()) return std::nullopt;
  return date;
}

// Wraps a DeError into a CSV error of kind Deserialize at the caller's row position, keeping the
// optional field index.
csv::CsvError deserialize_error(const csv::Position& at, DeError e) {
  csv::CsvError err;
  err.kind = csv::CsvError::Kind::Deserialize;
  err.position = at;
  err.field = e.field;
  err.problem = std::move(e.problem);
  return err;
}

template <class R>
Layout layout_of(std::span<const std::string_view> header) {
  return make_layout(kColumnsOf<R>, header);
}

// The typed null pointer selects the build overload for R and is never dereferenced.
template <class R>
std::expected<R, DeError> deserialize(const Layout& layout, std::span<const std::string_view> row) {
  return build(row_of<R>(layout, row), static_cast<R*>(nullptr));
}

// Explicitly instantiates both templates for a record type, since they are defined only in this
// file.
#define PELMOR_INSTANTIATE(R)                                                   \
  template Layout layout_of<R>(std::span<const std::string_view>);             \
  template std::expected<R, DeError> deserialize<R>(const Layout&, std::span<const std::string_view>);

// The list macro supplies the record types it names, and the two record types after it are
// instantiated separately.
PELMOR_GTFS_REPAIRABLE_RECORDS(PELMOR_INSTANTIATE)
PELMOR_INSTANTIATE(FeedInfoRecord)
PELMOR_INSTANTIATE(FrequencyRow)

Layout unused_layout(std::string_view file, std::span<const std::string_view> header) {
  // An unknown file gets a default Layout with no columns.
  const UnusedSpec* spec = spec_of(file);
  if (!spec) return Layout{};
  return make_layout(names_of(*spec), header);
}

// The layout must come from unused_layout for the same file so that its indices match the spec.
// Required columns must be present and non-blank, and optional ones are checked only when they
// hold a value. Text values get only raw's duplicate and NUL checks. An unknown file always
// passes.
std::optional<DeError> check_unused(std::string_view file, const Layout& layout, std::span<const std::string_view> row) {
  const UnusedSpec* spec = spec_of(file);
  if (!spec) return std::nullopt;
  const std::vector<std::string_view> names = names_of(*spec);
  // The names vector is local and outlives r, which only holds a span over it.
  const Row r(layout, row, names);
  for (std::size_t k = 0; k < spec->columns.size(); ++k) {
    const auto& col = spec->columns[k];
    std::optional<std::string_view> value;
    if (col.required) {
      auto v = r.required(k);
      if (!v) return v.error();
      value = *v;
    } else {
      auto v = r.raw(k);
      if (!v) return v.error();
      value = *v;
    }
    if (!value) continue;
    if (col.kind == Kind::Int) {
      // Integer columns are checked as 64-bit integers, so "+5" passes and "5.0" does not; the
      // parsed value is discarded.
      auto i = r.parse_int<std::int64_t>(k, *value, "integer");
      if (!i) return i.error();
    } else if (col.kind == Kind::Float) {
      // Float columns use the same finite-decimal rule as parse_number.
      if (!parse_number(*value)) return r.invalid(k, "number", *value);
    }
  }
  return std::nullopt;
}

}  // namespace pelmor_gtfs::read
