#pragma once
// Feed sources: a directory of GTFS text files or a zip archive, the GTFS
// table parser's reads of them, and the bytes of one table.
//
// Every read uses the same reader settings: stop_times.txt is read,
// shapes.txt is never parsed, unknown enumeration codes are kept as their
// codes, and every field value (not the header names) is trimmed of
// surrounding white space before it is interpreted.
//
// Inside an archive a table is the first entry, in archive order, whose last
// path component equals the file name exactly ("feed/stops.txt" serves as
// stops.txt); folder entries and symbolic links are passed over.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pelmor_gtfs/read/parser_error.hpp"
#include "pelmor_gtfs/read/tables.hpp"

namespace pelmor_gtfs::read {

// An owned POSIX file handle.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  // A duplicate of the handle (-1 on failure, errno set).
  int duplicate() const;

 private:
  int fd_ = -1;
};

// The open source of one read; closed when it goes out of scope.
struct Source {
  enum class Kind : std::uint8_t { Directory, Archive };
  Kind kind = Kind::Directory;
  std::string path;   // as the caller wrote it
  FileHandle archive;  // Archive: read-only handle on the archive file
};

// Result of opening a source: the source and the parser's first read.
struct OpenedSource {
  Source source;
  RawFeed raw;
};

// Classifies `path` (following symbolic links): a directory is read as a
// directory, a regular file as a zip archive.  Fails with
// NotFileNorDirectory for anything else (also a path that does not exist),
// with Io when the file cannot be opened or its handle duplicated, and with
// the parser's error when the read fails as a whole.
std::expected<OpenedSource, ParserError> open_source(const std::string& path);

// The parser's reads.  A directory read cannot fail as a whole (single
// tables can); an archive read fails when the archive cannot be opened.
RawFeed read_directory(const std::string& dir);
// Reads the archive open on `fd`, which it takes over (pass a duplicate).
// Errors name the archive by `label` (the source path).
std::expected<RawFeed, ParserError> read_archive_fd(int fd, const std::string& label);
// Reads an archive held in memory (a source rebuilt from `label`).
std::expected<RawFeed, ParserError> read_archive_bytes(std::string bytes, const std::string& label);

// The whole content of table `name` of the source, or nothing when it cannot
// be had (absent, unreadable, archive not openable).  Never reports errors.
std::optional<std::string> table_bytes(const Source& source, std::string_view name);

// Parses one table from its bytes with the strict settings.  (A source's
// tables are streamed: inflated or read piece by piece and parsed as they
// come, so that no table is held whole in memory.)
template <class R>
Table<R> parse_table(std::string_view bytes, std::string_view file);
std::expected<StopTimeTable, ParserError> parse_stop_times(std::string_view bytes, std::string_view file);
std::expected<std::size_t, ParserError> parse_unused_table(std::string_view bytes, std::string_view file);

}  // namespace pelmor_gtfs::read
