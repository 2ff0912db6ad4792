#include "pelmor_gtfs/read/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "pelmor_gtfs/csv/reader.hpp"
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

// Reads a whole regular file.  Other kinds (directories, FIFOs, devices)
// are refused without reading, so that a FIFO or /dev/zero named like a
// table cannot block or exhaust the reader.  The error is the system's text.
std::expected<std::string, std::string> read_regular_file(const std::string& path, bool* absent = nullptr) {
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
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

csv::CsvError deserialize_error(const csv::Position& at, DeError e) {
  csv::CsvError err;
  err.kind = csv::CsvError::Kind::Deserialize;
  err.position = at;
  err.field = e.field;
  err.problem = std::move(e.problem);
  return err;
}

ParserError csv_error(std::string_view file, const csv::CsvError& e) {
  return ParserError::csv(std::string(file), e.position.line, e.message());
}

// Calls `row_fn(layout, fields, record)` for every row of a strictly read
// table; stops at the first error.
template <class LayoutFn, class RowFn>
std::expected<void, ParserError> scan_strict(std::string_view bytes, std::string_view file, LayoutFn&& layout_fn,
                                             RowFn&& row_fn) {
  bytes = csv::strip_bom(bytes);
  csv::Reader reader(bytes, csv::ReaderOptions{.flexible = true, .trim_header = false, .trim_fields = true});
  csv::Record header;
  auto got = reader.read(header);
  if (!got) return std::unexpected(csv_error(file, got.error()));
  if (!*got) return {};  // no header at all: an empty table
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < header.size(); ++i) names.push_back(header[i]);
  const Layout layout = layout_fn(std::span<const std::string_view>(names));
  csv::Record rec;
  std::vector<std::string_view> fields;
  for (;;) {
    auto more = reader.read(rec);
    if (!more) return std::unexpected(csv_error(file, more.error()));
    if (!*more) break;
    fields.clear();
    for (std::size_t i = 0; i < rec.size(); ++i) fields.push_back(rec[i]);
    if (fields.size() > names.size()) {
      // Cells beyond the header are tolerated only when they hold nothing.
      for (std::size_t i = names.size(); i < fields.size(); ++i) {
        if (!fields[i].empty()) {
          csv::CsvError e;
          e.kind = csv::CsvError::Kind::UnequalLengths;
          e.position = rec.position();
          e.expected = names.size();
          e.found = fields.size();
          return std::unexpected(csv_error(file, e));
        }
      }
    }
    if (auto err = row_fn(layout, std::span<const std::string_view>(fields)); err)
      return std::unexpected(csv_error(file, deserialize_error(rec.position(), std::move(*err))));
  }
  return {};
}

// Fetches the bytes of a table: nullopt when the file is absent.
using Fetch = std::function<std::optional<std::expected<std::string, ParserError>>(std::string_view)>;

template <class R>
Table<R> required_table(const Fetch& fetch, std::string_view file) {
  auto bytes = fetch(file);
  if (!bytes) return std::unexpected(ParserError::missing_file(std::string(file)));
  if (!*bytes) return std::unexpected(bytes->error());
  return parse_table<R>(**bytes, file);
}

template <class R>
OptionalTable<R> optional_table(const Fetch& fetch, std::string_view file) {
  auto bytes = fetch(file);
  if (!bytes) return std::nullopt;
  if (!*bytes) return Table<R>(std::unexpected(bytes->error()));
  return parse_table<R>(**bytes, file);
}

UnusedTable unused_table(const Fetch& fetch, std::string_view file) {
  auto bytes = fetch(file);
  if (!bytes) return std::nullopt;
  if (!*bytes) return std::expected<std::size_t, ParserError>(std::unexpected(bytes->error()));
  return parse_unused_table(**bytes, file);
}

RawFeed assemble(const Fetch& fetch) {
  RawFeed raw{
      .agencies = required_table<AgencyRecord>(fetch, "agency.txt"),
      .stops = required_table<StopRecord>(fetch, "stops.txt"),
      .routes = required_table<RouteRecord>(fetch, "routes.txt"),
      .trips = required_table<TripRecord>(fetch, "trips.txt"),
      .stop_times = required_table<StopTimeRecord>(fetch, "stop_times.txt"),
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
  auto index = index_entries(archive);
  if (!index) return std::unexpected(ParserError::archive(label, index.error()));
  const Fetch fetch = [&](std::string_view file) -> std::optional<std::expected<std::string, ParserError>> {
    const auto it = index->find(std::string(file));
    if (it == index->end()) return std::nullopt;
    auto bytes = archive.read(it->second);
    if (!bytes) return std::expected<std::string, ParserError>(std::unexpected(ParserError::archive(std::string(file), bytes.error())));
    return std::expected<std::string, ParserError>(std::move(*bytes));
  };
  return assemble(fetch);
}

}  // namespace

template <class R>
Table<R> parse_table(std::string_view bytes, std::string_view file) {
  std::vector<R> rows;
  if constexpr (std::is_same_v<R, StopTimeRecord>) rows.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  auto done = scan_strict(
      bytes, file, [](std::span<const std::string_view> names) { return layout_of<R>(names); },
      [&](const Layout& layout, std::span<const std::string_view> fields) -> std::optional<DeError> {
        auto rec = deserialize<R>(layout, fields);
        if (!rec) return std::move(rec.error());
        rows.push_back(std::move(*rec));
        return std::nullopt;
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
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

std::expected<std::size_t, ParserError> parse_unused_table(std::string_view bytes, std::string_view file) {
  std::size_t rows = 0;
  auto done = scan_strict(
      bytes, file, [&](std::span<const std::string_view> names) { return unused_layout(file, names); },
      [&](const Layout& layout, std::span<const std::string_view> fields) -> std::optional<DeError> {
        if (auto err = check_unused(file, layout, fields)) return err;
        ++rows;
        return std::nullopt;
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return rows;
}

RawFeed read_directory(const std::string& dir) {
  const Fetch fetch = [&](std::string_view file) -> std::optional<std::expected<std::string, ParserError>> {
    const std::string path = dir + "/" + std::string(file);
    bool absent = false;
    auto bytes = read_regular_file(path, &absent);
    if (bytes) return std::expected<std::string, ParserError>(std::move(*bytes));
    if (absent) return std::nullopt;
    return std::expected<std::string, ParserError>(std::unexpected(ParserError::io(path, std::move(bytes.error()))));
  };
  return assemble(fetch);
}

std::expected<RawFeed, ParserError> read_archive_fd(int fd, const std::string& label) {
  auto archive = zipfile::Archive::open_fd(fd);
  if (!archive) return std::unexpected(ParserError::archive(label, archive.error()));
  return read_archive(*archive, label);
}

std::expected<RawFeed, ParserError> read_archive_bytes(std::string bytes) {
  auto archive = zipfile::Archive::open_bytes(std::make_shared<const std::string>(std::move(bytes)));
  if (!archive) return std::unexpected(ParserError::archive("(archive in memory)", archive.error()));
  return read_archive(*archive, "(archive in memory)");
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
    auto bytes = read_regular_file(source.path + "/" + std::string(name));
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
    auto bytes = archive->read(i);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace pelmor_gtfs::read
