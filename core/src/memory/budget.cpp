// The memory a call may hold: physical memory under the process's limits.
#include "pelmor_core/memory/budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace pelmor_core::memory {

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The soft limit of `resource`, or kNoLimit.
std::uint64_t resource_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The limit in the file at `path`, or kNoLimit.
std::uint64_t limit_in(const std::string& path) {
  const auto text = read_text(path);
  return text ? parse_memory_limit(*text).value_or(kNoLimit) : kNoLimit;
}

// The smallest memory limit of the process's control groups: version 2
// ("0::/path") and version 1's memory controller ("N:memory:/path"), each
// at the process's own group or, inside a namespace, at the mount's root.
std::uint64_t group_limit() {
  const auto groups = read_text("/proc/self/cgroup");
  if (!groups) return kNoLimit;
  std::uint64_t limit = kNoLimit;
  std::string_view rest = *groups;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (controllers.empty()) {
      limit = std::min({limit, limit_in("/sys/fs/cgroup" + path + "/memory.max"),
                        limit_in("/sys/fs/cgroup/memory.max")});
    } else if (controllers == "memory" || controllers.starts_with("memory,") || controllers.ends_with(",memory") ||
               controllers.find(",memory,") != std::string_view::npos) {
      limit = std::min({limit, limit_in("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"),
                        limit_in("/sys/fs/cgroup/memory/memory.limit_in_bytes")});
    }
  }
  return limit;
}

}  // namespace

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::uint64_t(1) << 30;
  return saturating_product(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
}

std::uint64_t memory_budget() {
  return std::min({physical_memory(), resource_limit(RLIMIT_AS), resource_limit(RLIMIT_DATA), group_limit()});
}

std::optional<std::uint64_t> parse_memory_limit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kNoLimit : out;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? kNoLimit : out;
}

}  // namespace pelmor_core::memory
