#pragma once
// How much memory one call may count on taking: what is left of the machine's
// available memory, or less where the process is capped and already holds
// part of its cap.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor_core::memory {

inline constexpr std::uint64_t kNoMemoryLimit = std::numeric_limits<std::uint64_t>::max();

// Bytes of physical memory of the machine (1 GiB when it cannot be told).
std::uint64_t physical_memory();

// One limit on the process's memory and what it holds against it now.
struct MemoryLimit {
  std::uint64_t limit = kNoMemoryLimit;
  std::uint64_t held = 0;

  friend bool operator==(const MemoryLimit&, const MemoryLimit&) = default;
};

// The limits that apply to the process now, each with what it holds against
// it: the memory the machine has available, the address-space limit against
// the address space in use, the data-segment limit against the data segment,
// and the memory limit of its control group and of each group above it
// against the group's usage (less the file cache it can reclaim).
std::vector<MemoryLimit> memory_limits();

// The memory limits of the control groups that `groups` (the text of
// /proc/self/cgroup) names, with the hierarchies mounted at `mount`
// (/sys/fs/cgroup): version 2 ("0::/path": memory.max against
// memory.current) and version 1's memory controller ("N:memory:/path", below
// `mount`/memory: memory.limit_in_bytes against memory.usage_in_bytes), at
// the group and at every group above it up to the mount's root, so that a
// path the mount does not show (inside a namespace) still reaches the limits
// it does.  The usage is taken less the inactive file cache of memory.stat,
// which the kernel drops before it fails; groups without a limit are left out.
std::vector<MemoryLimit> group_memory_limits(std::string_view groups, const std::string& mount);

// The least room left under `limits` (limit - held, 0 when held passes the
// limit); kNoMemoryLimit for no limits.
std::uint64_t memory_left(std::span<const MemoryLimit> limits);

// The most memory a call may take now: memory_left(memory_limits()).  Read
// afresh on every call, so a limit set while the process runs, and what the
// process took since, count from the next call on.
std::uint64_t memory_budget();

// A control-group memory limit as the kernel writes it ("max", or a byte
// count with a trailing newline); nullopt for no limit or an unreadable text.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text);

// The value of the line `key` in a kernel's table of named figures, in bytes:
// "MemAvailable:   123 kB" (/proc/meminfo, /proc/self/status; kB counts 1024
// bytes) or "inactive_file 4096" (a control group's memory.stat); nullopt
// when no line names `key` or its value does not read as a count.
std::optional<std::uint64_t> named_figure(std::string_view text, std::string_view key);

// a * b and a + b, staying at the largest value instead of wrapping.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b);

}  // namespace pelmor_core::memory
