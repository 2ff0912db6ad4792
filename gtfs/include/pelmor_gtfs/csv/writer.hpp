#pragma once
// CSV writer into memory: comma delimiter, a field quoted only when needed
// (it holds a comma, a quote, CR or LF, or it is the only field of a record
// and empty), quotes doubled inside quoted fields, every record ended by LF.
#include <span>
#include <string>
#include <string_view>

namespace pelmor_gtfs::csv {

class Writer {
 public:
  void write_record(std::span<const std::string_view> fields);
  const std::string& bytes() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace pelmor_gtfs::csv
