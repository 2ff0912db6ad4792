#pragma once
// Where the C++ tests find real feeds: the sample feed bundled in data/, and
// the shared data directory (PELMOR_DATA_DIR when set, else ../shared/data
// beside the checkout).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelmor_test_data {

inline std::filesystem::path shared_dir() {
  if (const char* dir = std::getenv("PELMOR_DATA_DIR"); dir && *dir) return dir;
  return std::filesystem::path(PELMOR_SHARED_DATA).lexically_normal();
}

// The feed `name` (a zip or directory): the bundled copy when there is one,
// else the one below the shared directory's gtfs/; nullopt when neither exists.
inline std::optional<std::filesystem::path> feed(std::string_view name) {
  for (const auto& dir : {std::filesystem::path(PELMOR_BUNDLED_DATA), shared_dir() / "gtfs"}) {
    auto path = dir / name;
    if (std::filesystem::exists(path)) return path;
  }
  return std::nullopt;
}

// Why a test that needs the feed `name` is skipped.
inline std::string absent(std::string_view name) {
  const std::string n(name);
  return n + " is not in " + (shared_dir() / "gtfs").string() + " (set PELMOR_DATA_DIR to the directory holding gtfs/" +
         n + ")";
}

}  // namespace pelmor_test_data
