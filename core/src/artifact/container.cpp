// The container writer and header reader, the artifact error texts, whole
// and partial file reads, the source reader and the shared file map.
#include "pelmor_core/artifact/container.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pelmor_core/artifact/crc32.hpp"

namespace pelmor_core::artifact {

namespace {

// Process-wide counter used with the process id in staging names, so concurrent saves in one
// process never pick the same staging file.
std::atomic<std::uint64_t> save_sequence{0};

// Copies sizeof(T) bytes starting at `at` into a T. The memcpy allows unaligned offsets, and the
// bytes are taken in host order. There is no bounds check, so callers must first check that at +
// sizeof(T) <= bytes.size().
template <class T>
T read_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// Appends the object bytes of v in host order. This is the inverse of read_le.
template <class T>
void put_le(std::vector<std::uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// Writes all of `bytes`, retrying interrupted and short writes.
bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  // A negative write other than EINTR returns false and leaves errno set, and write_container
  // reads that errno to build its error.
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= std::size_t(w);
  }
  return true;
}

// Streams the pieces through one 8192-byte buffer.
class BufferedFile {
 public:
  // Reserving the full capacity up front means the inserts in put never reallocate.
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(8192); }
  // Writes go straight to the file only while the buffer is empty, so bytes always leave in the
  // order given. For example, with an empty buffer and n = 20000, 16384 bytes are written directly
  // and the remaining 3616 are buffered. Each time the buffer reaches 8192 bytes it is flushed.
  bool put(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const std::size_t room = 8192 - buffer_.size();
      if (n >= 8192 && buffer_.empty()) {  // large pieces go straight through
        const std::size_t whole = n - n % 8192;
        if (!write_all(fd_, data, whole)) return false;
        data += whole;
        n -= whole;
        continue;
      }
      const std::size_t k = std::min(room, n);
      buffer_.insert(buffer_.end(), data, data + k);
      data += k;
      n -= k;
      if (buffer_.size() == 8192 && !flush()) return false;
    }
    return true;
  }
  // Clears the buffer even when the write fails. The caller must call this once after the last
  // put, or the buffered tail is never written.
  bool flush() {
    const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// The text with each byte outside a valid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(const std::string& text) {
  if (!utf8_error(text)) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t width = 0;
    for (std::size_t w = 1; w <= 4 && i + w <= text.size() && width == 0; ++w)
      if (!utf8_error(std::string_view(text).substr(i, w))) width = w;
    if (width == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out += text.substr(i, width);
      i += width;
    }
  }
  return out;
}

}  // namespace

// The word names the check that failed, so each corruption case gives a distinct message.
ArtifactError corrupted(std::string_view path, std::string_view word) {
  return {fmt::format("'{}' is corrupted ({}); rebuild the network from its inputs and save it again", path, word)};
}

// A reader that ran past its input is reported as corrupted payload records. Any other reader
// error is passed on as its own text, or as an empty message when the reader holds none.
ArtifactError payload_failure(std::string_view path, const Reader& reader) {
  if (reader.overran()) return corrupted(path, "payload records");
  return {reader.error().value_or("")};
}

ArtifactError io_error(int error_number) {
  return {fmt::format("{} (os error {})", std::strerror(error_number), error_number)};
}

// A path with an embedded NUL is rejected because c_str() would end at the NUL, and the system
// call would then act on a different, shorter path.
ArtifactResult<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(ArtifactError{"embedded null byte"});
  return {};
}

// Rounds the payload end up to the next multiple of kStreetsAlignment, or leaves it unchanged when
// it is already a multiple. An empty streets section starts right at the payload end, so no
// padding is written for it.
std::uint64_t streets_offset_for(std::uint64_t payload_length, std::uint64_t streets_length) {
  const std::uint64_t end = kHeaderSize + payload_length;
  if (streets_length == 0) return end;
  return (end + kStreetsAlignment - 1) / kStreetsAlignment * kStreetsAlignment;
}

