/*
 * Rewrites or retries raw CSV tables. without_colour_columns strips the route colour columns from
 * a table's bytes and re-serialises what is left. without_blanks reparses a failed row with its
 * blank fields left out.
 */
#include "pelmor_gtfs/read/clean.hpp"

#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/csv/writer.hpp"

namespace pelmor_gtfs::read {

bool is_colour_column(std::string_view header_field) {
  const std::string_view t = csv::trim(header_field);
  return t == "route_color" || t == "route_text_color";
}

// Reads with flexible off and without trimming, so fields pass through unchanged except for the
// quoting the writer adds; only the column match uses the trimmed header name. Input with no
// header record gives an empty string, and any CSV read error gives that error's message.
std::expected<std::string, std::string> without_colour_columns(std::string_view bytes) {
  bytes = csv::strip_bom(bytes);
  csv::Reader reader(bytes, csv::ReaderOptions{.flexible = false, .trim_header = false, .trim_fields = false});
  csv::Record header;
  auto got = reader.read(header);
  if (!got) return std::unexpected(got.error().message());
  if (!*got) return std::string();
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < header.size(); ++i)
    if (!is_colour_column(header[i])) kept.push_back(i);
  // A record without fields cannot be written: a table of colour columns
  // only would come back as blank lines, i.e. as a table without rows.
  if (kept.empty()) return std::unexpected(std::string("no column is left once the colour columns are removed"));
  csv::Writer writer;
  std::vector<std::string_view> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(header[i]);
  writer.write_record(out);
  csv::Record row;
  for (;;) {
    auto more = reader.read(row);
    if (!more) return std::unexpected(more.error().message());
    if (!*more) break;
    out.clear();
    for (std::size_t i : kept) out.push_back(row[i]);
    writer.write_record(out);
  }
  return std::move(writer).take();
}

template <class R>
std::optional<R> without_blanks(std::span<const std::string_view> header, std::span<const std::string_view> row) {
  const std::size_t n = std::min(header.size(), row.size());
  bool any_blank = false;
  for (std::size_t i = 0; i < row.size(); ++i) any_blank = any_blank || row[i].empty();
  if (!any_blank) return std::nullopt;
  std::vector<std::string_view> h, r;
  h.reserve(n);
  r.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (row[i].empty()) continue;
    h.push_back(header[i]);
    r.push_back(row[i]);
  }
  auto rec = deserialize<R>(std::span<const std::string_view>(h), std::span<const std::string_view>(r));
  if (!rec) return std::nullopt;
  return std::move(*rec);
}

// Instantiates without_blanks for each record type listed by PELMOR_GTFS_REPAIRABLE_RECORDS.
#define PELMOR_INSTANTIATE(R) \
  template std::optional<R> without_blanks<R>(std::span<const std::string_view>, std::span<const std::string_view>);
PELMOR_GTFS_REPAIRABLE_RECORDS(PELMOR_INSTANTIATE)
#undef PELMOR_INSTANTIATE

}  // namespace pelmor_gtfs::read
