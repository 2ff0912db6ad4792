#pragma once
// Strong index types: dense unsigned 32-bit positions into flat arrays.
#include <compare>
#include <cstdint>
#include <functional>

namespace pelmor_core {

template <class Tag>
struct Idx {
  std::uint32_t value = 0;

  constexpr Idx() = default;
  constexpr explicit Idx(std::uint32_t v) : value(v) {}
  constexpr std::uint32_t get() const { return value; }
  constexpr explicit operator std::uint32_t() const { return value; }
  friend constexpr auto operator<=>(Idx, Idx) = default;
  friend constexpr bool operator==(Idx, Idx) = default;
};

}  // namespace pelmor_core

template <class Tag>
struct std::hash<pelmor_core::Idx<Tag>> {
  std::size_t operator()(pelmor_core::Idx<Tag> i) const noexcept { return std::hash<std::uint32_t>{}(i.value); }
};
