#pragma once
// An owning buffer of uninitialised elements taken from the result cache, the
// storage of every large engine result: each worker writes its own cells, so
// nothing is filled twice.
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "pelmor_core/memory/result_cache.hpp"

namespace pelmor_core::memory {

template <class T>
class ResultBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  ResultBuffer() = default;

  // `count` elements of unspecified value: every one must be written before
  // it is read.
  static ResultBuffer uninitialised(std::size_t count) {
    ResultBuffer out;
    if (count == 0) return out;
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    out.block_ = result_cache().acquire(count * sizeof(T));
    out.size_ = count;
    return out;
  }

  ResultBuffer(ResultBuffer&& other) noexcept
      : block_(std::exchange(other.block_, {})), size_(std::exchange(other.size_, 0)) {}
  ResultBuffer& operator=(ResultBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, {});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ResultBuffer(const ResultBuffer&) = delete;
  ResultBuffer& operator=(const ResultBuffer&) = delete;
  ~ResultBuffer() { reset(); }

  T* data() noexcept { return static_cast<T*>(block_.data); }
  const T* data() const noexcept { return static_cast<const T*>(block_.data); }
  std::size_t size() const noexcept { return size_; }
  std::span<T> span() noexcept { return {data(), size_}; }
  std::span<const T> span() const noexcept { return {data(), size_}; }

  // Gives the storage back to the cache; the buffer is then empty.
  void reset() noexcept {
    if (block_.data) result_cache().give_back(std::exchange(block_, {}));
    size_ = 0;
  }

 private:
  Block block_;
  std::size_t size_ = 0;
};

}  // namespace pelmor_core::memory
