#include "pelmor_gtfs/read/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/limits.hpp"
#include "pelmor_gtfs/read/records.hpp"
#include "zip_archive.hpp"

namespace pelmor_gtfs::read {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::duplicate() const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

namespace {

ParserError csv_error(std::string_view file, const csv::CsvError& e) {
  return ParserError::csv(std::string(file), e.position.line, e.message());
}

// ---- Table bytes, whole or piece by piece ----

// The bytes of one table, delivered in pieces.  A stream that fails ends
// early and keeps its failure, which then stands for the whole table.
class TableStream {
 public:
  virtual ~TableStream() = default;
  // Up to `capacity` bytes; 0 at the end and after a failure.
  std::size_t pull(char* dst, std::size_t capacity) {
    if (ended_) return 0;
    const std::size_t got = next(dst, capacity);
    if (got == 0) ended_ = true;
    return got;
  }
  // Reads the rest, so that a failure further on is known.
  void drain() {
    std::vector<char> sink(std::size_t{1} << 16);
    while (pull(sink.data(), sink.size()) != 0) {
    }
  }
  std::optional<ParserError> failure;
  std::optional<std::uint64_t> size;  // the whole length, when known

 protected:
  virtual std::size_t next(char* dst, std::size_t capacity) = 0;
  std::size_t fail(ParserError e) {
    failure = std::move(e);
    return 0;
  }

 private:
  bool ended_ = false;
};

// The error of an archive that could not be opened or checked, naming the
// entry at fault when there is one.
ParserError archive_error(const std::string& archive, zipfile::OpenFailure failure) {
  if (failure.entry.empty()) return ParserError::archive(archive, std::move(failure.detail));
  return ParserError::archive_entry(archive, std::move(failure.entry), std::move(failure.detail));
}

class EntryStream final : public TableStream {
 public:
  EntryStream(zipfile::EntryReader reader, std::string archive, std::string entry)
      : reader_(std::move(reader)), archive_(std::move(archive)), entry_(std::move(entry)) {}

 protected:
  std::size_t next(char* dst, std::size_t capacity) override {
    auto got = reader_.read(dst, capacity);
    if (!got) return fail(ParserError::archive_entry(archive_, entry_, std::move(got.error())));
    return *got;
  }

 private:
  zipfile::EntryReader reader_;
  std::string archive_;
  std::string entry_;
};

class FileStream final : public TableStream {
 public:
  FileStream(FileHandle fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

 protected:
  std::size_t next(char* dst, std::size_t capacity) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), dst, capacity);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      return fail(ParserError::io(path_, std::strerror(errno)));
    }
  }

 private:
  FileHandle fd_;
  std::string path_;
};

// Opens a regular file for streaming.  Other kinds (directories, FIFOs,
// devices) are refused without reading, so that a FIFO or /dev/zero named
// like a table cannot block or exhaust the reader.  The error is the
// system's text; `absent` tells a missing file apart.
std::expected<std::unique_ptr<FileStream>, std::string> open_regular_file(const std::string& path,
                                                                          bool* absent = nullptr) {
  if (absent) *absent = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (absent) *absent = errno == ENOENT;
    return std::unexpected(std::string(std::strerror(errno)));
  }
  FileHandle h(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::string(std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  auto stream = std::make_unique<FileStream>(std::move(h), path);
  if (st.st_size > 0) stream->size = static_cast<std::uint64_t>(st.st_size);
  return stream;
}

std::string too_large_to_hold(std::uint64_t bytes, std::uint64_t limit) {
  return fmt::format("the file is {} bytes, more than the {} bytes a table may hold in memory", bytes, limit);
}

// Reads a whole regular file (see open_regular_file) of at most `max_bytes`.
std::expected<std::string, std::string> read_regular_file(const std::string& path, std::uint64_t max_bytes,
                                                          bool* absent = nullptr) {
  auto stream = open_regular_file(path, absent);
  if (!stream) return std::unexpected(std::move(stream.error()));
  const std::uint64_t size = (*stream)->size.value_or(0);
  if (size > max_bytes) return std::unexpected(too_large_to_hold(size, max_bytes));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));  // a regular file's own size, below the bound
  char buf[1 << 16];
  for (;;) {
    const std::size_t got = (*stream)->pull(buf, sizeof buf);
    if (got == 0) break;
    if (out.size() + got > max_bytes) return std::unexpected(too_large_to_hold(out.size() + got, max_bytes));
    out.append(buf, got);
  }
  if ((*stream)->failure) return std::unexpected(std::move((*stream)->failure->detail));
  return out;
}

