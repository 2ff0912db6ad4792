// Admission and eviction rules of the per-stop label bags.
#include "pelmor_core/routers/mc/bag.hpp"

namespace pelmor_core::routers::mc::bag {

using namespace rules;

// Slack admission: the candidate is refused when any held entry rejects it under the slack;
// otherwise every entry it evicts under that slack is removed and the candidate is appended. With
// Probed set, the probe records the bag size and how many entries were scanned.
template <bool Probed>
bool Bag::slack_insert(std::uint32_t arrival, std::uint32_t added, std::int64_t bucket, std::uint8_t round,
                       double grams, std::uint32_t slack, BagProbe* probe) {
  const Candidate c{arrival, added, bucket, round, grams};
  const std::size_t n = set_.size();
  if constexpr (Probed) {
    probe->len_before = static_cast<std::uint32_t>(n);
    probe->retain_examined = 0;
  }
  // find_rejecting gives the index of the first rejecting entry, so r + 1 entries were examined
  // before the refusal; npos means no entry rejects.
  const std::size_t r = set_.find_rejecting([&](const Entry& e) { return rejects(e, c, slack); });
  if (r != ParetoSet<Entry>::npos) {
    if constexpr (Probed) probe->examined = static_cast<std::uint32_t>(r + 1);
    return false;
  }
  if constexpr (Probed) {
    probe->examined = static_cast<std::uint32_t>(n);
    probe->retain_examined = static_cast<std::uint32_t>(n);
  }
  // Eviction runs only once admission is settled, so a refused candidate never removes anything
  // from the bag.
  set_.evict([&](const Entry& e) { return slack_evicts(c, e, slack); });
  set_.push_back(entry_of(c));
  return true;
}

// Probed insert that always takes the plain rule, so no added value or slack is involved.
bool Bag::insert_probed(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, BagProbe& probe,
                        double grams) {
  return plain_insert<true>(arrival, bucket, round, grams, &probe);
}

// plain selects plain_insert, which takes neither added nor slack; otherwise the slack rule above
// applies.
bool Bag::insert_label(bool plain, std::uint32_t arrival, std::uint32_t added, std::int64_t bucket,
                       std::uint8_t round, double grams, std::uint32_t slack) {
  if (plain) return plain_insert<false>(arrival, bucket, round, grams, nullptr);
  return slack_insert<false>(arrival, added, bucket, round, grams, slack, nullptr);
}

bool Bag::insert_label_probed(bool plain, std::uint32_t arrival, std::uint32_t added, std::int64_t bucket,
                              std::uint8_t round, double grams, std::uint32_t slack, BagProbe& probe) {
  if (plain) return plain_insert<true>(arrival, bucket, round, grams, &probe);
  return slack_insert<true>(arrival, added, bucket, round, grams, slack, &probe);
}

TransitOutcome Bag::insert_transit(bool plain, std::uint32_t arrival, std::uint32_t added, std::int64_t bucket,
                                   std::uint8_t round, double grams, std::uint32_t slack) {
  // The rejection test zeroes added and slack in plain mode, but the candidate stored below keeps
  // the caller's added value.
  const Candidate tested{arrival, plain ? 0u : added, bucket, round, grams};
  const std::uint32_t s = plain ? 0 : slack;
  bool shadowed = false;
  for (const Entry& e : set_.entries()) {
    // A rejecting entry of kind 0 refuses the candidate at once; rejections only by entries of
    // other kinds leave it shadowed.
    if (!rejects(e, tested, s)) continue;
    if (e.kind == 0) return TransitOutcome::Rejected;
    shadowed = true;
  }
  // A shadowed candidate is neither stored nor allowed to evict anything.
  if (shadowed) return TransitOutcome::Shadowed;
  const Candidate c{arrival, added, bucket, round, grams};
  // Eviction and the stored entry use the caller's added and slack as given, whatever plain is.
  set_.evict([&](const Entry& e) { return slack_evicts(c, e, slack); });
  set_.push_back(entry_of(c));
  return TransitOutcome::Admitted;
}

}  // namespace pelmor_core::routers::mc::bag
