#pragma once
// Strong index types (dense unsigned 32-bit positions into flat arrays) and
// the vector that only they index.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

namespace pelmor_core {

template <class Tag>
struct Idx {
  std::uint32_t value = 0;

  constexpr Idx() = default;
  constexpr explicit Idx(std::uint32_t v) : value(v) {}
  friend constexpr auto operator<=>(Idx, Idx) = default;
  friend constexpr bool operator==(Idx, Idx) = default;
};

// The indices [0, n) as index values, ascending.
template <class I>
constexpr auto index_range(std::uint32_t n) {
  return std::views::iota(std::uint32_t{0}, n) | std::views::transform([](std::uint32_t v) { return I(v); });
}

// A std::vector whose elements are addressed by the index type I only.  The
// layout is the plain vector's: data() is the flat array.
template <class I, class T>
class IdxVector {
 public:
  using index_type = I;
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  IdxVector() = default;
  explicit IdxVector(std::size_t n) : v_(n) {}
  IdxVector(std::size_t n, const T& value) : v_(n, value) {}
  IdxVector(std::initializer_list<T> values) : v_(values) {}
  explicit IdxVector(std::vector<T> values) : v_(std::move(values)) {}

  decltype(auto) operator[](I i) { return v_[i.value]; }
  decltype(auto) operator[](I i) const { return v_[i.value]; }

  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  // The index one past the last element: the index the next push_back gets.
  I end_index() const { return I(static_cast<std::uint32_t>(v_.size())); }
  auto indices() const { return index_range<I>(static_cast<std::uint32_t>(v_.size())); }
  // Whether `i` addresses an element.
  bool contains(I i) const { return i.value < v_.size(); }

  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  std::span<T> span() { return v_; }
  std::span<const T> span() const { return v_; }
  const std::vector<T>& vector() const { return v_; }

  void push_back(const T& value) { v_.push_back(value); }
  void push_back(T&& value) { v_.push_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return v_.emplace_back(std::forward<Args>(args)...);
  }
  void resize(std::size_t n) { v_.resize(n); }
  void resize(std::size_t n, const T& value) { v_.resize(n, value); }
  void assign(std::size_t n, const T& value) { v_.assign(n, value); }
  void reserve(std::size_t n) { v_.reserve(n); }
  void clear() { v_.clear(); }
  std::size_t capacity() const { return v_.capacity(); }

  friend bool operator==(const IdxVector&, const IdxVector&) = default;

 private:
  std::vector<T> v_;
};

// A view of a flat array whose elements are addressed by the index type I
// (for example one row of a round-major table).
template <class I, class T>
class IdxSpan {
 public:
  constexpr IdxSpan() = default;
  constexpr explicit IdxSpan(T* data) : data_(data) {}
  constexpr T& operator[](I i) const { return data_[i.value]; }
  constexpr T* data() const { return data_; }

 private:
  T* data_ = nullptr;
};

}  // namespace pelmor_core

template <class Tag>
struct std::hash<pelmor_core::Idx<Tag>> {
  std::size_t operator()(pelmor_core::Idx<Tag> i) const noexcept { return std::hash<std::uint32_t>{}(i.value); }
};