csv::ReaderOptions strict() {
  return csv::ReaderOptions{.flexible = true, .trim_header = false, .trim_fields = true, .skip_bom = true};
}

// A reader over a whole table held in memory.
csv::Reader reader_of(std::string_view bytes) { return csv::Reader(csv::strip_bom(bytes), strict()); }
// A reader over a streamed table.
csv::Reader reader_of(TableStream& stream) {
  return csv::Reader([&stream](char* dst, std::size_t capacity) { return stream.pull(dst, capacity); }, strict());
}

// Calls `row_fn(layout, fields)` for every row of a strictly read table;
// stops at the first error.
template <class LayoutFn, class RowFn>
std::expected<void, ParserError> scan_strict(csv::Reader& reader, std::string_view file, LayoutFn&& layout_fn,
                                             RowFn&& row_fn) {
  csv::Record header;
  auto got = reader.read(header);
  if (!got) return std::unexpected(csv_error(file, got.error()));
  if (!*got) return {};  // no header at all: an empty table
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < header.size(); ++i) names.push_back(header[i]);
  const Layout layout = layout_fn(std::span<const std::string_view>(names));
  csv::Fields rec;
  for (;;) {
    auto more = reader.read(rec);
    if (!more) return std::unexpected(csv_error(file, more.error()));
    if (!*more) break;
    if (rec.size() > names.size()) {
      // Cells beyond the header are tolerated only when they hold nothing.
      for (std::size_t i = names.size(); i < rec.size(); ++i) {
        if (!rec[i].empty()) {
          csv::CsvError e;
          e.kind = csv::CsvError::Kind::UnequalLengths;
          e.position = rec.position;
          e.expected = names.size();
          e.found = rec.size();
          return std::unexpected(csv_error(file, e));
        }
      }
    }
    if (auto err = row_fn(layout, rec); err)
      return std::unexpected(csv_error(file, deserialize_error(rec.position, std::move(*err))));
  }
  return {};
}

// Refuses a table whose rows alone would pass the import's memory budget
// (limits.hpp), at `cost` bytes a row.  The row that would pass it ends the
// read with an Invalid error naming its line: not a CSV error, so that no
// row-by-row repair reads the table again.
class RowBudget {
 public:
  explicit RowBudget(std::uint64_t cost) : limit_(read_limits().import_bytes), max_rows_(limit_ / cost) {}
  // False for the row that would pass the budget.
  bool admit(std::size_t rows, const csv::Fields& fields) {
    if (rows < max_rows_) return true;
    line_ = fields.position.line;
    return false;
  }
  // The read's result: the budget's error once a row was refused.
  std::expected<void, ParserError> verdict(std::expected<void, ParserError> done, std::string_view file) const {
    if (!line_) return done;
    return std::unexpected(ParserError::invalid(
        std::string(file), *line_,
        fmt::format("more rows than fit the {} bytes of memory an import may use", limit_)));
  }

 private:
  std::uint64_t limit_;
  std::uint64_t max_rows_;
  std::optional<std::uint64_t> line_;
};

