#pragma once
// A 4-ary min-heap popping the smallest entry by its operator<.  MinQueue, of
// (metres as IEEE bit pattern, vertex) entries, is the queue of the walking
// and hierarchy searches: smallest metres first, then the lower vertex.  Keys
// are distinct in use, so the pop order is fully fixed.
#include <cstdint>
#include <utility>
#include <vector>

namespace pelmor_core::ch {

template <class E>
class BasicMinQueue {
 public:
  using Entry = E;

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  void clear() { heap_.clear(); }

  void push(Entry e) {
    std::size_t i = heap_.size();
    heap_.push_back(e);
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!(e < heap_[parent])) break;
      heap_[i] = heap_[parent];
      i = parent;
    }
    heap_[i] = e;
  }

  Entry pop() {
    const Entry top = heap_.front();
    const Entry last = heap_.back();
    heap_.pop_back();
    const std::size_t n = heap_.size();
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      std::size_t best = first;
      const std::size_t end = first + 4 < n ? first + 4 : n;
      for (std::size_t c = first + 1; c < end; ++c)
        if (heap_[c] < heap_[best]) best = c;
      if (!(heap_[best] < last)) break;
      heap_[i] = heap_[best];
      i = best;
    }
    heap_[i] = last;
    return top;
  }

 private:
  std::vector<Entry> heap_;
};

using MinQueue = BasicMinQueue<std::pair<std::uint64_t, std::uint32_t>>;

}  // namespace pelmor_core::ch
