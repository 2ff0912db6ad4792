// Worker-local slabs: mapped, bump-allocated, reference-counted blocks.
#include "pelmor_core/memory/slab.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "pelmor_core/invariant.hpp"

namespace pelmor_core::memory {

namespace {

constexpr std::size_t kSlabBytes = std::size_t{128} << 10;  // aligned to its size
constexpr std::size_t kLargest = kSlabBytes / 4;
constexpr std::size_t kHeader = 64;

// At the start of every slab: the parts it holds, plus one while its thread
// still allocates from it.
struct Header {
  std::atomic<std::size_t> refs;
};

Header* header_of(void* p) {
  return reinterpret_cast<Header*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlabBytes - 1));
}

void unref(Header* h) noexcept {
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~Header();
    munmap(h, kSlabBytes);
  }
}

// A fresh slab aligned to its size, its thread's reference taken.
Header* map_slab() {
  void* raw = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (const std::uintptr_t end = aligned + kSlabBytes; end < start + 2 * kSlabBytes)
    munmap(reinterpret_cast<void*>(end), start + 2 * kSlabBytes - end);
#ifdef MADV_POPULATE_WRITE
  // A slab is filled soon: its pages are faulted in one call, not one by one.
  madvise(reinterpret_cast<void*>(aligned), kSlabBytes, MADV_POPULATE_WRITE);
#endif
  return new (reinterpret_cast<void*>(aligned)) Header{1};
}

// The calling thread's slab of one stream and how much of it is used.
struct Current {
  Header* slab = nullptr;
  std::size_t used = 0;
  ~Current() {
    if (slab) unref(slab);
  }
};
thread_local Current current[kSlabStreams];

}  // namespace

void* slab_allocate(std::size_t bytes, std::size_t stream) {
  check_invariant(stream < kSlabStreams, "slab stream out of range");
  Current& current = ::pelmor_core::memory::current[stream];
  if (bytes > kLargest) return ::operator new(bytes, std::align_val_t{16});
  bytes = (bytes + 15) / 16 * 16;
  if (!current.slab || current.used + bytes > kSlabBytes) {
    Header* fresh = map_slab();
    if (current.slab) unref(current.slab);
    current.slab = fresh;
    current.used = kHeader;
  }
  current.slab->refs.fetch_add(1, std::memory_order_relaxed);
  void* p = reinterpret_cast<std::byte*>(current.slab) + current.used;
  current.used += bytes;
  return p;
}

void slab_free(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes > kLargest) {
    ::operator delete(p, std::align_val_t{16});
    return;
  }
  unref(header_of(p));
}

}  // namespace pelmor_core::memory