template <class R, class Input>
Table<R> parse_rows(Input&& input, std::string_view file) {
  std::vector<R> rows;
  csv::Reader reader = reader_of(input);
  RowBudget budget(kImportBytesPerRecord);
  auto done = scan_strict(
      reader, file, [](std::span<const std::string_view> names) { return layout_of<R>(names); },
      [&](const Layout& layout, const csv::Fields& fields) -> std::optional<DeError> {
        if (!budget.admit(rows.size(), fields)) return DeError{};
        auto rec = deserialize<R>(layout, fields.values);
        if (!rec) return std::move(rec.error());
        rows.push_back(std::move(*rec));
        return std::nullopt;
      });
  done = budget.verdict(std::move(done), file);
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

template <class Input>
std::expected<std::size_t, ParserError> parse_unused_rows(Input&& input, std::string_view file) {
  std::size_t rows = 0;
  csv::Reader reader = reader_of(input);
  auto done = scan_strict(
      reader, file, [&](std::span<const std::string_view> names) { return unused_layout(file, names); },
      [&](const Layout& layout, const csv::Fields& fields) -> std::optional<DeError> {
        if (auto err = check_unused(file, layout, fields.values)) return err;
        ++rows;
        return std::nullopt;
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

// ---- stop_times.txt ----

// Decimal digits only, at most nine: always a u32, read as the parser reads it.
bool plain_u32(std::string_view v, std::uint32_t& out) {
  if (v.empty() || v.size() > 9) return false;
  std::uint32_t x = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<std::uint32_t>(c - '0');
  }
  out = x;
  return true;
}

// "HH:MM:SS" (eight bytes, checked all at once) or "H:MM:SS", read as
// parse_time reads them; other forms go to parse_time itself.
inline std::optional<std::uint32_t> quick_time(std::string_view v) {
  if (v.size() == 8) {
    std::uint64_t x;
    std::memcpy(&x, v.data(), 8);  // byte i of x is v[i]
    constexpr std::uint64_t kDigits = 0xFFFF00FFFF00FFFFull;  // bytes 0, 1, 3, 4, 6, 7
    constexpr std::uint64_t kZeros = 0x3030003030003030ull & kDigits;
    constexpr std::uint64_t kColons = 0x00003A00003A0000ull;
    const bool shape = (x & ~kDigits) == kColons && (x & (kDigits & 0xF0F0F0F0F0F0F0F0ull)) == kZeros &&
                       ((x + (0x0606060606060606ull & kDigits)) & (kDigits & 0xF0F0F0F0F0F0F0F0ull)) == kZeros;
    if (shape) {
      const std::uint64_t d = x - kZeros;
      const auto at = [&](int i) { return static_cast<std::uint32_t>((d >> (8 * i)) & 0xFF); };
      if (at(3) <= 5 && at(6) <= 5)
        return (at(0) * 10 + at(1)) * 3600 + (at(3) * 10 + at(4)) * 60 + at(6) * 10 + at(7);
    }
  } else if (v.size() == 7 && v[1] == ':' && v[4] == ':') {
    const auto d = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(v[i]) - '0'); };
    if (d(0) <= 9 && d(2) <= 5 && d(3) <= 9 && d(5) <= 5 && d(6) <= 9)
      return d(0) * 3600 + (d(2) * 10 + d(3)) * 60 + d(5) * 10 + d(6);
  }
  return parse_time(v);
}

// Converts a row the common way straight into the table; false when the
// row needs the parser's full treatment (which then converts it or names
// its error).  Accepts only rows that the parser converts to the same values.
class FastStopTimes {
 public:
  explicit FastStopTimes(const Layout& layout) {
    usable_ = true;
    for (std::size_t k = 0; k < at_.size(); ++k) {
      at_[k] = layout.position[k];
      usable_ = usable_ && layout.duplicate[k] == Layout::kAbsent;
    }
    usable_ = usable_ && at_[0] != Layout::kAbsent && at_[1] != Layout::kAbsent && at_[4] != Layout::kAbsent;
  }

  bool convert(const csv::Fields& f, StopTimeTable& table) {
    if (!usable_) return false;
    const auto value = [&](int k) -> std::string_view {
      const int p = at_[k];
      if (p == Layout::kAbsent || static_cast<std::size_t>(p) >= f.size()) return {};
      return f[static_cast<std::size_t>(p)];
    };
    const std::string_view trip = value(0), stop = value(1);
    if (trip.empty() || stop.empty() || trip.find('\0') != std::string_view::npos ||
        stop.find('\0') != std::string_view::npos)
      return false;
    using Row = model::PackedStopTime;
    Row row;
    if (const auto v = value(2); !v.empty()) {
      const auto t = quick_time(v);
      if (!t) return false;
      row.arrival = *t;
      row.present |= Row::kArrival;
    }
    if (const auto v = value(3); !v.empty()) {
      const auto t = quick_time(v);
      if (!t) return false;
      row.departure = *t;
      row.present |= Row::kDeparture;
    }
    if (!plain_u32(value(4), row.stop_sequence)) return false;
    if (std::string_view d = value(5); !d.empty()) {
      if (d.front() == '+') d.remove_prefix(1);
      double x = 0;
      const auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), x);
      if (d.empty() || ec != std::errc() || ptr != d.data() + d.size() || !std::isfinite(x) ||
          !std::isfinite(static_cast<float>(x)))
        return false;
      row.shape_dist_traveled = static_cast<float>(x);
      row.present |= Row::kDistance;
    }
    // pickup_type and drop_off_type: the plain codes only.
    for (const auto& [k, forbidden] : {std::pair{6, Row::kNoPickup}, std::pair{7, Row::kNoDropOff}}) {
      const std::string_view v = value(k);
      if (v.empty()) continue;
      if (v.size() != 1 || v[0] < '0' || v[0] > '3') return false;
      if (v[0] == '1') row.present |= forbidden;
    }
    // Rows of one trip mostly come together.
    if (!have_last_ || trip != last_trip_text_) {
      last_trip_ = table.trip_ids.intern(trip);
      last_trip_text_ = table.trip_ids[last_trip_];
      have_last_ = true;
    }
    row.stop = table.stop_ids.intern(stop);
    table.push(last_trip_, row);
    return true;
  }

 private:
  std::array<int, 8> at_{};
  bool usable_ = false;
  bool have_last_ = false;
  std::uint32_t last_trip_ = 0;
  std::string last_trip_text_;
};

