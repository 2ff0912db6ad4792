// SHA-256 through OpenSSL's digest interface, and the streamed file digest.
#include "pelmor_core/artifact/digest.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pelmor_core/artifact/container.hpp"
#include "pelmor_core/artifact/crc32.hpp"

namespace pelmor_core::artifact {

// Owns the OpenSSL digest context and frees it when the writer is destroyed.
struct HashWriter::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

// Each writer is set to SHA-256 once at construction, so it yields one digest.
HashWriter::HashWriter() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr); }
HashWriter::~HashWriter() = default;

void HashWriter::write(const void* data, std::size_t n) {
  if (n != 0) EVP_DigestUpdate(state_->ctx, data, n);
}

// Finalising consumes the context, so nothing should be written after this call. Each digest byte
// becomes two lowercase hex digits, high nibble first, so a 32-byte SHA-256 gives 64 characters.
std::string HashWriter::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Succeeds only when the header parses as either a network or a street artifact, its stored CRCs
// equal the given ones, and one pass over the file recomputes matching section CRCs. The digest
// covers a "FILE" tag plus every file byte.
std::optional<std::string> file_digest(const std::string& path, std::uint32_t payload_crc, std::uint32_t streets_crc) {
  auto head = read_head(path);
  if (!head) return std::nullopt;
  auto header = parse_header(path, head->bytes, head->file_length, kNetworkMagic, kNetworkVersions);
  if (!header) header = parse_header(path, head->bytes, head->file_length, kStreetMagic, kStreetVersion);
  if (!header || header->payload_crc != payload_crc || header->streets_crc != streets_crc) return std::nullopt;
  auto f = open_regular(path);
  if (!f) return std::nullopt;
  HashWriter hash;
  hash.write("FILE\0", 5);
  // The payload's CRC from its kind's seed, and (a format-21 file written
  // before the seed) from 0 as well; the load accepted one of them.
  std::uint32_t payload = header->payload_seed, plain_payload = 0, streets = 0;
  std::uint64_t at = 0;
  // The part of [at, at + n) inside [start, start + length), folded into crc.
  auto fold = [&](std::uint32_t& crc, std::uint64_t start, std::uint64_t length, const std::uint8_t* data,
                  std::size_t n) {
    // Intersects the chunk with the section. For example, with at = 1048576, a 1 MiB chunk, and a
    // payload at 100 of length 2000000, lo = 1048576 and hi = 2000100, so the first 951524 chunk
    // bytes are folded.
    const std::uint64_t lo = std::max(at, start), hi = std::min(at + n, start + length);
    if (lo < hi) crc = crc32_update(crc, {data + (lo - at), std::size_t(hi - lo)});
  };
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const ssize_t got = ::read(f->fd(), chunk.data(), chunk.size());
    if (got < 0) return std::nullopt;  // an interrupted read fails the digest as well
    if (got == 0) break;
    hash.write(chunk.data(), std::size_t(got));
    fold(payload, header->payload_offset, header->payload_length, chunk.data(), std::size_t(got));
    if (plain_payload_crc_accepted(*header))
      fold(plain_payload, header->payload_offset, header->payload_length, chunk.data(), std::size_t(got));
    fold(streets, header->streets_offset, header->streets_length, chunk.data(), std::size_t(got));
    at += std::uint64_t(got);
  }
  const bool payload_matches =
      payload == payload_crc || (plain_payload_crc_accepted(*header) && plain_payload == payload_crc);
  // The digest is returned only when the bytes read match the CRCs that the caller's load
  // accepted.
  if (!payload_matches || streets != streets_crc) return std::nullopt;
  return hash.hex_digest();
}

}  // namespace pelmor_core::artifact
