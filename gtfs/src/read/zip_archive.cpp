/*
 * Wraps libzip to read archives from a file descriptor or from an in-memory string, and to build a
 * new archive in memory. Archive owns the zip_t and, for open_bytes, the shared string that the
 * libzip source points into. read and open_entry hand out EntryReader objects, which count
 * inflated bytes against the entry's recorded size, so an entry cannot inflate past what it
 * declares. When opening fails with libzip's "no such file" code, the central directory is walked
 * by hand to name the entry whose record marks a zip64 value without carrying the field. Writer
 * keeps its buffer source alive past zip_close so that finish can read the written bytes back.
 */
#include "zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pelmor_gtfs/limits.hpp"

namespace pelmor_gtfs::read::zipfile {
namespace {

// Builds a temporary zip_error_t from the bare code and releases it with zip_error_fini once the
// message is copied into the std::string.
std::string error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string out = zip_error_strerror(&e);
  zip_error_fini(&e);
  return out;
}

// Falls back to a fixed text when zip_strerror gives null, so callers always get a non-null
// message.
std::string error_text(zip_t* za) {
  const char* s = zip_strerror(za);
  return s ? std::string(s) : std::string("unknown archive error");
}

// Reads a little-endian value byte by byte, which does not depend on host byte order or alignment.
// Bounds are not checked: the caller must ensure four bytes exist at `at`. For example, bytes 10
// 00 00 00 give 16.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Same as le32 for two bytes; the caller must ensure both exist.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Reads `length` bytes at `offset` of the archive (fewer at its end).
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// The name of the first central-directory entry that marks a size or an
// offset as held in a zip64 extra field (0xFFFFFFFF) without having one:
// the zip library reports such an archive as "No such file".  Nothing when
// the directory cannot be walked or no entry is to blame.
std::optional<std::string> entry_lacking_zip64(std::uint64_t size, const ReadAt& read_at) {
  // kEnd is the fixed size of the end-of-central-directory record. kMaxComment is the longest
  // archive comment its 16-bit length allows, so the record must start within the last kEnd +
  // kMaxComment bytes.
  constexpr std::size_t kEnd = 22, kMaxComment = 0xFFFF;
  constexpr std::uint32_t kMarked = 0xFFFFFFFFu;
  // For a 100000-byte archive, tail_at = 100000 - 22 - 65535 = 34443, so the last 65557 bytes are
  // read. A smaller archive is read whole from offset 0.
  const std::uint64_t tail_at = size > kEnd + kMaxComment ? size - kEnd - kMaxComment : 0;
  const std::string tail = read_at(tail_at, static_cast<std::size_t>(size - tail_at));
  // Takes the last signature match in the tail. No match, or a tail too short to hold the whole
  // 22-byte record, gives nullopt, which keeps the reads at +12 and +16 in bounds.
  const auto end = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || end + kEnd > tail.size()) return std::nullopt;
  const std::uint32_t dir_size = le32(tail, end + 12), dir_at = le32(tail, end + 16);
  // A marked directory size or offset means the real values are held in zip64 records, which this
  // walk does not read. A directory larger than kMaxBufferReserveBytes is not loaded. Both cases
  // give nullopt.
  if (dir_size == kMarked || dir_at == kMarked || dir_size > kMaxBufferReserveBytes) return std::nullopt;
  const std::string dir = read_at(dir_at, dir_size);
  // Each central record has a 46-byte fixed part followed by name, extra field and comment. The
  // walk stops at the first position lacking 46 bytes or the record signature, for example after a
  // short read of the directory.
  for (std::size_t at = 0; at + 46 <= dir.size() && dir.compare(at, 4, "PK\x01\x02") == 0;) {
    const std::size_t name_len = le16(dir, at + 28), extra_len = le16(dir, at + 30), comment_len = le16(dir, at + 32);
    // Name and extra field must fit before they are read. The comment is never read, only skipped,
    // so it needs no check.
    if (at + 46 + name_len + extra_len > dir.size()) return std::nullopt;
    // Per the zip format, these are the compressed size, uncompressed size and local header
    // offset; any of them equal to the marker requires a zip64 extra field.
    const bool marked = le32(dir, at + 20) == kMarked || le32(dir, at + 24) == kMarked || le32(dir, at + 42) == kMarked;
    bool has_zip64 = false;
    // The extra field is a run of blocks, each a 2-byte id and 2-byte length followed by data, so
    // each step skips 4 + length bytes. A block whose length runs past the field ends the loop at
    // the next bound check.
    for (std::size_t e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len; e += 4 + le16(dir, e + 2))
      if (le16(dir, e) == 0x0001) has_zip64 = true;
    if (marked && !has_zip64) return dir.substr(at + 46, name_len);
    at += 46 + name_len + extra_len + comment_len;
  }
  // The whole directory was walked and every marked record had a zip64 field.
  return std::nullopt;
}

