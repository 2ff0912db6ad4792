/*
 * Maps the Python load options onto core types: the mmap word onto MmapMode and the optional
 * verify flag onto a three-state Verify. It also builds a ready-made error for a required mapping
 * that cannot be made. Failures come back as value errors inside a QueryResult instead of being
 * thrown.
 */
#pragma once
// The load options both artifact classes share: the mmap mode word, the
// three-state verify flag and the refusal of a required mapping.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "pelmor_core/artifact/street_section.hpp"
#include "pelmor_network/queries/error.hpp"

namespace pelmor_py::artifact_options {

enum class MmapMode { Off, Auto, Require };

// Matching is exact and case-sensitive, so 'Auto' is refused with a message quoting it.
inline pelmor_network::queries::QueryResult<MmapMode> mmap_mode(std::string_view text) {
  if (text == "off") return MmapMode::Off;
  if (text == "auto") return MmapMode::Auto;
  if (text == "require") return MmapMode::Require;
  return pelmor_network::queries::value_error(fmt::format("mmap must be 'off', 'auto', or 'require', not '{}'", text));
}

// None maps to Default, True to Yes and False to No.
inline pelmor_core::artifact::Verify verify_of(std::optional<bool> verify) {
  if (!verify) return pelmor_core::artifact::Verify::Default;
  return *verify ? pelmor_core::artifact::Verify::Yes : pelmor_core::artifact::Verify::No;
}

inline std::unexpected<pelmor_network::queries::QueryError> require_refusal(std::string_view path,
                                                                            std::string_view reason) {
  return pelmor_network::queries::value_error(
      fmt::format("'{}' cannot be memory-mapped ({}) and mmap='require' forbids the owned fallback", path, reason));
}

}  // namespace pelmor_py::artifact_options
