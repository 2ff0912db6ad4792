#pragma once
// Two small repairs for tables the strict parser refuses as they stand:
// routes.txt without its colour columns, and a failed row retried with its
// blank fields left out.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pelmor_gtfs/read/records.hpp"

namespace pelmor_gtfs::read {

// True for a header field that, trimmed, is exactly "route_color" or
// "route_text_color" (case-sensitive).
bool is_colour_column(std::string_view header_field);

// Rewrites a routes.txt table without its colour columns.  Input: plain CSV
// (a leading byte-order mark is dropped; every record must have the
// header's field count; every field valid UTF-8).  Output: the kept header
// names as read (untrimmed) and every row's kept fields, quoted only where
// needed, LF after every record, no byte-order mark.  Input with no header
// at all gives empty output; a header of colour columns only is an error (no
// row could be written).  Errors are the CSV reader's text.
std::expected<std::string, std::string> without_colour_columns(std::string_view bytes);

// Retries the conversion of a row that failed, leaving out every (column,
// value) pair whose value is empty (length zero; no trimming here); where
// header and row differ in length, positions beyond the shorter are left
// out.  nullopt when the row has no empty field or the retry fails too.
template <class R>
std::optional<R> without_blanks(std::span<const std::string_view> header, std::span<const std::string_view> row);

}  // namespace pelmor_gtfs::read
