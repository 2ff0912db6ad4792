#include "zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pelmor_gtfs/limits.hpp"

namespace pelmor_gtfs::read::zipfile {
namespace {

std::string error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string out = zip_error_strerror(&e);
  zip_error_fini(&e);
  return out;
}

std::string error_text(zip_t* za) {
  const char* s = zip_strerror(za);
  return s ? std::string(s) : std::string("unknown archive error");
}

}  // namespace

bool is_folder_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string_view last_component(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::expected<Archive, std::string> Archive::open_fd(int fd) {
  int err = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!za) {
    ::close(fd);  // zip_fdopen leaves the handle open when it fails
    return std::unexpected(error_text(err));
  }
  Archive a;
  a.za_.reset(za);
  return a;
}

std::expected<Archive, std::string> Archive::open_bytes(std::shared_ptr<const std::string> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  if (!src) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  Archive a;
  a.za_.reset(za);
  a.bytes_ = std::move(bytes);
  return a;
}

std::expected<std::uint64_t, std::string> Archive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(za_.get(), 0);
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
  return a->second >> 16;
}

bool Archive::is_symlink(std::uint64_t index) const {
  auto mode = unix_mode(index);
  return mode && S_ISLNK(*mode);
}

std::expected<std::string, std::string> Archive::read(std::uint64_t index, std::uint64_t max_bytes) const {
  const auto declared = size(index);
  const auto too_large = [&](std::uint64_t bytes) {
    return std::unexpected(fmt::format("the entry {} {} bytes, more than the {} bytes a table may hold in memory",
                                       declared ? "declares" : "inflates to over", bytes, max_bytes));
  };
  if (declared && *declared > max_bytes) return too_large(*declared);
  auto entry = open_entry(index);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::string out;
  // The declared size is an upper bound (the entry cannot inflate beyond
  // it), not a promise: reserve no more than a moderate amount on its word.
  if (declared) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, kMaxBufferReserveBytes)));
  std::vector<char> chunk(1 << 16);
  for (;;) {
    auto got = entry->read(chunk.data(), chunk.size());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    if (out.size() + *got > max_bytes) return too_large(max_bytes);
    out.append(chunk.data(), *got);
  }
  return out;
}

EntryReader::~EntryReader() {
  if (file_) zip_fclose(file_);
}

std::expected<std::size_t, std::string> EntryReader::read(char* dst, std::size_t capacity) {
  // Ask for at most one byte beyond the declared size: enough to tell that
  // the entry inflates beyond it, without inflating more.
  if (declared_ && *declared_ - given_ < capacity) capacity = static_cast<std::size_t>(*declared_ - given_) + 1;
  const zip_int64_t got = zip_fread(file_, dst, capacity);
  if (got < 0) return std::unexpected(std::string(zip_file_strerror(file_)));
  given_ += static_cast<std::uint64_t>(got);
  if (declared_ && given_ > *declared_)
    return std::unexpected(fmt::format("the entry inflates beyond its declared size of {} bytes", *declared_));
  return static_cast<std::size_t>(got);
}

std::expected<EntryReader, std::string> Archive::open_entry(std::uint64_t index) const {
  const auto declared = size(index);
  zip_file_t* f = zip_fopen_index(za_.get(), index, 0);
  if (!f) return std::unexpected(error_text(za_.get()));
  return EntryReader(f, declared);
}

std::expected<void, std::string> Archive::check_declared_total(std::uint64_t limit) const {
  auto count = entry_count();
  if (!count) return std::unexpected(count.error());
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za_.get(), i, 0, &st) != 0) return std::unexpected(error_text(za_.get()));
    if (!(st.valid & ZIP_STAT_SIZE)) return std::unexpected(fmt::format("entry {} declares no inflated size", i));
    // total <= limit here, so limit - total does not wrap.
    if (st.size > limit - total)
      return std::unexpected(
          fmt::format("the entries declare more than {} inflated bytes in all (the limit for one archive)", limit));
    total += st.size;
  }
  return {};
}

std::optional<std::uint64_t> Archive::size(std::uint64_t index) const {
  zip_stat_t st;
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
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!za) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(buffer);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  zip_source_keep(buffer);  // the bytes are read back after the archive is closed
  Writer w;
  w.buffer_ = buffer;
  w.za_ = za;
  return w;
}

Writer::Writer(Writer&& o) noexcept : buffer_(std::exchange(o.buffer_, nullptr)), za_(std::exchange(o.za_, nullptr)) {}
Writer& Writer::operator=(Writer&& o) noexcept {
  if (this != &o) {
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
  zip_source_t* src = zip_source_zip_file(za_, from.handle(), index, ZIP_FL_COMPRESSED, 0, -1, nullptr);
#else  // libzip before 1.10 (Debian 12) has only the older name
  zip_source_t* src = zip_source_zip(za_, from.handle(), index, ZIP_FL_COMPRESSED, 0, -1);
#endif
  if (!src) return std::unexpected(error_text(za_));
  const zip_int64_t at = zip_file_add(za_, name->c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (at < 0) {
    zip_source_free(src);
    return std::unexpected(error_text(za_));
  }
  if (auto attr = from.external_attributes(index)) {
    if (zip_file_set_external_attributes(za_, static_cast<zip_uint64_t>(at), 0, attr->first, attr->second) != 0)
      return std::unexpected(error_text(za_));
  }
  return {};
}

std::expected<void, std::string> Writer::add(const std::string& name, std::string content) {
  // libzip frees the buffer it was given; hand it a malloc'ed copy.
  void* data = nullptr;
  if (!content.empty()) {
    data = std::malloc(content.size());
    if (!data) return std::unexpected(std::string("out of memory"));
    std::memcpy(data, content.data(), content.size());
  }
  zip_source_t* src = zip_source_buffer(za_, data, content.size(), 1);
  if (!src) {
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
  if (zip_close(za_) != 0) return std::unexpected(error_text(za_));  // za_ is discarded by the destructor
  za_ = nullptr;
  if (zip_source_open(buffer_) != 0) return std::unexpected(std::string("cannot reopen the written archive"));
  std::string out;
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
  zip_source_close(buffer_);
  return out;
}

}  // namespace pelmor_gtfs::read::zipfile
