// How the defaults of method parameters read in text signatures.
#include "params.hpp"

#include <fmt/format.h>

namespace pelmor_py::params {

std::string shown(bool value) { return value ? "True" : "False"; }

std::string shown(std::int64_t value) { return fmt::format("{}", value); }

std::string shown(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string shown(std::string_view value) { return fmt::format("\"{}\"", value); }

}  // namespace pelmor_py::params
