#pragma once
// Thin owning wrappers over libzip: reading archives from a file handle or
// from memory, and building a new archive in memory.
#include <zip.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmor_gtfs::read::zipfile {

// One entry opened for reading: its inflated content, piece by piece.  An
// entry never gives more than the inflated size it declares: one that
// inflates beyond it fails (a zip bomb's declared size cannot be trusted).
class EntryReader {
 public:
  EntryReader(EntryReader&& o) noexcept : file_(o.file_), declared_(o.declared_), given_(o.given_) {
    o.file_ = nullptr;
  }
  EntryReader& operator=(EntryReader&&) = delete;
  EntryReader(const EntryReader&) = delete;
  ~EntryReader();
  // Up to `capacity` bytes; 0 at the end; the archive library's text (or
  // ours, for an entry larger than it declares) on failure.
  std::expected<std::size_t, std::string> read(char* dst, std::size_t capacity);
  // The inflated size the entry declares (nullopt when unknown).
  std::optional<std::uint64_t> declared_size() const { return declared_; }

 private:
  friend class Archive;
  EntryReader(zip_file_t* f, std::optional<std::uint64_t> declared) : file_(f), declared_(declared) {}
  zip_file_t* file_ = nullptr;
  std::optional<std::uint64_t> declared_;
  std::uint64_t given_ = 0;
};

// Why an archive could not be opened: the problem, and the entry it lies in
// when one entry's record in the central directory is at fault.
struct OpenFailure {
  std::string entry;  // empty when no single entry is to blame
  std::string detail;
};

class Archive {
 public:
  // Takes ownership of `fd` (closed with the archive, also on failure).
  static std::expected<Archive, OpenFailure> open_fd(int fd);
  // Reads an archive held in `bytes` (kept alive by the archive).
  static std::expected<Archive, OpenFailure> open_bytes(std::shared_ptr<const std::string> bytes);

  std::expected<std::uint64_t, std::string> entry_count() const;
  // Entry name as stored; error when the entry cannot be taken.
  std::expected<std::string, std::string> name(std::uint64_t index) const;
  // Unix mode of the entry when the archive records one.
  std::optional<std::uint32_t> unix_mode(std::uint64_t index) const;
  std::optional<std::pair<std::uint8_t, std::uint32_t>> external_attributes(std::uint64_t index) const;
  bool is_symlink(std::uint64_t index) const;
  // The whole inflated content; fails for an entry that declares, or
  // inflates to, more than `max_bytes`.
  std::expected<std::string, std::string> read(std::uint64_t index, std::uint64_t max_bytes) const;
  // The entry opened for reading piece by piece.
  std::expected<EntryReader, std::string> open_entry(std::uint64_t index) const;
  // The inflated size the archive records for the entry.
  std::optional<std::uint64_t> size(std::uint64_t index) const;
  // Fails when the inflated sizes the entries declare add up to more than
  // `limit` bytes (or an entry's size cannot be had: that entry is named).
  std::expected<void, OpenFailure> check_declared_total(std::uint64_t limit) const;

  zip_t* handle() const { return za_.get(); }

 private:
  struct Close {
    void operator()(zip_t* z) const { zip_discard(z); }
  };
  std::shared_ptr<const std::string> bytes_;  // declared first: outlives za_
  std::unique_ptr<zip_t, Close> za_;
};

// True for folder entries ("x/" or "x\").
bool is_folder_name(std::string_view name);
// The last component of an entry's path ("a/b/stops.txt" -> "stops.txt").
std::string_view last_component(std::string_view name);

class Writer {
 public:
  static std::expected<Writer, std::string> create();
  // Copies entry `index` of `from` unchanged (compressed data as stored),
  // with its external attributes.  `from` must outlive finish().
  std::expected<void, std::string> copy_raw(const Archive& from, std::uint64_t index);
  // A new entry with default options (deflate).
  std::expected<void, std::string> add(const std::string& name, std::string content);
  // Writes the archive and gives its bytes.
  std::expected<std::string, std::string> finish() &&;

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

 private:
  Writer() = default;
  zip_source_t* buffer_ = nullptr;
  zip_t* za_ = nullptr;
};

}  // namespace pelmor_gtfs::read::zipfile