// The failure of opening an archive with the zip library's error `code`.
OpenFailure open_failure(int code, std::uint64_t size, const ReadAt& read_at) {
  // Any code other than ZIP_ER_NOENT is reported with libzip's own message and no entry name.
  if (code != ZIP_ER_NOENT) return OpenFailure{{}, error_text(code)};
  // The archive is open in hand: "No such file" means a missing zip64 field.
  auto entry = entry_lacking_zip64(size, read_at);
  // With a named entry the text speaks of "its" record. When the directory could not be walked,
  // the entry is left empty and the text stays general.
  return OpenFailure{entry.value_or(std::string()),
                     entry ? "its central-directory record gives a size or offset of 0xFFFFFFFF but no zip64 extra "
                             "field to hold it"
                           : "a central-directory record gives a size or offset of 0xFFFFFFFF but no zip64 extra "
                             "field to hold it"};
}

}  // namespace

bool is_folder_name(std::string_view name) {
  // Only the final character counts: "a/b/" is a folder, "a/b" is not, and the empty name is not.
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string_view last_component(std::string_view name) {
  // Both separators are accepted. A name ending in one gives an empty view. The result views into
  // `name`, so it must not outlive it.
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::expected<Archive, OpenFailure> Archive::open_fd(int fd) {
  int err = 0;
  // On success the descriptor belongs to the archive and is closed with it.
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!za) {
    // zip_fdopen leaves the handle open when it fails: look for the entry
    // to blame first, then close it.
    const auto read_at = [fd](std::uint64_t offset, std::size_t length) {
      // Reads with pread at absolute offsets, which leaves the descriptor's file position alone.
      // The loop repeats because pread may return fewer bytes than asked. An error or end of file
      // stops it, and the string is shrunk to what was actually read.
      std::string out(length, '\0');
      std::size_t got = 0;
      while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      out.resize(got);
      return out;
    };
    struct stat st {};
    // If fstat fails the size is 0; the tail read is then empty, no record is found, and only the
    // generic failure text results.
    const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    OpenFailure failure = open_failure(err, size, read_at);
    ::close(fd);
    return std::unexpected(std::move(failure));
  }
  Archive a;
  // bytes_ stays empty for descriptor-backed archives.
  a.za_.reset(za);
  return a;
}

std::expected<Archive, OpenFailure> Archive::open_bytes(std::shared_ptr<const std::string> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source is given the string's data with freep 0, so libzip does not free it. bytes_ keeps
  // the string alive for as long as the archive is open.
  zip_source_t* src = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  if (!src) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(OpenFailure{{}, std::move(text)});
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    // On failure zip_open_from_source has not taken the source, so it is freed here.
    zip_source_free(src);
    const std::string_view all(*bytes);
    return std::unexpected(open_failure(code, all.size(), [all](std::uint64_t offset, std::size_t length) {
      // Offsets at or past the end give an empty string; substr clamps a length that runs past the
      // end.
      return offset >= all.size() ? std::string() : std::string(all.substr(offset, length));
    }));
  }
  zip_error_fini(&error);
  Archive a;
  a.za_.reset(za);
  a.bytes_ = std::move(bytes);
  return a;
}

std::expected<std::uint64_t, std::string> Archive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(za_.get(), 0);
  // A negative count is libzip's failure signal.
  if (n < 0) return std::unexpected(error_text(za_.get()));
  return static_cast<std::uint64_t>(n);
}

std::expected<std::string, std::string> Archive::name(std::uint64_t index) const {
  const char* n = zip_get_name(za_.get(), index, ZIP_FL_ENC_GUESS);
  if (!n) return std::unexpected(error_text(za_.get()));
  return std::string(n);
}

std::optional<std::pair<std::uint8_t, std::uint32_t>> Archive::external_attributes(std::uint64_t index) const {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za_.get(), index, 0, &opsys, &attr) != 0) return std::nullopt;
  return std::pair<std::uint8_t, std::uint32_t>{opsys, attr};
}

std::optional<std::uint32_t> Archive::unix_mode(std::uint64_t index) const {
  auto a = external_attributes(index);
  if (!a || a->first != ZIP_OPSYS_UNIX) return std::nullopt;
  // For Unix archives the mode sits in the high 16 bits of the external attributes. For example,
  // 0xA1FF0000 >> 16 = 0xA1FF, which S_ISLNK treats as a symlink.
  return a->second >> 16;
}

