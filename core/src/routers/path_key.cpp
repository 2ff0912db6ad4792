// The tie rule between canonical path keys.
#include "pelmor_core/routers/path_key.hpp"

#include <algorithm>

namespace pelmor_core::routers::path_key {

// A larger key wins outright. On equal keys, a wins only if its tokens sort strictly before b's,
// so identical paths return false. Example: keys 5 and 3 give true; equal keys with tokens [1,2]
// against [1,3] give true.
bool challenger_wins(std::uint32_t key_a, std::span<const PathToken> tokens_a, std::uint32_t key_b,
                     std::span<const PathToken> tokens_b) {
  if (key_a != key_b) return key_a > key_b;
  return std::lexicographical_compare(tokens_a.begin(), tokens_a.end(), tokens_b.begin(), tokens_b.end());
}

}  // namespace pelmor_core::routers::path_key
