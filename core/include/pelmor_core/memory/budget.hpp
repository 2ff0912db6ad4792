#pragma once
// How much memory one call may count on holding: the machine's physical
// memory, or less where the process is capped.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmor_core::memory {

// Bytes of physical memory of the machine (1 GiB when it cannot be told).
std::uint64_t physical_memory();

// The most memory a call may hold: the physical memory, lowered by the
// process's address-space and data-segment limits and by the memory limit of
// its control group, whichever is smallest.  Read afresh on every call, so
// a limit set while the process runs counts from the next call on.
std::uint64_t memory_budget();

// A control-group memory limit as the kernel writes it ("max", or a byte
// count with a trailing newline); nullopt for no limit or an unreadable text.
std::optional<std::uint64_t> parse_memory_limit(std::string_view text);

// a * b and a + b, staying at the largest value instead of wrapping.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b);

}  // namespace pelmor_core::memory
