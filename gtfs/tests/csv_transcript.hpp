#pragma once
// The CSV reader's output as text lines that one comparison checks: for the
// reader tests and the fuzz target, a text read whole or streamed in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"

namespace pelmor_gtfs::testing {

struct TranscriptForm {
  char separator = '|';  // written after every field
  // A reader not done after this many reads ends the transcript in kUnfinished.
  std::size_t max_reads = SIZE_MAX;
};

inline constexpr std::string_view kUnfinished = "reader did not stop";

// Every record as "record/line/byte:field|field|..." and then the error text,
// if any.  `next(fields, at)` reads one record as the reader does.
template <class Next>
std::vector<std::string> transcript(Next&& next, TranscriptForm form = {}) {
  std::vector<std::string> out;
  for (std::size_t reads = 0; reads <= form.max_reads; ++reads) {
    std::vector<std::string_view> fields;
    csv::Position at;
    auto got = next(fields, at);
    if (!got) {
      out.push_back("error: " + got.error().message());
      return out;
    }
    if (!*got) return out;
    std::string line = std::to_string(at.record) + "/" + std::to_string(at.line) + "/" + std::to_string(at.byte) + ":";
    for (auto f : fields) line.append(f).push_back(form.separator);
    out.push_back(std::move(line));
  }
  out.emplace_back(kUnfinished);
  return out;
}

// The transcript of a text read whole.
inline std::vector<std::string> read_whole(std::string_view input, csv::ReaderOptions options,
                                           TranscriptForm form = {}) {
  csv::Reader reader(input, options);
  csv::Record rec;
  return transcript(
      [&](std::vector<std::string_view>& fields, csv::Position& at) {
        auto got = reader.read(rec);
        if (got && *got) {
          for (std::size_t i = 0; i < rec.size(); ++i) fields.push_back(rec[i]);
          at = rec.position();
        }
        return got;
      },
      form);
}

// The transcript of a reader: the header read as a Record, every later record
// through the fast path as Fields.
inline std::vector<std::string> read_header_then_fields(csv::Reader& reader, TranscriptForm form = {}) {
  csv::Record header;
  csv::Fields rec;
  bool first = true;
  return transcript(
      [&](std::vector<std::string_view>& fields, csv::Position& at) {
        if (first) {
          first = false;
          auto got = reader.read(header);
          if (got && *got) {
            for (std::size_t i = 0; i < header.size(); ++i) fields.push_back(header[i]);
            at = header.position();
          }
          return got;
        }
        auto got = reader.read(rec);
        if (got && *got) {
          fields = rec.values;
          at = rec.position;
        }
        return got;
      },
      form);
}

// A pull handing out `input` at most `step` bytes at a time.
inline csv::Pull in_pieces(std::string_view input, std::size_t step) {
  return [input, step, given = std::size_t{0}](char* dst, std::size_t capacity) mutable {
    const std::size_t n = std::min({capacity, step, input.size() - given});
    input.substr(given, n).copy(dst, n);
    given += n;
    return n;
  };
}

}  // namespace pelmor_gtfs::testing
