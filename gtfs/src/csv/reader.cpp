/*
 * Reads CSV records either from one string held in memory or from a pull callback that delivers
 * pieces into a window that grows as needed, and holds the shared helpers for trimming, byte-order
 * marks, UTF-8 checks and error text. Each read goes through plain_step(), a fast path that splits
 * a simple line into views, or through step(), the full parser with quotes, which copies fields
 * into a Record. Both move the same cursor state: in_ views the window, pos_ is the next unread
 * byte, and base_ is the absolute offset of the window's start. record_, line_ and header_width_
 * are shared too; the first record read sets header_width_, and only after that is the fast path
 * tried. A step that reaches the end of the window without the input having ended returns NeedMore
 * without consuming anything, so the caller refills the window and the same record is parsed again
 * from its start.
 */
#include "pelmor_gtfs/csv/reader.hpp"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmor_gtfs::csv {
namespace {

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Trims the same bytes that step() trims from header and field values; an input made only of those
// bytes gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_trim_byte(s[b])) ++b;
  while (e > b && is_trim_byte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Only the UTF-8 mark EF BB BF is removed; input shorter than three bytes comes back unchanged.
std::string_view strip_bom(std::string_view s) {
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    return s.substr(3);
  return s;
}

// Returns false at the first malformed sequence and stores the index of its lead byte in `bad`
// when one is given; the empty string is valid.
bool valid_utf8(std::string_view s, std::size_t* bad) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // lo and hi bound only the second byte. Lead E0 and F0 narrow it to refuse overlong forms, ED
    // refuses surrogates and F4 refuses code points above U+10FFFF. C0, C1, stray continuation
    // bytes and F5 and above fail as leads.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      if (bad) *bad = i;
      return false;
    }
    // A sequence cut off by the end of the text fails at its lead byte.
    if (i + len > n) {
      if (bad) *bad = i;
      return false;
    }
    if (p[i + 1] < lo || p[i + 1] > hi) {
      if (bad) *bad = i;
      return false;
    }
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) {
        if (bad) *bad = i;
        return false;
      }
    }
    i += len;
  }
  return true;
}

// Owned copies, so the result stays usable after the record's buffer is reused.
std::vector<std::string> Record::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

// Appends a value untrimmed and as given; starts_ and ends_ are offsets into buffer_.
void Record::push(std::string_view value) {
  starts_.push_back(buffer_.size());
  buffer_.append(value);
  ends_.push_back(buffer_.size());
}

// For TooLong, `expected` carries the byte bound. For Utf8, `offset` counts from the start of the
// field's value, not from the record.
std::string CsvError::message() const {
  const auto where = fmt::format("record {} (line: {}, byte: {})", position.record, position.line, position.byte);
  switch (kind) {
    case Kind::Utf8:
      return fmt::format("CSV parse error: {}: invalid UTF-8 in field {} near byte index {}{}", where,
                         field.value_or(0), offset, problem.empty() ? std::string() : "; " + problem);
    case Kind::UnequalLengths:
      return fmt::format("CSV error: {}: found record with {} fields, but the header has {} fields", where, found,
                         expected);
    case Kind::Unterminated:
      return fmt::format("CSV parse error: {}: quoted field not closed before the end of the input", where);
    case Kind::Deserialize:
      if (field) return fmt::format("CSV deserialize error: {}: field {}: {}", where, *field, problem);
      return fmt::format("CSV deserialize error: {}: {}", where, problem);
    case Kind::TooLong:
      return fmt::format("CSV parse error: {}: record longer than {} bytes", where, expected);
  }
  return {};
}

namespace {

// Only a UTF-16 byte-order mark in the first two bytes is detected; the result only adds a hint to
// UTF-8 errors.
bool looks_utf16(std::string_view s) {
  return s.size() >= 2 && ((static_cast<unsigned char>(s[0]) == 0xFE && static_cast<unsigned char>(s[1]) == 0xFF) ||
                           (static_cast<unsigned char>(s[0]) == 0xFF && static_cast<unsigned char>(s[1]) == 0xFE));
}

}  // namespace

Reader::Reader(std::string_view input, ReaderOptions options)
    : in_(input), options_(options), utf16_(looks_utf16(input)) {}

// Pieces are at least 16 bytes long, so a request never asks for fewer.
Reader::Reader(Pull pull, ReaderOptions options, std::size_t piece)
    : options_(options), pull_(std::move(pull)), final_(false), primed_(false), piece_(piece < 16 ? 16 : piece) {}

