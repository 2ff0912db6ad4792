#pragma once
// The process-wide cache of large result blocks: memory a finished result gave
// back, kept (up to a bounded total) for the next result of a similar size so
// that it is not faulted in afresh.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pelmor_core::memory {

// A block of raw memory: `capacity` bytes at `data` (nullptr when empty).
struct Block {
  void* data = nullptr;
  std::size_t capacity = 0;
};

// Blocks of at least `min_bytes` are mapped from the kernel (from 4 MiB on in
// whole huge pages) and are kept when given back while the total kept stays within the limit: the
// largest size asked for so far, at most `cap` bytes.  Smaller blocks come
// from and go back to the C allocator.  Safe to use from several threads.
class ResultCache {
 public:
  ResultCache(std::size_t min_bytes, std::size_t cap) : min_bytes_(min_bytes), cap_(cap) {}
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;
  ~ResultCache();

  // A block of at least `bytes` bytes, uninitialised (a kept block holds
  // whatever its last user wrote).  When memory runs out every kept block is
  // released and the allocation tried once more; throws std::bad_alloc when
  // that fails too.
  Block acquire(std::size_t bytes);

  // Takes back a block from acquire: kept, or returned to the system.
  void give_back(Block block) noexcept;

  // Returns every kept block to the system.
  void release_all() noexcept;

  // Bytes kept now, and the most they may reach now.
  std::size_t held_bytes() const;
  std::size_t limit_bytes() const;

 private:
  std::size_t limit_locked() const;

  const std::size_t min_bytes_;
  const std::size_t cap_;
  mutable std::mutex mutex_;
  struct Kept {
    Block block;
    std::uint64_t given_back = 0;  // the order in which blocks came back
  };
  std::vector<Kept> kept_;
  std::uint64_t returns_ = 0;
  std::size_t held_ = 0;
  std::size_t largest_request_ = 0;
};

// The cache behind every engine result: blocks of 1 MiB and more are kept up
// to the largest result asked for so far, and never more than an eighth of
// physical memory.
ResultCache& result_cache();

// Returns every block the engine's result cache keeps to the system.
void release_result_cache() noexcept;

}  // namespace pelmor_core::memory