bool Archive::is_symlink(std::uint64_t index) const {
  auto mode = unix_mode(index);
  // Entries without attributes, or from a non-Unix host, are never symlinks.
  return mode && S_ISLNK(*mode);
}

std::expected<std::string, std::string> Archive::read(std::uint64_t index, std::uint64_t max_bytes) const {
  const auto declared = size(index);
  // The message shape depends on whether a size was declared: "declares N bytes" when it was,
  // otherwise "inflates to over max_bytes".
  const auto too_large = [&](std::uint64_t bytes) {
    return std::unexpected(fmt::format("the entry {} {} bytes, more than the {} bytes a table may hold in memory",
                                       declared ? "declares" : "inflates to over", bytes, max_bytes));
  };
  // An oversized declaration is rejected before any data is inflated.
  if (declared && *declared > max_bytes) return too_large(*declared);
  auto entry = open_entry(index);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::string out;
  // The declared size is an upper bound (the entry cannot inflate beyond
  // it), not a promise: reserve no more than a moderate amount on its word.
  if (declared) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, kMaxBufferReserveBytes)));
  std::vector<char> chunk(1 << 16);
  for (;;) {
    // EntryReader fails once the entry inflates past its declared size, so a false header is
    // caught after at most one extra byte.
    auto got = entry->read(chunk.data(), chunk.size());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    // The check runs before appending, so out never exceeds max_bytes. With a 100000-byte limit,
    // 65536 bytes held and 65536 more read, 131072 > 100000 fails.
    if (out.size() + *got > max_bytes) return too_large(max_bytes);
    out.append(chunk.data(), *got);
  }
  return out;
}

EntryReader::~EntryReader() {
  // A moved-from reader has a null file_ and closes nothing.
  if (file_) zip_fclose(file_);
}

std::expected<std::size_t, std::string> EntryReader::read(char* dst, std::size_t capacity) {
  // Ask for at most one byte beyond the declared size: enough to tell that
  // the entry inflates beyond it, without inflating more.
  if (declared_ && *declared_ - given_ < capacity) capacity = static_cast<std::size_t>(*declared_ - given_) + 1;
  const zip_int64_t got = zip_fread(file_, dst, capacity);
  // zip_fread returns a negative count on failure and 0 at the end of the data.
  if (got < 0) return std::unexpected(std::string(zip_file_strerror(file_)));
  given_ += static_cast<std::uint64_t>(got);
  if (declared_ && given_ > *declared_)
    return std::unexpected(fmt::format("the entry inflates beyond its declared size of {} bytes", *declared_));
  return static_cast<std::size_t>(got);
}

std::expected<EntryReader, std::string> Archive::open_entry(std::uint64_t index) const {
  // When no size is recorded, declared is nullopt and the reader applies no size cap.
  const auto declared = size(index);
  zip_file_t* f = zip_fopen_index(za_.get(), index, 0);
  if (!f) return std::unexpected(error_text(za_.get()));
  return EntryReader(f, declared);
}

std::expected<void, OpenFailure> Archive::check_declared_total(std::uint64_t limit) const {
  auto count = entry_count();
  if (!count) return std::unexpected(OpenFailure{{}, count.error()});
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    zip_stat_t st;
    // An entry that cannot be stat'ed is named; if its name cannot be read either, "entry i" is
    // used.
    if (zip_stat_index(za_.get(), i, 0, &st) != 0)
      return std::unexpected(OpenFailure{name(i).value_or(fmt::format("entry {}", i)), error_text(za_.get())});
    if (!(st.valid & ZIP_STAT_SIZE))
      return std::unexpected(OpenFailure{name(i).value_or(fmt::format("entry {}", i)), "it declares no inflated size"});
    // total <= limit here, so limit - total does not wrap.
    if (st.size > limit - total)
      return std::unexpected(OpenFailure{
          {}, fmt::format("the entries declare more than {} inflated bytes in all (the limit for one archive)", limit)});
    total += st.size;
  }
  return {};
}

std::optional<std::uint64_t> Archive::size(std::uint64_t index) const {
  zip_stat_t st;
  // A size counts only when libzip marks it valid.
  if (zip_stat_index(za_.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) return st.size;
  return std::nullopt;
}

std::expected<Writer, std::string> Writer::create() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  // ZIP_TRUNCATE on the empty buffer source starts a new, empty archive.
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!za) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // zip_open_from_source did not take the source, so it is still ours to free.
    zip_source_free(buffer);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  zip_source_keep(buffer);  // the bytes are read back after the archive is closed
  Writer w;
  // The destructor discards za_ and frees buffer_, balancing the extra reference taken by
  // zip_source_keep.
  w.buffer_ = buffer;
  w.za_ = za;
  return w;
}

