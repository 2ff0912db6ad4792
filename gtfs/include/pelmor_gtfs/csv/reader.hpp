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
// rest of a file.  Every field must be valid UTF-8.  A record (or blank
// line) longer than `max_record_bytes`, its line ending included, is an
// error, and so is a quoted field that runs on for longer than that: the
// reader never holds more of one record than about twice the bound.
//
// Positions: the first record (normally the header) is record 0 on line 1
// at byte 0; `line` is the line on which a record begins and `byte` the
// offset of its first byte in the input given to the reader.
//
// The input is either one view of the whole text or a stream pulled in
// pieces (`Pull`); a streamed text is read exactly as the whole text would
// be, with the same records, positions and errors, while only a window
// around the current record is held in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_gtfs/limits.hpp"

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
    TooLong,        // a record is longer than the bound; `expected` is the bound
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
  // Skip a UTF-8 byte-order mark at the start of a streamed input (byte
  // offsets then count from after it).  A whole input given as a view is
  // taken as it is: strip the mark from the view (strip_bom).
  bool skip_bom = false;
  // The longest record (or blank line) read, its line ending included; a
  // longer one is a TooLong error, after which the reader reads nothing more.
  // A lone CR ending needs one byte more, to be told apart from CR LF.  By
  // default the bound in force on the constructing thread (read_limits()).
  std::size_t max_record_bytes = read_limits().record_bytes;
};

// Supplies the next piece of a streamed input into `dst` (at most `capacity`
// bytes) and gives its length; 0 ends the input.
using Pull = std::function<std::size_t(char* dst, std::size_t capacity)>;

// A record as views of its fields: into the input for a plain record (no
// quote, no NUL, no lone CR, valid UTF-8), otherwise into a copy held by
// the reader.  Valid until the next read.
struct Fields {
  std::vector<std::string_view> values;
  Position position;
  std::size_t size() const { return values.size(); }
  std::string_view operator[](std::size_t i) const { return values[i]; }
};

class Reader {
 public:
  Reader(std::string_view input, ReaderOptions options);
  // Streams the input from `pull`, `piece` bytes at a time (the window grows
  // when a single record is longer, up to about twice max_record_bytes).
  Reader(Pull pull, ReaderOptions options, std::size_t piece = std::size_t{1} << 18);

  // Reads the next record into `out`.  false at the end of the input.  The
  // first record read is the header: its field count is the reference for
  // the non-flexible check and its trimming follows `trim_header`.
  std::expected<bool, CsvError> read(Record& out);
  // The same, as views (see Fields): the fast way through large tables.
  std::expected<bool, CsvError> read(Fields& out);

  // Lines and bytes consumed so far.
  std::uint64_t line() const { return line_; }
  std::size_t offset() const { return static_cast<std::size_t>(base_ + pos_); }

 private:
  enum class Step : std::uint8_t { Record, End, NeedMore, NotPlain };
  std::expected<Step, CsvError> step(Record& out);
  // NeedMore for the record (or blank line) at pos_, or its TooLong error
  // when more than the bound of it is already in the window.
  std::expected<Step, CsvError> more_or_too_long(std::uint64_t line);
  // Ends the input after an error that reading cannot get past.
  void stop();
  Step plain_step(Fields& out);
  // Pulls more input into the window; false when the input has ended.
  bool refill();
  void prime();

  std::string_view in_;  // the window: input bytes [base_, base_ + in_.size())
  ReaderOptions options_;
  std::size_t pos_ = 0;  // in the window
  std::uint64_t line_ = 1;
  std::uint64_t record_ = 0;
  std::optional<std::size_t> header_width_;
  // Streaming state.
  Pull pull_;
  std::string window_;
  std::uint64_t base_ = 0;
  bool final_ = true;    // the window ends where the input ends
  bool primed_ = true;
  std::size_t piece_ = 0;
  bool utf16_ = false;   // the input starts like UTF-16 text
  Record scratch_;       // the copy behind non-plain Fields
};

// True when `s` is valid UTF-8; otherwise `bad` is the index of the first
// byte of the first invalid sequence.
bool valid_utf8(std::string_view s, std::size_t* bad = nullptr);

// `s` without leading and trailing spaces, tabs, CR and LF.
std::string_view trim(std::string_view s);

// Drops a leading UTF-8 byte-order mark (EF BB BF).
std::string_view strip_bom(std::string_view s);

}  // namespace pelmor_gtfs::csv
