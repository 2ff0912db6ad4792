// CRC-32 through zlib's implementation (the same values as the byte-wise
// table form, several bytes at a time).
#include "pelmor_core/artifact/crc32.hpp"

#include <zlib.h>

#include <algorithm>

namespace pelmor_core::artifact {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  uLong c = crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const std::size_t k = std::min<std::size_t>(n, std::size_t(1) << 30);
    c = ::crc32(c, p, static_cast<uInt>(k));
    p += k;
    n -= k;
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace pelmor_core::artifact
