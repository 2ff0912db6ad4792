#include "pelmor_gtfs/csv/writer.hpp"

namespace pelmor_gtfs::csv {

void Writer::write_record(std::span<const std::string_view> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out_.push_back(',');
    const std::string_view f = fields[i];
    // A lone field of nothing but spaces and tabs is quoted too: unquoted,
    // the reader would skip its line as blank and lose the record.
    const bool quote = f.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (fields.size() == 1 && f.find_first_not_of(" \t") == std::string_view::npos);
    if (!quote) {
      out_.append(f);
      continue;
    }
    out_.push_back('"');
    for (char c : f) {
      if (c == '"') out_.push_back('"');
      out_.push_back(c);
    }
    out_.push_back('"');
  }
  out_.push_back('\n');
}

}  // namespace pelmor_gtfs::csv
