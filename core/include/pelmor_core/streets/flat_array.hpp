#pragma once
// A read-only flat array that either owns its elements or views them in
// place (for example inside a memory-mapped file); both forms read alike.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace pelmor_core::streets {

template <class T>
class FlatArray {
 public:
  FlatArray() = default;
  static FlatArray owned(std::vector<T> values) {
    FlatArray a;
    a.owned_ = std::move(values);
    a.owned_.shrink_to_fit();  // arrays grown while building keep no spare capacity
    a.view_ = a.owned_;
    return a;
  }
  static FlatArray viewed(std::span<const T> values) {
    FlatArray a;
    a.view_ = values;
    return a;
  }

  // Moving keeps the owned buffer, so the view stays valid; copies are explicit.
  FlatArray(FlatArray&& other) noexcept
      : owned_(std::move(other.owned_)), view_(std::exchange(other.view_, std::span<const T>{})) {}
  FlatArray& operator=(FlatArray&& other) noexcept {
    owned_ = std::move(other.owned_);
    view_ = std::exchange(other.view_, std::span<const T>{});
    return *this;
  }
  FlatArray(const FlatArray&) = delete;
  FlatArray& operator=(const FlatArray&) = delete;

  std::span<const T> span() const { return view_; }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  const T& operator[](std::size_t i) const { return view_[i]; }
  const T* data() const { return view_.data(); }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }
  std::vector<T> to_vector() const { return std::vector<T>(view_.begin(), view_.end()); }

 private:
  std::vector<T> owned_;
  std::span<const T> view_;
};

}  // namespace pelmor_core::streets