// Fills the window until it holds the first bytes that decide about a
// byte-order mark and UTF-16 text.
void Reader::prime() {
  primed_ = true;
  while (!final_ && window_.size() < 3) refill();
  if (options_.skip_bom && window_.size() >= 3 && static_cast<unsigned char>(window_[0]) == 0xEF &&
      static_cast<unsigned char>(window_[1]) == 0xBB && static_cast<unsigned char>(window_[2]) == 0xBF) {
    window_.erase(0, 3);
    // erase() changes the window's contents, so in_ must view it again.
    in_ = window_;
  }
  utf16_ = looks_utf16(window_);
}

// Returns false only once the input has already ended.
bool Reader::refill() {
  if (final_) return false;
  // Drop what was consumed; a window that holds one unfinished record only
  // grows geometrically, so a long record is scanned a bounded number of times.
  std::size_t want = piece_;
  if (pos_ > 0) {
    window_.erase(0, pos_);
    base_ += pos_;
    pos_ = 0;
  } else if (window_.size() >= piece_) {
    want = window_.size();
  }
  const std::size_t have = window_.size();
  window_.resize(have + want);
  const std::size_t got = pull_(window_.data() + have, want);
  // A callback that reports more than it was asked for is held to `want`; a return of 0 marks the
  // end of the input.
  window_.resize(have + (got > want ? want : got));
  if (got == 0) final_ = true;
  // resize() may move the buffer, so in_ is reset even when nothing came.
  in_ = window_;
  return true;
}

std::expected<bool, CsvError> Reader::read(Record& out) {
  if (!primed_) prime();
  for (;;) {
    auto got = step(out);
    if (!got) return std::unexpected(std::move(got.error()));
    // The record is parsed again from its first byte once the window holds more of it.
    if (*got == Step::NeedMore) {
      refill();
      continue;
    }
    return *got == Step::Record;
  }
}

std::expected<bool, CsvError> Reader::read(Fields& out) {
  if (!primed_) prime();
  for (;;) {
    const Step plain = plain_step(out);
    if (plain == Step::Record) return true;
    if (plain == Step::NeedMore) {
      // A line longer than the bound is step()'s to refuse.
      if (in_.size() - pos_ > options_.max_record_bytes) break;
      refill();
      continue;
    }
    break;
  }
  // Quotes, NULs, lone CRs, blank lines, bad UTF-8, the header and width mismatches all come here.
  // The values are then views into scratch_ rather than into the window.
  auto got = read(scratch_);
  if (!got) return std::unexpected(std::move(got.error()));
  out.values.clear();
  if (!*got) return false;
  for (std::size_t i = 0; i < scratch_.size(); ++i) out.values.push_back(scratch_[i]);
  out.position = scratch_.position();
  return true;
}

// A plain record: one line of bytes without quotes, NUL bytes or a CR other
// than the one of a CR LF ending, valid UTF-8, not blank, read as views into
// the window.  Anything else is left to step().
Reader::Step Reader::plain_step(Fields& out) {
  // Without a header width the header is always read by step(), which also applies trim_header.
  if (!header_width_) return Step::NotPlain;
  const std::size_t n = in_.size();
  if (pos_ >= n) return final_ ? Step::NotPlain : Step::NeedMore;
  const char* const data = in_.data();
  const char* p = data + pos_;
  const char* const end = data + n;
  const bool trim_it = options_.trim_fields;
  out.values.clear();
  const char* field = p;
  bool blank = true, ascii = true;
  // Only spaces and tabs need trimming here, because a plain field cannot hold CR or LF.
  const auto push = [&](const char* b, const char* e) {
    if (trim_it) {
      while (b < e && (*b == ' ' || *b == '\t')) ++b;
      while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    }
    out.values.emplace_back(b, static_cast<std::size_t>(e - b));
  };
  std::size_t ending = 0;  // bytes of the line ending
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: the positions of commas and of the bytes that
    // end the line or make it not plain, and which bytes are not ASCII or
    // not blank.
    if (end - p >= 16) {
      // Bit i of `special` marks a comma, LF, CR, quote or NUL at p[i]. `high` marks bytes of 0x80
      // and above, and `solid` marks bytes that are neither space nor tab.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                    _mm_cmpeq_epi8(v, _mm_setzero_si128())));
      const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
      unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(special));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const unsigned solid = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
      bool stop = false;
      while (marks != 0) {
        const int k = __builtin_ctz(marks);
        if (p[k] != ',') {
          // Only bytes before the stopping one count; for k = 5, before = 0b11111.
          const unsigned before = (1u << k) - 1u;
          ascii = ascii && (high & before) == 0;
          blank = blank && (solid & before) == 0;
          p += k;
          stop = true;
          break;
        }
        push(field, p + k);
        field = p + k + 1;
        marks &= marks - 1;
      }
      // No stopping byte in these 16 bytes: all of them fold into the ascii and blank flags.
      if (!stop) {
        ascii = ascii && high == 0;
        blank = blank && solid == 0;
        p += 16;
        continue;
      }
    } else
