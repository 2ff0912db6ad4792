#pragma once
// The artifact record encoding: little-endian fixed-width values, u64-counted
// texts and sequences, presence-byte optionals, u32 enumeration indices, with
// one writer over any byte sink (buffer, size counter, hash) and one reader
// whose first failure ends the decode with a fixed message.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pelmor_core::artifact {

static_assert(std::endian::native == std::endian::little, "the artifact encoding is written as host bytes");

// A refused artifact or a failed file operation; raised as ValueError.
struct ArtifactError {
  std::string message;
  friend bool operator==(const ArtifactError&, const ArtifactError&) = default;
};

template <class T>
using ArtifactResult = std::expected<T, ArtifactError>;

// A growable byte buffer sink.
struct BufferSink {
  std::vector<std::uint8_t>& out;
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
  }
};

// Counts the bytes a write would produce.
struct SizeSink {
  std::uint64_t size = 0;
  void write(const void*, std::size_t n) { size += n; }
};

// Writes values in the record encoding into a sink with write(data, n).
template <class Sink>
struct Writer {
  Sink& sink;

  template <class T>
  requires std::is_arithmetic_v<T>
  void value(T v) {
    if constexpr (std::is_same_v<T, bool>) {
      const std::uint8_t b = v ? 1 : 0;
      sink.write(&b, 1);
    } else {
      sink.write(&v, sizeof v);
    }
  }
  void u64(std::uint64_t v) { value(v); }
  void u32(std::uint32_t v) { value(v); }
  void text(std::string_view s) {
    u64(s.size());
    sink.write(s.data(), s.size());
  }
  void present(bool p) { value(std::uint8_t(p ? 1 : 0)); }
  // A sequence of fixed-width values whose memory form is the encoded form.
  template <class T>
  requires(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>) void raw_sequence(std::span<const T> values) {
    u64(values.size());
    if (!values.empty()) sink.write(values.data(), values.size_bytes());
  }
  void bool_sequence(std::span<const std::uint8_t> values) {  // elements 0 or 1
    u64(values.size());
    if (!values.empty()) sink.write(values.data(), values.size());
  }
};

// Reads values in the record encoding from a byte slice.  The first failure
// is kept and every later read yields zeros, so record readers check ok()
// once after their fields (and inside loops, to stop early).
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool ok() const { return !error_; }
  const std::optional<std::string>& error() const { return error_; }
  // Whether the first failure was a value running past the end of the input
  // ("io error: ..."), which in a checksummed payload means a damaged file.
  bool overran() const { return overran_; }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
    at_ = end_;
  }
  std::size_t remaining() const { return std::size_t(end_ - at_); }

  template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) T value() {
    T v{};
    if (remaining() < sizeof(T)) {
      overrun("io error: unexpected end of file");
      return v;
    }
    std::memcpy(&v, at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  std::uint64_t u64() { return value<std::uint64_t>(); }
  std::uint32_t u32() { return value<std::uint32_t>(); }
  std::uint16_t u16() { return value<std::uint16_t>(); }
  std::uint8_t u8() { return value<std::uint8_t>(); }
  double f64() { return value<double>(); }
  float f32() { return value<float>(); }
  bool boolean();
  // The presence byte of an optional value.
  bool present();
  // An enumeration index below `variants`.
  std::uint32_t variant(std::uint32_t variants);
  std::string text();
  std::chrono::year_month_day date();

  // A sequence of fixed-width values whose memory form is the encoded form.
  template <class T>
  requires(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>) std::vector<T> raw_sequence() {
    const std::uint64_t n = u64();
    std::vector<T> out;
    if (!ok()) return out;
    if (n > remaining() / sizeof(T)) {
      overrun("io error: unexpected end of file");
      return out;
    }
    out.resize(std::size_t(n));
    if (n != 0) std::memcpy(static_cast<void*>(out.data()), at_, std::size_t(n) * sizeof(T));
    at_ += std::size_t(n) * sizeof(T);
    return out;
  }
  // A sequence of bool bytes, each 0 or 1.
  std::vector<std::uint8_t> bool_sequence();
  // A sequence of records read by `element(reader)`, reserving at most 1 MiB
  // up front so that a corrupt count fails at the end of the input.
  template <class T, class Element>
  std::vector<T> sequence(Element&& element) {
    const std::uint64_t n = u64();
    std::vector<T> out;
    if (!ok()) return out;
    out.reserve(std::size_t(std::min<std::uint64_t>(n, std::max<std::size_t>(1, (1u << 20) / sizeof(T)))));
    for (std::uint64_t k = 0; k < n && ok(); ++k) out.push_back(element(*this));
    if (!ok()) out.clear();
    return out;
  }

 private:
  void overrun(std::string message) {
    if (!error_) overran_ = true;
    fail(std::move(message));
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::optional<std::string> error_;
  bool overran_ = false;
};

// "YYYY-MM-DD" (a signed year of at least four digits outside 0..9999).
std::string date_text(std::chrono::year_month_day date);

// The reason a byte string is not UTF-8, in the decoder's words ("invalid
// utf-8 sequence of {} bytes from index {}", "incomplete utf-8 byte sequence
// from index {}"); none when it is valid.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace pelmor_core::artifact
