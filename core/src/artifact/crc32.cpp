// CRC-32 through zlib's implementation (the same values as the byte-wise
// table form, several bytes at a time); long inputs in pieces on the task
// pool, joined with zlib's crc32_combine.
#include "pelmor_core/artifact/crc32.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace pelmor_core::artifact {

namespace {

// Pieces this long or longer are worth a task of their own.
constexpr std::size_t kPiece = std::size_t(4) << 20;

std::uint32_t sequential(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  uLong c = crc;
  while (n > 0) {
    const std::size_t k = std::min<std::size_t>(n, std::size_t(1) << 30);
    c = ::crc32(c, p, static_cast<uInt>(k));
    p += k;
    n -= k;
  }
  return static_cast<std::uint32_t>(c);
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const std::size_t pieces = bytes.size() / kPiece;
  if (pieces < 2) return sequential(crc, bytes.data(), bytes.size());
  // Each piece's CRC from zero, then the pieces joined in order onto `crc`;
  // the last piece takes the remainder.
  std::vector<std::uint32_t> piece_crc(pieces);
  const auto length = [&](std::size_t i) { return i + 1 < pieces ? kPiece : bytes.size() - i * kPiece; };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i)
      piece_crc[i] = sequential(0, bytes.data() + i * kPiece, length(i));
  });
  uLong c = crc;
  for (std::size_t i = 0; i < pieces; ++i) c = ::crc32_combine(c, piece_crc[i], static_cast<z_off_t>(length(i)));
  return static_cast<std::uint32_t>(c);
}

}  // namespace pelmor_core::artifact