template <class Input>
std::expected<StopTimeTable, ParserError> parse_stop_time_rows(Input&& input, std::string_view file,
                                                               std::optional<std::uint64_t> size) {
  StopTimeTable table;
  csv::Reader reader = reader_of(input);
  RowBudget budget(kImportBytesPerStopTime);
  std::optional<FastStopTimes> fast;
  bool settled = false;  // the size was taken at its word: growth is the vector's own from here
  auto done = scan_strict(
      reader, file,
      [&](std::span<const std::string_view> names) {
        Layout layout = layout_of<StopTimeRecord>(names);
        fast.emplace(layout);
        return layout;
      },
      [&](const Layout& layout, const csv::Fields& fields) -> std::optional<DeError> {
        if (!budget.admit(table.rows.size(), fields)) return DeError{};
        // Once the first rows show their mean length, reserve for the table
        // as its stated size foretells.  That size is a claim (an archive
        // entry's may be far above what it inflates to): a reservation on
        // its word is never more than 1 GiB, nor more than 1024 times the
        // rows already read; a larger claim is taken up again each time the
        // rows fill what was reserved.
        if (!settled && size && table.rows.size() >= 4096 && table.rows.size() == table.rows.capacity() &&
            fields.position.byte > 0) {
          const double rows = static_cast<double>(table.rows.size());
          const double per_row = static_cast<double>(fields.position.byte) / rows;
          const double expect = static_cast<double>(*size) / per_row * 1.02 + 64;
          const double bound = std::min(rows * static_cast<double>(kReserveRowsPerRowRead),
                                        static_cast<double>(kMaxReserveBytes / sizeof(model::PackedStopTime)));
          settled = expect <= bound;
          const auto want = static_cast<std::size_t>(std::min(expect, bound));
          if (want > table.rows.capacity()) {
            table.trips.reserve(want);
            table.rows.reserve(want);
          }
        }
        if (fast->convert(fields, table)) return std::nullopt;
        auto rec = deserialize<StopTimeRecord>(layout, fields.values);
        if (!rec) return std::move(rec.error());
        table.push(*rec);
        return std::nullopt;
      });
  done = budget.verdict(std::move(done), file);
  if (!done) return std::unexpected(std::move(done.error()));
  return table;
}

// Parses a streamed table: a failure of the stream stands for the whole
// table, also when a row before it failed to convert.
template <class Result, class Parse>
Result from_stream(TableStream& stream, Parse&& parse) {
  Result out = parse(stream);
  if (!out) stream.drain();
  if (stream.failure) return Result(std::unexpected(std::move(*stream.failure)));
  return out;
}

// Fetches a table for streaming: nullopt when the file is absent.
using Fetch = std::function<std::optional<std::expected<std::unique_ptr<TableStream>, ParserError>>(std::string_view)>;

template <class R>
Table<R> table_from(TableStream& stream, std::string_view file) {
  return from_stream<Table<R>>(stream, [&](TableStream& s) { return parse_rows<R>(s, file); });
}

template <class R>
Table<R> required_table(const Fetch& fetch, std::string_view file) {
  auto stream = fetch(file);
  if (!stream) return std::unexpected(ParserError::missing_file(std::string(file)));
  if (!*stream) return std::unexpected(stream->error());
  return table_from<R>(***stream, file);
}