#endif
    {
      // Byte by byte up to the next byte that is not plain text.
      while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == ',') {
          blank = false;
          push(field, p);
          field = p + 1;
        } else if (c == '\n' || c == '\r' || c == '"' || c == 0) {
          break;
        } else {
          ascii = ascii && c < 0x80;
          blank = blank && (c == ' ' || c == '\t');
        }
        ++p;
      }
      if (p == end) {
        // The line is cut by the window's end; out.values is cleared on the retry, so the line is
        // split again from its start.
        if (!final_) return Step::NeedMore;
        break;
      }
    }
    const char c = *p;
    if (c == '\n') {
      ending = 1;
      break;
    }
    if (c == '\r') {
      // The byte after a CR decides whether the line ends with CR LF, so it must be in the window
      // first.
      if (p + 1 == end && !final_) return Step::NeedMore;
      // A lone CR ends a record in step(), which handles it.
      if (p + 1 == end || p[1] != '\n') return Step::NotPlain;
      ending = 2;
      break;
    }
    return Step::NotPlain;  // a quote or a NUL byte
  }
  // Lines of only spaces and tabs are skipped by step(), not returned as records.
  if (blank) return Step::NotPlain;
  const std::string_view line(data + pos_, static_cast<std::size_t>(p - (data + pos_)));
  if (line.size() + ending > options_.max_record_bytes) return Step::NotPlain;  // step() refuses it
  // Pure ASCII lines skip the UTF-8 check.
  if (!ascii && !valid_utf8(line)) return Step::NotPlain;
  push(field, p);
  // A wrong field count is left to step() so that it reports UnequalLengths.
  if (!options_.flexible && out.values.size() != *header_width_) return Step::NotPlain;
  out.position = Position{record_, line_, base_ + pos_};
  pos_ = static_cast<std::size_t>(p - data) + ending;
  // A last line with no line ending does not advance the line count.
  if (ending != 0) ++line_;
  ++record_;
  return Step::Record;
}

// Empties the window and marks the input ended, so every later read reports End.
void Reader::stop() {
  window_.clear();
  window_.shrink_to_fit();
  in_ = {};
  pos_ = 0;
  final_ = true;
}

// Resets line_ to the record's first line, undoing newlines counted inside quotes during a scan
// that was cut short.
std::expected<Reader::Step, CsvError> Reader::more_or_too_long(std::uint64_t line) {
  line_ = line;
  if (in_.size() - pos_ <= options_.max_record_bytes) return Step::NeedMore;
  CsvError e;
  e.kind = CsvError::Kind::TooLong;
  e.position = Position{record_, line, base_ + pos_};
  e.expected = options_.max_record_bytes;
  stop();
  return std::unexpected(e);
}

