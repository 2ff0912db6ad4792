#include "pelmor_gtfs/csv/writer.hpp"

namespace pelmor_gtfs::csv {

void Writer::write_record(std::span<const std::string_view> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out_.push_back(',');
    const std::string_view f = fields[i];
    const bool quote = f.find_first_of(",\"\r\n") != std::string_view::npos || (fields.size() == 1 && f.empty());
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
