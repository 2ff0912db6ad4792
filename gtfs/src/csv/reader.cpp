#include "pelmor_gtfs/csv/reader.hpp"

#include <fmt/format.h>

namespace pelmor_gtfs::csv {
namespace {

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_trim_byte(s[b])) ++b;
  while (e > b && is_trim_byte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view strip_bom(std::string_view s) {
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    return s.substr(3);
  return s;
}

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

std::vector<std::string> Record::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

void Record::push(std::string_view value) {
  starts_.push_back(buffer_.size());
  buffer_.append(value);
  ends_.push_back(buffer_.size());
}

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
  }
  return {};
}

std::expected<bool, CsvError> Reader::read(Record& out) {
  const std::size_t n = in_.size();
  // Skip lines that hold nothing but spaces and tabs.
  for (;;) {
    if (pos_ >= n) return false;
    std::size_t j = pos_;
    while (j < n && (in_[j] == ' ' || in_[j] == '\t')) ++j;
    if (j == n) {
      pos_ = n;
      return false;
    }
    if (in_[j] == '\n') {
      pos_ = j + 1;
      ++line_;
      continue;
    }
    if (in_[j] == '\r') {
      pos_ = (j + 1 < n && in_[j + 1] == '\n') ? j + 2 : j + 1;
      ++line_;
      continue;
    }
    break;
  }

  out.clear();
  const Position start{record_, line_, static_cast<std::uint64_t>(pos_)};
  out.position_ = start;
  const bool is_header = !header_width_.has_value();
  const bool trim_it = is_header ? options_.trim_header : options_.trim_fields;

  std::size_t p = pos_;
  bool end_of_record = false;
  while (!end_of_record) {
    const std::size_t field_start = out.buffer_.size();
    if (p < n && in_[p] == '"') {
      ++p;
      for (;;) {
        if (p >= n) {
          pos_ = n;
          ++record_;
          CsvError e;
          e.kind = CsvError::Kind::Unterminated;
          e.position = start;
          return std::unexpected(e);
        }
        const char c = in_[p];
        if (c == '"') {
          if (p + 1 < n && in_[p + 1] == '"') {
            out.buffer_.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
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
    out.buffer_.append(in_.data() + p, q - p);
    p = q;
    std::size_t b = field_start, e = out.buffer_.size();
    if (trim_it) {
      while (b < e && is_trim_byte(out.buffer_[b])) ++b;
      while (e > b && is_trim_byte(out.buffer_[e - 1])) --e;
    }
    out.starts_.push_back(b);
    out.ends_.push_back(e);
    if (p >= n) {
      end_of_record = true;
    } else if (in_[p] == ',') {
      ++p;
    } else {
      p = (in_[p] == '\r' && p + 1 < n && in_[p + 1] == '\n') ? p + 2 : p + 1;
      ++line_;
      end_of_record = true;
    }
  }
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
      if (in_.size() >= 2 && ((static_cast<unsigned char>(in_[0]) == 0xFE && static_cast<unsigned char>(in_[1]) == 0xFF) ||
                              (static_cast<unsigned char>(in_[0]) == 0xFF && static_cast<unsigned char>(in_[1]) == 0xFE)))
        err.problem = "the file looks UTF-16 encoded, but GTFS text must be UTF-8";
      return std::unexpected(err);
    }
  }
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
  return true;
}

}  // namespace pelmor_gtfs::csv