std::expected<Reader::Step, CsvError> Reader::step(Record& out) {
  // A line or record is looked at no further than the bound from its first
  // byte: `n` ends what may be looked at, and `fin` tells whether the input
  // really ends there.  Reaching `n` otherwise asks for more input (the
  // record is read again once it has come) or, past the bound, is an error.
  const std::size_t size = in_.size();
  const std::size_t max = options_.max_record_bytes;
  std::size_t n = size;
  bool fin = final_;
  // Skip lines that hold nothing but spaces and tabs; each one is consumed
  // for good, so that a run of them never piles up in the window.
  for (;;) {
    // Never scans past the bound: with max = 10 and 15 bytes unread, n = pos_ + 10 and fin is
    // false even at the input's end.
    n = size - pos_ > max ? pos_ + max : size;
    fin = final_ && n == size;
    if (pos_ >= n) return fin ? Step::End : more_or_too_long(line_);
    std::size_t j = pos_;
    while (j < n && (in_[j] == ' ' || in_[j] == '\t')) ++j;
    // White space up to the end of the input ends the read. If the input may go on, more is
    // needed, or the line is too long.
    if (j == n) {
      if (!fin) return more_or_too_long(line_);
      pos_ = n;
      return Step::End;
    }
    if (in_[j] == '\n') {
      pos_ = j + 1;
      ++line_;
      continue;
    }
    // A CR at the window's edge waits for the next byte, so that CR LF counts as a single line.
    if (in_[j] == '\r') {
      if (j + 1 >= n && !fin) return more_or_too_long(line_);
      pos_ = (j + 1 < n && in_[j + 1] == '\n') ? j + 2 : j + 1;
      ++line_;
      continue;
    }
    break;
  }
  // Kept so that a retry or an error names the line where the record starts.
  const std::uint64_t line0 = line_;
  const auto need_more = [&] { return more_or_too_long(line0); };

  out.clear();
  const Position start{record_, line_, base_ + pos_};
  out.position_ = start;
  const bool is_header = !header_width_.has_value();
  // The header uses trim_header and the data rows use trim_fields.
  const bool trim_it = is_header ? options_.trim_header : options_.trim_fields;

  std::size_t p = pos_;
  bool end_of_record = false;
  while (!end_of_record) {
    const std::size_t field_start = out.buffer_.size();
    // Only a quote as a field's first byte opens a quoted value; a quote inside an unquoted value
    // is kept as it is.
    if (p < n && in_[p] == '"') {
      ++p;
      for (;;) {
        // Input ends inside quotes: everything left is consumed and the record counted before
        // Unterminated is returned.
        if (p >= n) {
          if (!fin) return need_more();
          pos_ = n;
          ++record_;
          CsvError e;
          e.kind = CsvError::Kind::Unterminated;
          e.position = start;
          return std::unexpected(e);
        }
        const char c = in_[p];
        // A quote at the window's edge may be the first half of "", and a CR may be the first half
        // of CR LF.
        if ((c == '"' || c == '\r') && p + 1 >= n && !fin) return need_more();
        if (c == '"') {
          if (p + 1 < n && in_[p + 1] == '"') {
            out.buffer_.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        // A newline inside quotes is kept in the value and counted; CR LF counts once.
        if (c == '\n') {
          ++line_;
        } else if (c == '\r' && !(p + 1 < n && in_[p + 1] == '\n')) {
          ++line_;
        }
        out.buffer_.push_back(c);
        ++p;
      }
    }
    // Unquoted part (or what follows a closing quote), kept as it comes.
    std::size_t q = p;
    while (q < n && in_[q] != ',' && in_[q] != '\n' && in_[q] != '\r') ++q;
    if (q >= n && !fin) return need_more();
    if (q < n && in_[q] == '\r' && q + 1 >= n && !fin) return need_more();
    out.buffer_.append(in_.data() + p, q - p);
    p = q;
    std::size_t b = field_start, e = out.buffer_.size();
    // Trimming comes after unquoting, so a quoted " a " is read as a.
    if (trim_it) {
      while (b < e && is_trim_byte(out.buffer_[b])) ++b;
      while (e > b && is_trim_byte(out.buffer_[e - 1])) --e;
    }
    out.starts_.push_back(b);
    out.ends_.push_back(e);
    // Reached only when fin holds, since a cut field returned need_more() above.
    if (p >= n) {
      end_of_record = true;
    } else if (in_[p] == ',') {
      // A trailing comma leaves an empty last field: "a," reads as two fields.
      ++p;
    } else {
      p = (in_[p] == '\r' && p + 1 < n && in_[p + 1] == '\n') ? p + 2 : p + 1;
      ++line_;
      end_of_record = true;
    }
  }
  // The record is consumed before the checks below, so after a UTF-8 or width error the next read
  // starts at the following record.
  pos_ = p;
  ++record_;

  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t bad = 0;
    if (!valid_utf8(out[i], &bad)) {
      CsvError err;
      err.kind = CsvError::Kind::Utf8;
      err.position = start;
      err.field = i;
      err.offset = bad;
      if (utf16_) err.problem = "the file looks UTF-16 encoded, but GTFS text must be UTF-8";
      return std::unexpected(err);
    }
  }
  // The first record fixes the width that later records are checked against; it also enables
  // plain_step().
  if (is_header) {
    header_width_ = out.size();
  } else if (!options_.flexible && out.size() != *header_width_) {
    CsvError err;
    err.kind = CsvError::Kind::UnequalLengths;
    err.position = start;
    err.expected = *header_width_;
    err.found = out.size();
    return std::unexpected(err);
  }
  return Step::Record;
}

}  // namespace pelmor_gtfs::csv
