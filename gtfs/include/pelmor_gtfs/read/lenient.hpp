#pragma once
// Lenient recovery of core tables that the strict read refused: a row-by-row
// re-read keeps every row that converts, drops the others (remembering where
// and why), removes the trips that depend on dropped rows and leaves notes
// on the feed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/source.hpp"
#include "pelmor_gtfs/read/tables.hpp"

namespace pelmor_gtfs::read {

// One row of a repaired table that did not convert.
struct DroppedRow {
  std::string error;               // "CSV deserialize error: record ... : ..."
  std::optional<std::string> key;  // value of the table's key column
  std::uint64_t line = 0;          // line on which the row begins (header = 1)
  friend bool operator==(const DroppedRow&, const DroppedRow&) = default;
};

// What a repaired table leaves behind besides its rows.
struct Recovery {
  std::vector<DroppedRow> dropped;
  std::uint32_t blank_defaults = 0;
  friend bool operator==(const Recovery&, const Recovery&) = default;
};

template <class R>
struct LenientRows {
  std::vector<R> rows;
  Recovery recovery;
};

// Re-reads one table leniently: the columns named in `left_out` are not
// read at all, `key` names the key column (none for agency.txt).  nullopt
// when the table cannot be repaired: the header or a record cannot be read,
// the key column is missing, a failing keyed row has another field count
// than the header or an empty key, no row survives, or nothing was wrong.
template <class R>
std::optional<LenientRows<R>> lenient_rows(std::string_view text, std::span<const std::string_view> left_out,
                                           std::optional<std::string_view> key);

// The keys of the dropped rows of a recovery (empty for none).
std::unordered_set<std::string> keys(const std::optional<Recovery>& recovery);

// Repairs agency, stops, routes, trips, stop_times, calendar and
// calendar_dates when the raw feed holds a CSV error for them, applies the
// consequences across tables and appends BlankDefaults / DroppedRows notes.
void recover_tables(RawFeed& raw, const Source& source, model::FeedIndex feed,
                    std::vector<model::DroppedRows>& dropped, std::vector<model::BlankDefaults>& blanks);

}  // namespace pelmor_gtfs::read