// Writes the whole artifact to a uniquely named staging file next to path, syncs it, copies the
// old file's permission bits, then renames it over path. Readers therefore see either the old file
// or the complete new one.
ArtifactResult<void> write_container(const std::string& path, std::string_view magic, std::uint32_t version,
                                     std::span<const std::uint8_t> payload, std::span<const std::uint8_t> streets) {
  if (auto ok = check_path(path); !ok) return ok;
  const std::uint64_t payload_end = kHeaderSize + payload.size();
  const std::uint64_t s = streets_offset_for(payload.size(), streets.size());
  const std::uint64_t n = save_sequence.fetch_add(1);
  const std::string staging = fmt::format("{}.tmp-{}-{}", path, ::getpid(), n);

  // The header is magic (8 bytes), version (u32), writer-version length (u16) and its text, a
  // section count of 2 (u32), then two 22-byte directory entries. Each entry holds kind u16,
  // offset u64, length u64 and CRC u32. That totals 62 plus the writer-version length, the same
  // minimum that parse_header enforces.
  std::vector<std::uint8_t> header;
  header.reserve(kHeaderSize);
  header.insert(header.end(), magic.begin(), magic.end());
  put_le<std::uint32_t>(header, version);
  put_le<std::uint16_t>(header, std::uint16_t(kWriterVersion.size()));
  header.insert(header.end(), kWriterVersion.begin(), kWriterVersion.end());
  put_le<std::uint32_t>(header, 2);
  put_le<std::uint16_t>(header, 1);
  // The payload offset is written as kHeaderSize, so kHeaderSize must equal the 62 +
  // writer-version-length bytes built here, or the directory points away from the payload.
  put_le<std::uint64_t>(header, kHeaderSize);
  put_le<std::uint64_t>(header, payload.size());
  // The payload CRC is seeded per kind and version, while the streets CRC below always starts from
  // 0. payload_intact and parse_header follow the same rule.
  put_le<std::uint32_t>(header, crc32_update(payload_crc_seed(magic, version), payload));
  put_le<std::uint16_t>(header, 2);
  put_le<std::uint64_t>(header, s);
  put_le<std::uint64_t>(header, streets.size());
  put_le<std::uint32_t>(header, crc32(streets));

  // O_EXCL refuses a staging file that already exists rather than writing into it. The 0666 mode
  // is reduced by the umask.
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error(errno));
  // OpenFile closes the descriptor on every return path, including failures.
  OpenFile f(fd, 0);
  // errno is captured as the argument before unlink runs, and the partial staging file is removed,
  // so no failed save leaves it behind.
  auto fail = [&](int error_number) {
    ::unlink(staging.c_str());
    return std::unexpected(io_error(error_number));
  };
  BufferedFile out(f.fd());
  // The padding is s minus the payload end. It is zero when there are no streets, because s then
  // equals the payload end.
  const std::vector<std::uint8_t> padding(std::size_t(s - payload_end), 0);
  if (!out.put(header.data(), header.size()) || !out.put(payload.data(), payload.size()) ||
      !out.put(padding.data(), padding.size()) || !out.put(streets.data(), streets.size()) || !out.flush())
    return fail(errno);
  // The data is forced to disk before the rename, so the name never points at a file whose
  // contents are not yet durable.
  while (::fsync(f.fd()) != 0)
    if (errno != EINTR) return fail(errno);
  struct stat st {};
  // When path already exists, its permission bits are copied onto the new file. When stat fails,
  // for example because there is no old file, the staging file keeps its creation mode.
  if (::stat(path.c_str(), &st) == 0)
    while (::fchmod(f.fd(), st.st_mode & 07777) != 0)
      if (errno != EINTR) return fail(errno);
  if (::rename(staging.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

// Each field is read only after head is shown to hold it, so a short head always gives "truncated
// header" and never reads past the end. The version is checked before the directory, so files of
// an unknown format fail with a format message rather than a corruption message.
ArtifactResult<ContainerHeader> parse_header(std::string_view path, std::span<const std::uint8_t> head,
                                             std::uint64_t file_length, std::string_view magic,
                                             std::span<const std::uint32_t> versions) {
  const std::string_view kind = magic == kStreetMagic ? "street" : "network";
  auto truncated = [&] { return std::unexpected(corrupted(path, "truncated header")); };
  if (head.size() < 8) return truncated();
  if (std::memcmp(head.data(), magic.data(), 8) != 0)
    return std::unexpected(ArtifactError{fmt::format("'{}' is not a pelmor {} artifact", path, kind)});
  if (head.size() < 12) return truncated();
  const auto file_version = read_le<std::uint32_t>(head, 8);
  if (head.size() < 14) return truncated();
  const std::size_t l = read_le<std::uint16_t>(head, 12);
  if (head.size() < 14 + l) return truncated();
  if (std::find(versions.begin(), versions.end(), file_version) == versions.end()) {
    // The writer-version text is decoded lossily only for this message.
    const std::string writer = lossy_utf8(std::string(reinterpret_cast<const char*>(head.data() + 14), l));
    return std::unexpected(ArtifactError{
        fmt::format("'{}' uses {} artifact format {} (written by pelmor {}), which this pelmor ({}) cannot read; "
                    "rebuild the network from its inputs and save it again",
                    path, kind, file_version, writer, kWriterVersion)});
  }
  std::size_t at = 14 + l;
  if (head.size() < at + 4) return truncated();
  if (read_le<std::uint32_t>(head, at) != 2) return std::unexpected(corrupted(path, "section directory shape"));
  at += 4;
  std::uint16_t kinds[2];
  std::uint64_t offsets[2], lengths[2];
  std::uint32_t crcs[2];
  // Each directory entry is 22 bytes: kind at +0, offset at +2, length at +10 and CRC at +18.
  for (int k = 0; k < 2; ++k) {
    if (head.size() < at + 22) return truncated();
    kinds[k] = read_le<std::uint16_t>(head, at);
    offsets[k] = read_le<std::uint64_t>(head, at + 2);
    lengths[k] = read_le<std::uint64_t>(head, at + 10);
    crcs[k] = read_le<std::uint32_t>(head, at + 18);
    at += 22;
  }
  if (kinds[0] != 1 || kinds[1] != 2) return std::unexpected(corrupted(path, "section directory shape"));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t p = offsets[0], pl = lengths[0], s = offsets[1], sl = lengths[1];
  // Each sum is guarded against overflow before it is formed. The payload must start after the
  // header (62 + l), the streets must start at or after the payload end, and the streets must end
  // within the file. For example, with l = 5 and payload offset 67, length 100, the streets may
  // start no earlier than 167.
  if (p > kMax - pl || s > kMax - sl || p < 62 + l || s < p + pl || s + sl > file_length)
    return std::unexpected(corrupted(path, "section bounds"));
  // Alignment is enforced only for a non-empty streets section, matching streets_offset_for, which
  // leaves an empty section at the unaligned payload end.
  if (sl > 0 && s % kStreetsAlignment != 0) return std::unexpected(corrupted(path, "street section alignment"));
  return ContainerHeader{p, pl, s, sl, crcs[0], crcs[1], file_version, payload_crc_seed(magic, file_version)};
}

// Gives 0 for street artifacts and for network versions below kNetworkRestrictedVersion. From that
// version on, the seed is the CRC-32 of the version's four bytes in host order, so the stored
// payload CRC depends on the version.
std::uint32_t payload_crc_seed(std::string_view magic, std::uint32_t version) {
  if (magic != kNetworkMagic || version < kNetworkRestrictedVersion) return 0;
  std::uint8_t word[4];
  std::memcpy(word, &version, 4);
  return crc32(word);
}

// The seeded CRC is tried first. An unseeded CRC over the same bytes is accepted only when
// plain_payload_crc_accepted allows it for this header.
bool payload_intact(const ContainerHeader& header, std::span<const std::uint8_t> payload) {
  if (crc32_update(header.payload_seed, payload) == header.payload_crc) return true;
  return plain_payload_crc_accepted(header) && crc32(payload) == header.payload_crc;
}

ArtifactError not_regular(std::string_view path) { return {fmt::format("'{}' is not a regular file", path)}; }

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// O_NONBLOCK keeps the open from waiting on a FIFO or device before fstat can reject it as not
// regular. On success the descriptor is moved into a new OpenFile that also carries the stat size.
ArtifactResult<OpenFile> open_regular(const std::string& path) {
  if (auto ok = check_path(path); !ok) return std::unexpected(ok.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io_error(errno));
  OpenFile f(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
  return OpenFile(f.release(), std::uint64_t(st.st_size));
}

// Reserves the stat size, then reads into the spare capacity. Whenever the vector is full it adds
// another 1 MiB and continues, so a file that grew after fstat is still read to EOF and a shorter
// one simply ends early.
ArtifactResult<std::vector<std::uint8_t>> read_file(const std::string& path) {
  auto f = open_regular(path);
  if (!f) return std::unexpected(f.error());
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t(f->length()));
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const std::size_t want = out.capacity() > out.size() ? out.capacity() - out.size() : chunk.size();
    const std::size_t at = out.size();
    // The vector is resized so the read has writable bytes, then trimmed back to what was actually
    // read, or to the old size on error.
    out.resize(at + want);
    const ssize_t got = ::read(f->fd(), out.data() + at, want);
    if (got < 0) {
      out.resize(at);
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    out.resize(at + std::size_t(got));
    if (got == 0) break;
    if (out.size() == out.capacity()) out.reserve(out.size() + chunk.size());
  }
  return out;
}

// Returns the first min(length, 4096) bytes and the stat length. Any open or read failure, and EOF
// before those bytes, gives nullopt with no message.
std::optional<FileHead> read_head(const std::string& path) {
  auto f = open_regular(path);
  if (!f) return std::nullopt;
  FileHead head;
  head.file_length = f->length();
  head.bytes.resize(std::size_t(std::min<std::uint64_t>(head.file_length, 4096)));
  std::size_t got = 0;
  while (got < head.bytes.size()) {
    const ssize_t r = ::read(f->fd(), head.bytes.data() + got, head.bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    got += std::size_t(r);
  }
  return head;
}

// The buffer from realpath(…, nullptr) is heap-allocated and freed here. If resolution fails, the
// path is returned unchanged and without the lossy UTF-8 pass.
std::string canonical_source_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return lossy_utf8(out);
}

// Only the header is parsed. The stored CRCs are returned without checking them against the
// section bytes.
std::optional<ArtifactSource> read_source(const std::string& path, std::string_view magic, std::uint32_t version) {
  auto head = read_head(path);
  if (!head) return std::nullopt;
  auto header = parse_header(path, head->bytes, head->file_length, magic, version);
  if (!header) return std::nullopt;
  return ArtifactSource{canonical_source_path(path), header->payload_crc, header->streets_crc};
}

// A zero-length file is represented as a null base with length 0, so there is nothing to unmap.
MappedArtifact::~MappedArtifact() {
  if (base_ && length_ > 0) ::munmap(const_cast<void*>(base_), length_);
}

// Mapping is off when the variable is set to any non-empty value other than "0".
bool mapping_disabled() {
  const char* v = std::getenv("PELMOR_DISABLE_MMAP");
  return v && *v && std::string_view(v) != "0";
}

// There are three outcomes: an error for a path that is not a regular file, MappingUnavailable
// when mapping is disabled or the open or mmap fails (so the caller can read the file instead), or
// a shared read-only mapping.
ArtifactResult<std::variant<std::shared_ptr<const MappedArtifact>, MappingUnavailable>> map_file(
    const std::string& path) {
  if (mapping_disabled()) return MappingUnavailable{"disabled by PELMOR_DISABLE_MMAP"};
  auto f = open_regular(path);
  if (!f) {  // what the owned load would refuse too is refused here; a failed open falls back
    if (f.error() == not_regular(path)) return std::unexpected(f.error());
    return MappingUnavailable{f.error().message};
  }
  const std::size_t length = std::size_t(f->length());
  // mmap rejects a zero length, so an empty file gets an empty artifact instead.
  if (length == 0) return std::make_shared<const MappedArtifact>(nullptr, 0);
  // The mapping stays valid after OpenFile closes the descriptor on return. The MappedArtifact
  // destructor unmaps it.
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, f->fd(), 0);
  if (base == MAP_FAILED) return MappingUnavailable{io_error(errno).message};
  return std::make_shared<const MappedArtifact>(base, length);
}

}  // namespace pelmor_core::artifact