template <class R>
OptionalTable<R> optional_table(const Fetch& fetch, std::string_view file) {
  auto stream = fetch(file);
  if (!stream) return std::nullopt;
  if (!*stream) return Table<R>(std::unexpected(stream->error()));
  return table_from<R>(***stream, file);
}

std::expected<StopTimeTable, ParserError> stop_time_table(const Fetch& fetch, std::string_view file) {
  auto stream = fetch(file);
  if (!stream) return std::unexpected(ParserError::missing_file(std::string(file)));
  if (!*stream) return std::unexpected(stream->error());
  TableStream& s = ***stream;
  return from_stream<std::expected<StopTimeTable, ParserError>>(
      s, [&](TableStream& in) { return parse_stop_time_rows(in, file, in.size); });
}

UnusedTable unused_table(const Fetch& fetch, std::string_view file) {
  auto stream = fetch(file);
  if (!stream) return std::nullopt;
  if (!*stream) return std::expected<std::size_t, ParserError>(std::unexpected(stream->error()));
  return from_stream<std::expected<std::size_t, ParserError>>(
      ***stream, [&](TableStream& in) { return parse_unused_rows(in, file); });
}

// Each table is read in turn, and its bytes are let go before the next.
RawFeed assemble(const Fetch& fetch) {
  RawFeed raw{
      .agencies = required_table<AgencyRecord>(fetch, "agency.txt"),
      .stops = required_table<StopRecord>(fetch, "stops.txt"),
      .routes = required_table<RouteRecord>(fetch, "routes.txt"),
      .trips = required_table<TripRecord>(fetch, "trips.txt"),
      .stop_times = stop_time_table(fetch, "stop_times.txt"),
      .calendar = optional_table<CalendarRecord>(fetch, "calendar.txt"),
      .calendar_dates = optional_table<CalendarDateRecord>(fetch, "calendar_dates.txt"),
      .frequencies = optional_table<FrequencyRow>(fetch, "frequencies.txt"),
      .fare_attributes = unused_table(fetch, "fare_attributes.txt"),
      .fare_rules = unused_table(fetch, "fare_rules.txt"),
      .fare_products = unused_table(fetch, "fare_products.txt"),
      .fare_media = unused_table(fetch, "fare_media.txt"),
      .rider_categories = unused_table(fetch, "rider_categories.txt"),
      .transfers = unused_table(fetch, "transfers.txt"),
      .pathways = unused_table(fetch, "pathways.txt"),
      .feed_info = optional_table<FeedInfoRecord>(fetch, "feed_info.txt"),
      .translations = unused_table(fetch, "translations.txt"),
      .ticketing_deep_links = unused_table(fetch, "ticketing_deep_links.txt"),
      .ticketing_identifiers = unused_table(fetch, "ticketing_identifiers.txt"),
  };
  return raw;
}

// Entry index of every table name: the first usable entry whose last path
// component is that name.
std::expected<std::unordered_map<std::string, std::uint64_t>, std::string> index_entries(
    const zipfile::Archive& archive) {
  std::unordered_map<std::string, std::uint64_t> out;
  auto count = archive.entry_count();
  if (!count) return std::unexpected(count.error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name = archive.name(i);
    if (!name) return std::unexpected(name.error());
    if (zipfile::is_folder_name(*name) || archive.is_symlink(i)) continue;
    out.emplace(std::string(zipfile::last_component(*name)), i);
  }
  return out;
}

std::expected<RawFeed, ParserError> read_archive(const zipfile::Archive& archive, const std::string& label) {
  // Before anything is inflated: every entry gives at most what it declares.
  if (auto total = archive.check_declared_total(read_limits().archive_bytes); !total)
    return std::unexpected(archive_error(label, std::move(total.error())));
  auto index = index_entries(archive);
  if (!index) return std::unexpected(ParserError::archive(label, index.error()));
  const Fetch fetch = [&](std::string_view file) -> std::optional<std::expected<std::unique_ptr<TableStream>, ParserError>> {
    const auto it = index->find(std::string(file));
    if (it == index->end()) return std::nullopt;
    const std::string name = archive.name(it->second).value_or(std::string(file));
    auto entry = archive.open_entry(it->second);
    if (!entry)
      return std::expected<std::unique_ptr<TableStream>, ParserError>(
          std::unexpected(ParserError::archive_entry(label, name, std::move(entry.error()))));
    auto stream = std::make_unique<EntryStream>(std::move(*entry), label, name);
    stream->size = archive.size(it->second);
    return std::expected<std::unique_ptr<TableStream>, ParserError>(std::move(stream));
  };
  return assemble(fetch);
}

}  // namespace

