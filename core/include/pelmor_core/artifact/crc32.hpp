#pragma once
// CRC-32 (reflected polynomial 0xEDB88320, preset and final complement: the
// value zlib's crc32 computes), resumable over consecutive pieces.
#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmor_core::artifact {

// Continues a CRC over more bytes; start with crc32_update(0, first bytes).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
inline std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return crc32_update(0, bytes); }

}  // namespace pelmor_core::artifact
