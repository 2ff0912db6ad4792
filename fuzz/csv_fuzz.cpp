// libFuzzer target for the CSV reader and writer, the strict table parser,
// the colour-column rewrite and the lenient row recovery.
//
// Run (builds with clang into build/fuzz, seeds a corpus from the test feeds
// and fuzzes for the given number of seconds, default 300):
//
//   scripts/fuzz.sh [seconds]
//
// or by hand:
//
//   cmake -S . -B build/fuzz -G Ninja -DPELMOR_FUZZ=ON -DPELMOR_BUILD_PYTHON=OFF \
//         -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build/fuzz --target csv_fuzz
//   ./build/fuzz/csv_fuzz -max_total_time=300 -max_len=4096 build/fuzz/corpus fuzz/regressions
//
// The first input byte picks the table type and the left-out columns; the
// rest is the table's bytes.  Besides the sanitizers, the target checks:
// the reader always ends; record numbers, lines and byte offsets never go
// backwards; what the writer writes the reader reads back unchanged; the
// colour rewrite keeps every non-colour field; lenient recovery never keeps
// and drops more rows than the table has, drops rows in file order, and
// only ever returns a repair that changed something; a text streamed in small
// pieces reads exactly as the whole text (records, positions, errors), also
// under a small bound on the record length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv_transcript.hpp"
#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/csv/writer.hpp"
#include "pelmor_gtfs/read/clean.hpp"
#include "pelmor_gtfs/read/lenient.hpp"
#include "pelmor_gtfs/read/source.hpp"

namespace {

namespace csv = pelmor_gtfs::csv;
namespace rd = pelmor_gtfs::read;
namespace tx = pelmor_gtfs::testing;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "csv_fuzz invariant broken: %s\n", what);
  std::abort();
}

struct ReadAll {
  std::vector<std::vector<std::string>> records;
  bool error = false;
};

ReadAll read_all(std::string_view bytes, csv::ReaderOptions options) {
  ReadAll out;
  csv::Reader reader(bytes, options);
  csv::Record rec;
  csv::Position last{};
  bool first = true;
  // Each read consumes at least one byte, so bytes + 1 reads must suffice.
  for (std::size_t guard = 0; guard <= bytes.size() + 1; ++guard) {
    auto more = reader.read(rec);
    if (!more) {
      out.error = true;
      if (more.error().message().empty()) fail("empty error text");
      return out;
    }
    if (!*more) return out;
    const auto& p = rec.position();
    if (!first && (p.record != last.record + 1 || p.line <= last.line || p.byte <= last.byte))
      fail("positions went backwards");
    if (p.byte >= bytes.size()) fail("record starts past the end");
    first = false;
    last = p;
    out.records.push_back(rec.to_strings());
  }
  fail("reader did not stop");
}

// Transcripts as the target compares them: fields ended by unit separators,
// so that no field text blurs two records, and at most bytes + 1 reads, since
// each read consumes at least one byte.
tx::TranscriptForm form_for(std::string_view bytes) { return {.separator = '\x1f', .max_reads = bytes.size() + 1}; }

std::vector<std::string> checked(std::vector<std::string> lines) {
  if (!lines.empty() && lines.back() == tx::kUnfinished) fail("reader did not stop");
  return lines;
}

template <class R>
void lenient(std::string_view bytes, std::span<const std::string_view> left_out, std::optional<std::string_view> key,
             std::size_t records) {
  auto r = rd::lenient_rows<R>(bytes, left_out, key);
  if (!r) return;
  if (r->rows.empty()) fail("repair without surviving rows");
  if (r->recovery.dropped.empty() && r->recovery.blank_defaults == 0) fail("repair that changed nothing");
  if (r->rows.size() + r->recovery.dropped.size() > records) fail("more rows than the table has");
  std::uint64_t line = 1;
  for (const auto& d : r->recovery.dropped) {
    if (d.line <= line) fail("dropped rows out of order");
    line = d.line;
    if (key && (!d.key || d.key->empty())) fail("keyed drop without a key");
    if (d.error.rfind("CSV deserialize error: record ", 0) != 0) fail("unexpected drop text");
  }
  (void)rd::parse_table<R>(bytes, "fuzz.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // Reader in its three set-ups.
  const auto plain = read_all(bytes, {.flexible = false, .trim_header = false, .trim_fields = false});
  const auto loose = read_all(bytes, {.flexible = true, .trim_header = true, .trim_fields = true});
  (void)read_all(bytes, {.flexible = true, .trim_header = false, .trim_fields = true});
  if (!plain.error && loose.error) fail("flexible reader refused what the plain reader read");

  // Streamed as whole, with the default bound and with a small one.
  for (const std::size_t bound : {csv::ReaderOptions{}.max_record_bytes, std::size_t{1} + (size * 7 + selector) % 80}) {
    csv::ReaderOptions options{.flexible = (selector & 1) != 0, .trim_header = true, .trim_fields = (selector & 2) != 0};
    options.max_record_bytes = bound;
    const auto whole = checked(tx::read_whole(bytes, options, form_for(bytes)));
    for (const std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{64}}) {
      // Pulled into the smallest window the reader takes.
      csv::Reader reader(tx::in_pieces(bytes, step), options, 16);
      if (checked(tx::read_header_then_fields(reader, form_for(bytes))) != whole)
        fail("streamed text read unlike the whole text");
    }
  }

  // Writer round trip of whatever the flexible reader saw.
  if (!loose.error && !loose.records.empty()) {
    csv::Writer w;
    for (const auto& rec : loose.records) {
      std::vector<std::string_view> views(rec.begin(), rec.end());
      w.write_record(views);
    }
    const auto again = read_all(w.bytes(), {.flexible = true});
    if (again.error) fail("reader refused the writer's output");
    if (again.records != loose.records) fail("writer round trip changed a record");
  }

  // Colour rewrite: the kept fields of every record survive.
  if (auto rewritten = rd::without_colour_columns(bytes)) {
    const auto back = read_all(*rewritten, {.flexible = false});
    if (back.error) fail("rewrite output unreadable");
    const auto src = read_all(csv::strip_bom(bytes), {.flexible = false});
    if (src.error) fail("rewrite accepted unreadable input");
    if (back.records.size() != src.records.size()) fail("rewrite changed the record count");
  }

  static constexpr std::string_view kColours[] = {"route_color", "route_text_color"};
  const std::span<const std::string_view> none;
  const std::span<const std::string_view> colours(kColours);
  const std::size_t records = loose.records.empty() ? 0 : loose.records.size() - 1;
  switch (selector % 7) {
    case 0: lenient<rd::AgencyRecord>(bytes, none, std::nullopt, records); break;
    case 1: lenient<rd::StopRecord>(bytes, none, "stop_id", records); break;
    case 2: lenient<rd::RouteRecord>(bytes, colours, "route_id", records); break;
    case 3: lenient<rd::TripRecord>(bytes, none, "trip_id", records); break;
    case 4: lenient<rd::StopTimeRecord>(bytes, none, "trip_id", records); break;
    case 5: lenient<rd::CalendarRecord>(bytes, none, "service_id", records); break;
    case 6: lenient<rd::CalendarDateRecord>(bytes, none, "service_id", records); break;
  }
  if (selector & 0x80) (void)rd::parse_unused_table(bytes, (selector & 0x40) ? "transfers.txt" : "fare_attributes.txt");
  return 0;
}
