#pragma once
// The artifact container: a 68-byte header with a two-entry section
// directory (payload, then the 65536-aligned STREETS section), its staged and
// atomically renamed writer, its checked header reader, the error texts every
// artifact failure uses, and the file reads and the shared read-only map the
// loaders build on.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pelmor_core/artifact/codec.hpp"
#include "pelmor_core/artifact/source.hpp"
#include "pelmor_core/streets/parts.hpp"

namespace pelmor_core::artifact {

inline constexpr std::string_view kNetworkMagic = "PELMORET";
inline constexpr std::uint32_t kNetworkVersion = 20;
// A network whose timetable forbids boarding or alighting somewhere: the
// same payload followed by one record of its restrictions, its directory CRC
// taken over the format word and then the payload (payload_crc_seed).
inline constexpr std::uint32_t kNetworkRestrictedVersion = 21;
inline constexpr std::array<std::uint32_t, 2> kNetworkVersions{kNetworkVersion, kNetworkRestrictedVersion};
inline constexpr std::string_view kStreetMagic = "PELMORST";
inline constexpr std::uint32_t kStreetVersion = 4;
inline constexpr std::string_view kWriterVersion = "0.29.0";
inline constexpr std::uint64_t kHeaderSize = 68;
inline constexpr std::uint64_t kStreetsAlignment = 65536;

struct ContainerHeader {
  std::uint64_t payload_offset = 0;
  std::uint64_t payload_length = 0;
  std::uint64_t streets_offset = 0;
  std::uint64_t streets_length = 0;
  std::uint32_t payload_crc = 0;
  std::uint32_t streets_crc = 0;
  std::uint32_t version = 0;  // the file's format version, one of those accepted
  std::uint32_t payload_seed = 0;  // payload_crc_seed of the file's kind and version
};

// The value the payload CRC starts from: 0 (the CRC of the payload alone)
// up to network format 20; from network format 21 on, the CRC of the four
// bytes of the format word, so that the stored CRC covers the format word
// followed by the payload and a file whose format word changed fails it.
std::uint32_t payload_crc_seed(std::string_view magic, std::uint32_t version);
// Whether a CRC of the payload alone is accepted as well: format-21 files
// written before their CRC covered the format word stay loadable.
inline bool plain_payload_crc_accepted(const ContainerHeader& header) {
  return header.payload_seed != 0 && header.version == kNetworkRestrictedVersion;
}
// Whether the payload matches the CRC its directory entry stores.
bool payload_intact(const ContainerHeader& header, std::span<const std::uint8_t> payload);

// "'{path}' is corrupted ({word}); rebuild the network from its inputs and save it again".
ArtifactError corrupted(std::string_view path, std::string_view word);
// The failure of a payload's reader: a value running past the payload's end
// is corrupted "payload records"; another shape error keeps the reader's text.
ArtifactError payload_failure(std::string_view path, const Reader& reader);
// The system's text of an errno value: "{description} (os error {n})".
ArtifactError io_error(int error_number);

// Refuses a path holding a NUL byte ("embedded null byte", as Python's own
// file functions say), which the file system would read cut short at it.
ArtifactResult<void> check_path(std::string_view path);

// Where the STREETS section of a file with this payload length starts.
std::uint64_t streets_offset_for(std::uint64_t payload_length, std::uint64_t streets_length);

// Staged beside the destination ("{path}.tmp-{pid}-{n}"), synced, given the
// destination's permission bits, renamed over it; a failure removes the
// staging file and leaves the destination as it was.
ArtifactResult<void> write_container(const std::string& path, std::string_view magic, std::uint32_t version,
                                     std::span<const std::uint8_t> payload, std::span<const std::uint8_t> streets);

// Checks the header in `head` (the first bytes of a file of `file_length`
// bytes) of a file in one of the accepted format versions; the stored
// checksums are returned, not checked.
ArtifactResult<ContainerHeader> parse_header(std::string_view path, std::span<const std::uint8_t> head,
                                             std::uint64_t file_length, std::string_view magic,
                                             std::span<const std::uint32_t> versions);
inline ArtifactResult<ContainerHeader> parse_header(std::string_view path, std::span<const std::uint8_t> head,
                                                    std::uint64_t file_length, std::string_view magic,
                                                    std::uint32_t version) {
  return parse_header(path, head, file_length, magic, std::span<const std::uint32_t>(&version, 1));
}

// "'{path}' is not a regular file": a device, FIFO, socket or directory,
// which could be read forever or not at all, is refused before any read.
ArtifactError not_regular(std::string_view path);

// An open file descriptor with the file's length; closed with the object.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  std::uint64_t length() const { return length_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t length_;
};
// Opens without waiting (a FIFO does not block the open for a writer) and
// refuses what is not a regular file; a failed open is io_error.
ArtifactResult<OpenFile> open_regular(const std::string& path);

// The whole file.
ArtifactResult<std::vector<std::uint8_t>> read_file(const std::string& path);

// The first min(length, 4096) bytes of a file with its length; none on any failure.
struct FileHead {
  std::vector<std::uint8_t> bytes;
  std::uint64_t file_length = 0;
};
std::optional<FileHead> read_head(const std::string& path);

// realpath of the path as text (invalid UTF-8 replaced by U+FFFD); the path
// as given when it cannot be resolved.
std::string canonical_source_path(const std::string& path);

// The source of the artifact at `path` from its header; none on any failure.
std::optional<ArtifactSource> read_source(const std::string& path, std::string_view magic, std::uint32_t version);

// A read-only shared map of a whole artifact file; street graphs view their
// arrays in it and keep it alive.
class MappedArtifact final : public streets::graph::Backing {
 public:
  MappedArtifact(const void* base, std::size_t length) : base_(base), length_(length) {}
  ~MappedArtifact() override;
  MappedArtifact(const MappedArtifact&) = delete;
  MappedArtifact& operator=(const MappedArtifact&) = delete;
  std::span<const std::byte> bytes() const override { return {static_cast<const std::byte*>(base_), length_}; }
  std::span<const std::uint8_t> u8() const { return {static_cast<const std::uint8_t*>(base_), length_}; }

 private:
  const void* base_;
  std::size_t length_;
};

// Whether PELMOR_DISABLE_MMAP (set to anything but "" and "0") disables mapping.
bool mapping_disabled();

// Mapping could not be set up, for this reason.
struct MappingUnavailable {
  std::string reason;
};

// The file mapped whole, or the reason mapping is unavailable; a path that
// is not a regular file is refused (not_regular), not fallen back from.
ArtifactResult<std::variant<std::shared_ptr<const MappedArtifact>, MappingUnavailable>> map_file(
    const std::string& path);

}  // namespace pelmor_core::artifact
