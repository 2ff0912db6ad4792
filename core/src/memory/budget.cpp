// The memory a call may take: what is left under the process's limits.
#include "pelmor_core/memory/budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace pelmor_core::memory {

namespace {

// The soft limit of `resource`, or kNoMemoryLimit.
std::uint64_t resource_limit(int resource) {
  rlimit limit{};
  // A failed query or an infinite soft limit both count as no limit.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened gives nullopt rather than an empty text.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line of `rest`, which then holds the lines after it.
std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  // With no newline left, the whole remainder is the line and rest becomes empty, which ends the
  // callers' loops.
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// `text` read as a whole decimal count, or nullopt.
std::optional<std::uint64_t> whole_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, a value that does not fit in 64 bits, and any trailing characters. Signs
  // are not accepted.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The memory limit of the group in `dir` against its usage less the file
// cache it can drop, from the files of one controller version; nullopt when
// the group has no limit.
std::optional<MemoryLimit> group_limit_in(const std::string& dir, const char* limit_file, const char* usage_file,
                                          std::string_view inactive_cache) {
  const auto limit_text = read_text(dir + limit_file);
  // A limit that does not parse as a number, such as cgroup v2's "max", gives nullopt, so that
  // level adds no limit.
  const auto limit = limit_text ? parse_memory_limit(*limit_text) : std::nullopt;
  if (!limit) return std::nullopt;
  const auto usage_text = read_text(dir + usage_file);
  // A missing or unreadable usage file counts as zero usage.
  const std::uint64_t usage = usage_text ? parse_memory_limit(*usage_text).value_or(0) : 0;
  const auto stat = read_text(dir + "/memory.stat");
  const std::uint64_t cache = stat ? named_figure(*stat, inactive_cache).value_or(0) : 0;
  // Reclaimable inactive file cache is not counted as held, floored at zero: 800 MiB of usage with
  // 300 MiB of cache holds 500 MiB.
  return MemoryLimit{*limit, usage - std::min(usage, cache)};
}

}  // namespace

// Reads lines of the form id:controllers:path. A cgroup v2 line has an empty controllers field; a
// v1 line is used only when "memory" appears as a whole item in its comma list. Each matching
// group and every ancestor up to the root is checked.
std::vector<MemoryLimit> group_memory_limits(std::string_view groups, const std::string& mount) {
  std::vector<MemoryLimit> limits;
  std::string_view rest = groups;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // Lines without two colons are skipped.
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = controllers.empty();
    if (!v2 && controllers != "memory" && !controllers.starts_with("memory,") && !controllers.ends_with(",memory") &&
        controllers.find(",memory,") == std::string_view::npos)
      continue;
    const std::string root = v2 ? mount : mount + "/memory";
    std::string path(line.substr(second + 1));
    while (true) {
      const auto limit = v2 ? group_limit_in(root + path, "/memory.max", "/memory.current", "inactive_file")
                            : group_limit_in(root + path, "/memory.limit_in_bytes", "/memory.usage_in_bytes",
                                             "total_inactive_file");
      if (limit) limits.push_back(*limit);
      while (!path.empty() && path.back() == '/') path.pop_back();
      if (path.empty()) break;
      path.erase(path.rfind('/') + 1);
    }
  }
  return limits;
}

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // Falls back to 1 GiB when sysconf cannot report the page count or the page size.
  if (pages <= 0 || page <= 0) return std::uint64_t(1) << 30;
  return saturating_product(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
}

std::vector<MemoryLimit> memory_limits() {
  const auto meminfo = read_text("/proc/meminfo");
  const auto available = meminfo ? named_figure(*meminfo, "MemAvailable") : std::nullopt;
  // The first entry is available memory, or total physical memory when MemAvailable is missing,
  // with nothing held. The address-space and data rlimits are then measured against VmSize and
  // VmData, followed by any cgroup limits.
  std::vector<MemoryLimit> limits{{available.value_or(physical_memory()), 0}};
  const auto status = read_text("/proc/self/status");
  const auto held = [&](std::string_view key) { return status ? named_figure(*status, key).value_or(0) : 0; };
  if (const std::uint64_t cap = resource_limit(RLIMIT_AS); cap != kNoMemoryLimit)
    limits.push_back({cap, held("VmSize")});
  if (const std::uint64_t cap = resource_limit(RLIMIT_DATA); cap != kNoMemoryLimit)
    limits.push_back({cap, held("VmData")});
  if (const auto groups = read_text("/proc/self/cgroup")) {
    const std::vector<MemoryLimit> group = group_memory_limits(*groups, "/sys/fs/cgroup");
    limits.insert(limits.end(), group.begin(), group.end());
  }
  return limits;
}

std::uint64_t memory_left(std::span<const MemoryLimit> limits) {
  std::uint64_t left = kNoMemoryLimit;
  // Each limit's headroom is floored at zero, and the smallest headroom wins. An empty list gives
  // kNoMemoryLimit.
  for (const MemoryLimit& l : limits) left = std::min(left, l.limit - std::min(l.limit, l.held));
  return left;
}

std::uint64_t memory_budget() { return memory_left(memory_limits()); }

std::optional<std::uint64_t> parse_memory_limit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return whole_count(text);
}

// Finds the first line starting with `key` followed by ':' or a space, and reads its number. A
// "kB" suffix multiplies by 1024: "MemAvailable:  2048 kB" gives 2097152.
std::optional<std::uint64_t> named_figure(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::string_view line = next_line(text);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    if (line.starts_with(':')) line.remove_prefix(1);
    else if (!line.starts_with(' ')) continue;  // a longer name that begins with `key`
    line = trimmed(line);
    std::uint64_t unit = 1;
    if (line.ends_with("kB")) {
      unit = 1024;
      line = trimmed(line.substr(0, line.size() - 2));
    }
    const auto value = whole_count(line);
    // If the first matching line has no valid number, the result is nullopt; later lines are not
    // searched.
    if (!value) return std::nullopt;
    return saturating_product(*value, unit);
  }
  return std::nullopt;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  // On overflow, the product saturates to kNoMemoryLimit instead of wrapping.
  return __builtin_mul_overflow(a, b, &out) ? kNoMemoryLimit : out;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  // On overflow, the sum saturates to kNoMemoryLimit instead of wrapping.
  return __builtin_add_overflow(a, b, &out) ? kNoMemoryLimit : out;
}

}  // namespace pelmor_core::memory
