#pragma once
// A small CSV reader over bytes held in memory.
//
// Dialect: comma delimiter, double-quote quoting with doubled quotes inside a
// quoted field; a quote opens a quoted field only as the field's first byte
// (elsewhere it is an ordinary byte, and bytes after a closing quote are
// kept as they come).  LF, CR LF and a lone CR end a record outside quotes.
// Lines that hold nothing, or only spaces and tabs, are skipped (they are
// not records, but they are counted as lines).  A quoted field still open at
// the end of the input is an error, so a stray quote cannot swallow the
// rest of a file.  Every field must be valid UTF-8.
//
// Positions: the first record (normally the header) is record 0 on line 1
// at byte 0; `line` is the line on which a record begins and `byte` the
// offset of its first byte in the input given to the reader.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor_gtfs::csv {

struct Position {
  std::uint64_t record = 0;
  std::uint64_t line = 1;
  std::uint64_t byte = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// One record: its fields (views into an internal buffer, valid until the
// record is read into again) and its position.
class Record {
 public:
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(buffer_).substr(starts_[i], ends_[i] - starts_[i]);
  }
  const Position& position() const { return position_; }
  void set_position(const Position& p) { position_ = p; }
  std::vector<std::string> to_strings() const;

  void clear() {
    buffer_.clear();
    starts_.clear();
    ends_.clear();
  }
  // Appends a field holding `value`.
  void push(std::string_view value);

 private:
  friend class Reader;
  std::string buffer_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> ends_;
  Position position_;
};

// Built from a Record, owning its fields; cheap to keep.
struct OwnedRecord {
  std::vector<std::string> fields;
  Position position;
};

struct CsvError {
  enum class Kind : std::uint8_t {
    Utf8,           // a field is not valid UTF-8; `field`, `offset` set
    UnequalLengths,  // field count differs from the header's; `expected`, `found`
    Unterminated,   // a quoted field is open at the end of the input
    Deserialize,    // a record could not be converted; `field` optional, `problem`
  };
  Kind kind = Kind::Utf8;
  Position position;
  std::optional<std::size_t> field;
  std::size_t offset = 0;  // Utf8: byte index inside the field
  std::size_t expected = 0;
  std::size_t found = 0;
  std::string problem;  // Deserialize: the converter's text; Utf8: an optional hint

  // "CSV deserialize error: record {} (line: {}, byte: {}): field {}: {}" and
  // the like for the other kinds.
  std::string message() const;
  friend bool operator==(const CsvError&, const CsvError&) = default;
};

struct ReaderOptions {
  // Records may have any number of fields; otherwise every record must have
  // as many fields as the first one.
  bool flexible = false;
  // Trim spaces, tabs, CR and LF around the fields of the first record.
  bool trim_header = false;
  // Trim them around the fields of every later record.
  bool trim_fields = false;
};

class Reader {
 public:
  Reader(std::string_view input, ReaderOptions options) : in_(input), options_(options) {}

  // Reads the next record into `out`.  false at the end of the input.  The
  // first record read is the header: its field count is the reference for
  // the non-flexible check and its trimming follows `trim_header`.
  std::expected<bool, CsvError> read(Record& out);

  // Lines and bytes consumed so far.
  std::uint64_t line() const { return line_; }
  std::size_t offset() const { return pos_; }

 private:
  std::string_view in_;
  ReaderOptions options_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t record_ = 0;
  std::optional<std::size_t> header_width_;
};

// True when `s` is valid UTF-8; otherwise `bad` is the index of the first
// byte of the first invalid sequence.
bool valid_utf8(std::string_view s, std::size_t* bad = nullptr);

// `s` without leading and trailing spaces, tabs, CR and LF.
std::string_view trim(std::string_view s);

// Drops a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view s);

}  // namespace pelmor_gtfs::csv
