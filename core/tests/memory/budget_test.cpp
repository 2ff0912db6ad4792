// The memory a call may take: what is left under the process's limits.
#include "pelmor_core/memory/budget.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmor_core::memory {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MemoryBudget, ControlGroupLimitTexts) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"max\n", std::nullopt},
      {"8589934592\n", 8589934592u},
      {"9223372036854771712\n", 9223372036854771712u},
      {"0", 0u},
      {"", std::nullopt},
      {"12x\n", std::nullopt},
      {"-1\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_memory_limit(c.text), c.limit) << c.text;
}

TEST(MemoryBudget, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(saturating_product(std::uint64_t{1} << 32, std::uint64_t{1} << 31), std::uint64_t{1} << 63);
  EXPECT_EQ(saturating_product(std::uint64_t{1} << 32, std::uint64_t{1} << 32), kMax);
  EXPECT_EQ(saturating_product(kMax, 0), 0u);
  EXPECT_EQ(saturating_sum(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_sum(kMax, 1), kMax);
}

TEST(MemoryBudget, KernelFigureLines) {
  constexpr std::string_view meminfo =
      "MemTotal:       24682196 kB\nMemFree:         1000 kB\nMemAvailable:   19207420 kB\n";
  constexpr std::string_view status =
      "Name:\tpython3\nVmPeak:\t  412000 kB\nVmSize:\t    3896 kB\nVmData:\t     428 kB\n";
  constexpr std::string_view stat = "file 123\ntotal_inactive_file 8192\ninactive_file 4096\nactive_file 1\n";
  const struct {
    std::string_view text, key;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {meminfo, "MemAvailable", std::uint64_t{19207420} * 1024},
      {meminfo, "MemTotal", std::uint64_t{24682196} * 1024},
      {meminfo, "Mem", std::nullopt},  // a name only begins some lines
      {meminfo, "SwapTotal", std::nullopt},
      {status, "VmSize", 3896u * 1024},
      {status, "VmData", 428u * 1024},
      {stat, "inactive_file", 4096u},
      {stat, "total_inactive_file", 8192u},
      {stat, "file", 123u},
      {"VmSize:\t 12x kB\n", "VmSize", std::nullopt},
      {"VmSize:\t kB\n", "VmSize", std::nullopt},
      {"VmSize:\t 18446744073709551615 kB", "VmSize", kMax},  // saturates
      {"", "VmSize", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(named_figure(c.text, c.key), c.bytes) << c.text << " / " << c.key;
}

TEST(MemoryBudget, TheLeastRoomLeftUnderAnyLimit) {
  const struct {
    std::vector<MemoryLimit> limits;
    std::uint64_t left;
  } cases[] = {
      {{}, kMax},
      {{{8000, 0}}, 8000},
      // What the process holds counts against each limit, so the tightest
      // limit is the one with the least room, not the smallest one.
      {{{8000, 1000}, {6000, 0}}, 6000},
      {{{8000, 3000}, {6000, 0}}, 5000},
      {{{8000, 3000}, {6000, 0}, {kMax, 5999}}, 5000},
      // Held at or past a limit leaves nothing, never a wrapped figure.
      {{{8000, 8000}, {6000, 0}}, 0},
      {{{8000, 9000}, {6000, 0}}, 0},
      {{{kMax, kMax}}, 0},
      {{{kMax, 0}}, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_left(c.limits), c.left);
}

TEST(MemoryBudget, ControlGroupLimitsUpToTheMountsRoot) {
  const std::filesystem::path mount =
      std::filesystem::temp_directory_path() / ("pelmor_groups_" + std::to_string(getpid()));
  const std::pair<const char*, const char*> files[] = {
      // Version 2: /a/b/c under /a/b (no limit) under /a, which holds file cache.
      {"a/memory.max", "1000000\n"},
      {"a/memory.current", "600000\n"},
      {"a/memory.stat", "anon 1\nactive_file 7\ninactive_file 100000\n"},
      {"a/b/memory.max", "max\n"},
      {"a/b/memory.current", "500000\n"},
      {"a/b/c/memory.max", "800000\n"},
      {"a/b/c/memory.current", "200000\n"},
      // Version 1: /x under the root, whose limit is the kernel's "none".
      {"memory/memory.limit_in_bytes", "9223372036854771712\n"},
      {"memory/memory.usage_in_bytes", "5000000\n"},
      {"memory/x/memory.limit_in_bytes", "300000\n"},
      {"memory/x/memory.usage_in_bytes", "100000\n"},
      {"memory/x/memory.stat", "inactive_file 999\ntotal_inactive_file 50000\n"},
  };
  for (const auto& [name, text] : files) {
    std::filesystem::create_directories((mount / name).parent_path());
    std::ofstream(mount / name) << text;
  }
  const std::string root = mount.string();
  EXPECT_EQ(group_memory_limits("9:name=systemd:/\n4:cpu,memory:/x\n0::/a/b/c\n3:cpuset:/\n", root),
            (std::vector<MemoryLimit>{{300000, 50000}, {9223372036854771712u, 5000000}, {800000, 200000},
                                      {1000000, 500000}}));
  EXPECT_EQ(memory_left(group_memory_limits("0::/a/b/c\n", root)), 500000u);
  // A path the mount does not show climbs to the limits it does.
  EXPECT_EQ(group_memory_limits("0::/a/elsewhere/deep\n", root), (std::vector<MemoryLimit>{{1000000, 500000}}));
  // Other controllers, malformed lines and unlimited groups give nothing.
  EXPECT_EQ(group_memory_limits("4:cpu:/x\nnonsense\n0::/a/b\n", root), (std::vector<MemoryLimit>{{1000000, 500000}}));
  EXPECT_TRUE(group_memory_limits("", root).empty());
  std::filesystem::remove_all(mount);
}

TEST(MemoryBudget, NeverAboveThePhysicalMemory) {
  EXPECT_GT(physical_memory(), 0u);
  EXPECT_LE(memory_budget(), physical_memory());
  // The machine's available memory is always among the limits.
  EXPECT_FALSE(memory_limits().empty());
}

// The address space this process holds now.
std::uint64_t address_space() {
  std::ifstream in("/proc/self/status");
  const std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  return named_figure(text, "VmSize").value_or(0);
}

// In a child process: an address-space limit leaves the budget the limit less
// the address space in use, read afresh on every call, so that a mapping
// taken since lowers it by its size.
int capped_budget() {
  const std::uint64_t room = std::uint64_t{1} << 28;
  const std::uint64_t cap = address_space() + room;
  const rlimit limit{cap, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
  constexpr std::uint64_t kSlack = std::uint64_t{1} << 22;  // what reading the figures may take
  const std::uint64_t before = memory_budget();
  if (before > room || before + kSlack < room) return 3;
  const std::size_t held = std::size_t{1} << 27;
  void* mapping = mmap(nullptr, held, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return 4;
  const std::uint64_t after = memory_budget();
  if (after > before - held || after + kSlack < before - held) return 5;
  return 0;
}

TEST(MemoryBudget, AnAddressSpaceLimitLeavesWhatIsNotHeld) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(capped_budget()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmor_core::memory