template <class R>
Table<R> parse_table(std::string_view bytes, std::string_view file) {
  return parse_rows<R>(bytes, file);
}

template Table<AgencyRecord> parse_table<AgencyRecord>(std::string_view, std::string_view);
template Table<StopRecord> parse_table<StopRecord>(std::string_view, std::string_view);
template Table<RouteRecord> parse_table<RouteRecord>(std::string_view, std::string_view);
template Table<TripRecord> parse_table<TripRecord>(std::string_view, std::string_view);
template Table<StopTimeRecord> parse_table<StopTimeRecord>(std::string_view, std::string_view);
template Table<CalendarRecord> parse_table<CalendarRecord>(std::string_view, std::string_view);
template Table<CalendarDateRecord> parse_table<CalendarDateRecord>(std::string_view, std::string_view);
template Table<FeedInfoRecord> parse_table<FeedInfoRecord>(std::string_view, std::string_view);
template Table<FrequencyRow> parse_table<FrequencyRow>(std::string_view, std::string_view);

std::expected<StopTimeTable, ParserError> parse_stop_times(std::string_view bytes, std::string_view file) {
  return parse_stop_time_rows(bytes, file, bytes.size());
}

std::expected<std::size_t, ParserError> parse_unused_table(std::string_view bytes, std::string_view file) {
  return parse_unused_rows(bytes, file);
}

RawFeed read_directory(const std::string& dir) {
  const Fetch fetch = [&](std::string_view file) -> std::optional<std::expected<std::unique_ptr<TableStream>, ParserError>> {
    const std::string path = dir + "/" + std::string(file);
    bool absent = false;
    auto stream = open_regular_file(path, &absent);
    if (stream) return std::expected<std::unique_ptr<TableStream>, ParserError>(std::move(*stream));
    if (absent) return std::nullopt;
    return std::expected<std::unique_ptr<TableStream>, ParserError>(
        std::unexpected(ParserError::io(path, std::move(stream.error()))));
  };
  return assemble(fetch);
}

std::expected<RawFeed, ParserError> read_archive_fd(int fd, const std::string& label) {
  auto archive = zipfile::Archive::open_fd(fd);
  if (!archive) return std::unexpected(archive_error(label, std::move(archive.error())));
  return read_archive(*archive, label);
}

std::expected<RawFeed, ParserError> read_archive_bytes(std::string bytes, const std::string& label) {
  auto archive = zipfile::Archive::open_bytes(std::make_shared<const std::string>(std::move(bytes)));
  if (!archive) return std::unexpected(archive_error(label, std::move(archive.error())));
  return read_archive(*archive, label);
}

std::expected<OpenedSource, ParserError> open_source(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(ParserError::not_file_nor_directory(path));
  if (S_ISDIR(st.st_mode)) {
    OpenedSource out;
    out.source.kind = Source::Kind::Directory;
    out.source.path = path;
    out.raw = read_directory(path);
    return out;
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(ParserError::not_file_nor_directory(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ParserError::io(path, std::strerror(errno)));
  Source source;
  source.kind = Source::Kind::Archive;
  source.path = path;
  source.archive = FileHandle(fd);
  const int dup = source.archive.duplicate();
  if (dup < 0) return std::unexpected(ParserError::io(path, std::strerror(errno)));
  auto raw = read_archive_fd(dup, path);
  if (!raw) return std::unexpected(std::move(raw.error()));
  return OpenedSource{std::move(source), std::move(*raw)};
}

std::optional<std::string> table_bytes(const Source& source, std::string_view name) {
  if (source.kind == Source::Kind::Directory) {
    auto bytes = read_regular_file(source.path + "/" + std::string(name), read_limits().held_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  const int dup = source.archive.duplicate();
  if (dup < 0) return std::nullopt;
  auto archive = zipfile::Archive::open_fd(dup);
  if (!archive) return std::nullopt;
  auto count = archive->entry_count();
  if (!count) return std::nullopt;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto entry = archive->name(i);
    if (!entry) return std::nullopt;
    if (zipfile::is_folder_name(*entry) || archive->is_symlink(i)) continue;
    if (zipfile::last_component(*entry) != name) continue;
    auto bytes = archive->read(i, read_limits().held_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace pelmor_gtfs::read