// The moved-from Writer holds null pointers, so its destructor releases nothing.
Writer::Writer(Writer&& o) noexcept : buffer_(std::exchange(o.buffer_, nullptr)), za_(std::exchange(o.za_, nullptr)) {}
Writer& Writer::operator=(Writer&& o) noexcept {
  if (this != &o) {
    // Calling the destructor releases this Writer's current handles before it takes o's. A
    // self-move skips this step.
    this->~Writer();
    buffer_ = std::exchange(o.buffer_, nullptr);
    za_ = std::exchange(o.za_, nullptr);
  }
  return *this;
}
Writer::~Writer() {
  if (za_) zip_discard(za_);
  if (buffer_) zip_source_free(buffer_);
}

std::expected<void, std::string> Writer::copy_raw(const Archive& from, std::uint64_t index) {
  auto name = from.name(index);
  if (!name) return std::unexpected(name.error());
#if LIBZIP_VERSION_MAJOR > 1 || (LIBZIP_VERSION_MAJOR == 1 && LIBZIP_VERSION_MINOR >= 10)
  // ZIP_FL_COMPRESSED takes the stored compressed bytes, so nothing is inflated or recompressed.
  // The source reads from `from` when the archive is written in finish.
  zip_source_t* src = zip_source_zip_file(za_, from.handle(), index, ZIP_FL_COMPRESSED, 0, -1, nullptr);
#else  // libzip before 1.10 (Debian 12) has only the older name
  zip_source_t* src = zip_source_zip(za_, from.handle(), index, ZIP_FL_COMPRESSED, 0, -1);
#endif
  if (!src) return std::unexpected(error_text(za_));
  // ZIP_FL_OVERWRITE replaces an earlier entry of the same name; the name is stored as UTF-8.
  const zip_int64_t at = zip_file_add(za_, name->c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (at < 0) {
    // The source is freed here only because zip_file_add failed; on success za_ owns it.
    zip_source_free(src);
    return std::unexpected(error_text(za_));
  }
  if (auto attr = from.external_attributes(index)) {
    // Attributes are copied only when they can be read. A failure to set them returns an error
    // even though the entry has already been added.
    if (zip_file_set_external_attributes(za_, static_cast<zip_uint64_t>(at), 0, attr->first, attr->second) != 0)
      return std::unexpected(error_text(za_));
  }
  return {};
}

std::expected<void, std::string> Writer::add(const std::string& name, std::string content) {
  // libzip frees the buffer it was given; hand it a malloc'ed copy.
  void* data = nullptr;
  // Empty content passes a null pointer with length 0, so nothing is allocated.
  if (!content.empty()) {
    data = std::malloc(content.size());
    if (!data) return std::unexpected(std::string("out of memory"));
    std::memcpy(data, content.data(), content.size());
  }
  // freep 1 makes libzip free the malloc'ed data once the source is done with it.
  zip_source_t* src = zip_source_buffer(za_, data, content.size(), 1);
  if (!src) {
    // The source was not created, so the copy is still ours to free.
    std::free(data);
    return std::unexpected(error_text(za_));
  }
  if (zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(src);
    return std::unexpected(error_text(za_));
  }
  return {};
}

std::expected<std::string, std::string> Writer::finish() && {
  // zip_close writes every pending entry, including copy_raw sources, into buffer_.
  if (zip_close(za_) != 0) return std::unexpected(error_text(za_));  // za_ is discarded by the destructor
  // Cleared so the destructor does not discard an archive that is already closed.
  za_ = nullptr;
  if (zip_source_open(buffer_) != 0) return std::unexpected(std::string("cannot reopen the written archive"));
  std::string out;
  // The seek to the end only sizes the reservation. Reading starts after the seek back to 0.
  if (zip_source_seek(buffer_, 0, SEEK_END) == 0) {
    const zip_int64_t size = zip_source_tell(buffer_);
    if (size > 0) out.reserve(static_cast<std::size_t>(size));
    zip_source_seek(buffer_, 0, SEEK_SET);
  }
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const zip_int64_t got = zip_source_read(buffer_, chunk.data(), chunk.size());
    if (got < 0) {
      zip_source_close(buffer_);
      return std::unexpected(std::string("cannot read back the written archive"));
    }
    if (got == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(got));
  }
  // The source is closed on both the success and read-error paths.
  zip_source_close(buffer_);
  return out;
}

}  // namespace pelmor_gtfs::read::zipfile
