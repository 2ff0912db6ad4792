#pragma once
// Errors of the GTFS table parser: the whole-read and per-table failures of
// reading a feed source (directory or zip archive) into raw tables and of
// converting them into typed records.
#include <cstdint>
#include <string>
#include <vector>

namespace pelmor_gtfs::read {

struct ParserError {
  enum class Kind : std::uint8_t {
    // A required file is absent.  `file`: the file name ("stops.txt").
    MissingFile,
    // The source path is neither a directory nor a regular file (or cannot be
    // examined).  `file`: the path as given.
    NotFileNorDirectory,
    // The operating system refused an operation.  `file`: the path or file
    // name concerned (may be empty); `detail`: the system's text.
    Io,
    // A record of a table could not be read or converted.  `file`: the file
    // name; `line`: the line on which the record begins (header = line 1);
    // `detail`: the CSV reader's text ("CSV deserialize error: ...").
    Csv,
    // The zip archive could not be opened or an entry not read.  `file`: the
    // archive path; `entry`: the entry's name as stored (empty when the
    // failure is the archive's as a whole); `detail`: the problem.
    Archive,
    // The tables were read but do not form a feed (duplicate ids, a stop time
    // of a trip that trips.txt lacks, ...).  `file`: the file name; `line`:
    // the line of the offending record (0 when none); `detail`: the problem.
    Invalid,
  };

  Kind kind = Kind::MissingFile;
  std::string file;
  std::string detail;
  std::uint64_t line = 0;
  std::string entry{};  // Archive only

  static ParserError missing_file(std::string file);
  static ParserError not_file_nor_directory(std::string path);
  static ParserError io(std::string file, std::string detail);
  static ParserError csv(std::string file, std::uint64_t line, std::string detail);
  static ParserError archive(std::string file, std::string detail);
  static ParserError archive_entry(std::string file, std::string entry, std::string detail);
  static ParserError invalid(std::string file, std::uint64_t line, std::string detail);

  bool is_missing_file() const { return kind == Kind::MissingFile; }
  bool is_csv() const { return kind == Kind::Csv; }

  // The parser's own display text.  NotFileNorDirectory reads
  // "Could not read GTFS: {path} is neither a file nor a directory".
  std::string message() const;
  // Messages of the chain of causes, nearest first (Io, Csv, Archive: the
  // wrapped text; other kinds: none).
  std::vector<std::string> causes() const;
  // Variant name and fields by name.
  std::string debug() const;

  friend bool operator==(const ParserError&, const ParserError&) = default;
};

}  // namespace pelmor_gtfs::read
