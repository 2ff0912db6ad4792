// The result cache: blocks mapped from the kernel (the large ones in huge
// pages), kept up to the cache's limit, the oldest dropped first when the
// limit is passed.
#include "pelmor_core/memory/result_cache.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "pelmor_core/memory/budget.hpp"

namespace pelmor_core::memory {

namespace {

constexpr std::size_t kPage = std::size_t(4) << 10;
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// From here on rounding up to whole huge pages wastes less than a third.
constexpr std::size_t kHugeFrom = 2 * kHugePage;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

std::size_t capacity_of(std::size_t bytes) {
  return bytes >= kHugeFrom ? round_up(bytes, kHugePage) : round_up(bytes, kPage);
}

// `bytes` (from capacity_of) of fresh zero pages; from kHugeFrom on aligned to
// a huge page and marked for huge pages, so that first touch faults once per
// 2 MiB.
void* map_block(std::size_t bytes) {
  if (bytes < kHugeFrom) {
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
  }
  const std::size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t tail = start + span - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* data = reinterpret_cast<void*>(aligned);
  madvise(data, bytes, MADV_HUGEPAGE);  // advice only: without it the block still works
  return data;
}

void free_block(const Block& block, std::size_t min_bytes) noexcept {
  if (block.capacity >= min_bytes)
    munmap(block.data, block.capacity);
  else
    std::free(block.data);
}

}  // namespace

ResultCache::~ResultCache() { release_all(); }

std::size_t ResultCache::limit_locked() const { return std::min(largest_request_, cap_); }

Block ResultCache::acquire(std::size_t bytes) {
  if (bytes < min_bytes_) {
    void* data = std::malloc(bytes == 0 ? 1 : bytes);
    if (!data) throw std::bad_alloc();
    return {data, bytes};
  }
  const std::size_t capacity = capacity_of(bytes);
  {
    std::lock_guard lock(mutex_);
    largest_request_ = std::max(largest_request_, capacity);
    // The smallest kept block that fits, if it spares at most an eighth.
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->block.capacity >= capacity && it->block.capacity - capacity <= capacity / 8 &&
          (best == kept_.end() || it->block.capacity < best->block.capacity))
        best = it;
    if (best != kept_.end()) {
      const Block block = best->block;
      kept_.erase(best);
      held_ -= block.capacity;
      return block;
    }
  }
  void* data = map_block(capacity);
  if (!data) {
    release_all();
    data = map_block(capacity);
    if (!data) throw std::bad_alloc();
  }
  return {data, capacity};
}

void ResultCache::give_back(Block block) noexcept {
  if (!block.data) return;
  if (block.capacity < min_bytes_) {
    free_block(block, min_bytes_);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const std::size_t limit = limit_locked();
    if (block.capacity <= limit) {
      try {
        kept_.push_back(Kept{block, ++returns_});
      } catch (...) {
        free_block(block, min_bytes_);
        return;
      }
      held_ += block.capacity;
      // The oldest go first: the block given back last is the likeliest to
      // serve the next, repeated, call.
      while (held_ > limit) {
        const auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
          return a.given_back < b.given_back;
        });
        held_ -= oldest->block.capacity;
        free_block(oldest->block, min_bytes_);
        kept_.erase(oldest);
      }
      return;
    }
  }
  free_block(block, min_bytes_);
}

void ResultCache::release_all() noexcept {
  std::vector<Kept> kept;
  {
    std::lock_guard lock(mutex_);
    kept.swap(kept_);
    held_ = 0;
  }
  for (const Kept& k : kept) free_block(k.block, min_bytes_);
}

std::size_t ResultCache::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ResultCache::limit_bytes() const {
  std::lock_guard lock(mutex_);
  return limit_locked();
}

ResultCache& result_cache() {
  // Never destroyed: arrays may give their blocks back while the process exits.
  static ResultCache* cache = new ResultCache(std::size_t(1) << 20, static_cast<std::size_t>(physical_memory() / 8));
  return *cache;
}

void release_result_cache() noexcept { result_cache().release_all(); }

}  // namespace pelmor_core::memory
