#pragma once
// Settling an equal arrival between a stored label and a challenger by their
// canonical path keys, with token scratch kept for reuse.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelmor_core/routers/path_key.hpp"

namespace pelmor_core::routers::common {

using path_key::PathToken;

class TieBreak {
 public:
  // Room for chains of up to `tokens` steps without allocating.
  void reserve(std::size_t tokens) {
    challenger_.reserve(tokens);
    incumbent_.reserve(tokens);
  }

  // Whether the challenger, whose chain is `step` followed by what
  // `challenger_chain(tokens)` appends, replaces the incumbent, whose chain
  // `incumbent_chain(tokens)` appends.  Each callable returns the departure
  // of its chain's access step.
  template <class ChallengerChain, class IncumbentChain>
  bool challenger_wins(PathToken step, ChallengerChain&& challenger_chain, IncumbentChain&& incumbent_chain) {
    challenger_.clear();
    challenger_.push_back(step);
    const std::uint32_t kc = challenger_chain(challenger_);
    incumbent_.clear();
    const std::uint32_t ki = incumbent_chain(incumbent_);
    return path_key::challenger_wins(kc, challenger_, ki, incumbent_);
  }

  std::size_t capacity_bytes() const { return (challenger_.capacity() + incumbent_.capacity()) * sizeof(PathToken); }

 private:
  std::vector<PathToken> challenger_;
  std::vector<PathToken> incumbent_;
};

}  // namespace pelmor_core::routers::common
