#pragma once
// Worker-local slabs for the short-lived parts of a result: each thread
// bump-allocates from a mapped slab of its own per stream, and a slab goes
// back to the system as soon as every part it holds has been freed (by any
// thread) and its thread has moved on to a new slab.  Parts of one kind kept
// in a stream of their own and gathered into a final result one kind after
// another hand their memory back on the way.
#include <cstddef>
#include <new>

namespace pelmor_core::memory {

inline constexpr std::size_t kSlabStreams = 17;
// The stream of the trip-based transfer-set generation's per-trip lists.
inline constexpr std::size_t kTransferSetStream = 16;

// `bytes` bytes aligned to 16 from the calling thread's slab of `stream`
// (below kSlabStreams, else an invariant breaks); a part larger than a
// quarter of a slab comes from the C++ allocator.  Throws std::bad_alloc.
void* slab_allocate(std::size_t bytes, std::size_t stream);

// Frees a part of `bytes` bytes from slab_allocate, on any thread.
void slab_free(void* p, std::size_t bytes) noexcept;

// The standard allocator interface over the slabs of one stream.
template <class T, std::size_t Stream>
struct SlabAllocator {
  static_assert(alignof(T) <= 16 && Stream < kSlabStreams);
  using value_type = T;

  SlabAllocator() noexcept = default;
  template <class U>
  SlabAllocator(const SlabAllocator<U, Stream>&) noexcept {}
  template <class U>
  struct rebind {
    using other = SlabAllocator<U, Stream>;
  };

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(slab_allocate(n * sizeof(T), Stream));
  }
  void deallocate(T* p, std::size_t n) noexcept { slab_free(p, n * sizeof(T)); }

  template <class U>
  friend bool operator==(const SlabAllocator&, const SlabAllocator<U, Stream>&) noexcept {
    return true;
  }
};

}  // namespace pelmor_core::memory
