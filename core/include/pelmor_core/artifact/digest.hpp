#pragma once
// SHA-256 digests of artifacts: the byte sink that streams records into the
// hash, the hex form, and the digest of a file bound to its section checksums.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace pelmor_core::artifact {

// A SHA-256 state fed as a record sink; writing never fails.
class HashWriter {
 public:
  HashWriter();
  ~HashWriter();
  HashWriter(const HashWriter&) = delete;
  HashWriter& operator=(const HashWriter&) = delete;
  void write(const void* data, std::size_t n);
  void write(std::span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }
  // Finishes the hash: 64 lower-case hexadecimal digits.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of "FILE\0" and every byte of the file at `path`, when its
// header (network or street) stores these two section checksums and its
// bytes still match them; none on any failure.
std::optional<std::string> file_digest(const std::string& path, std::uint32_t payload_crc, std::uint32_t streets_crc);

}  // namespace pelmor_core::artifact
