// Label bag rules as one table: ties, NaN grams, buckets, slack and added
// seconds, vehicle shadowing, saturation and the swap-to-front order.
#include "pelmor_core/routers/mc/bag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using pelmor_core::routers::mc::bag::Bag;
using pelmor_core::routers::mc::bag::BagProbe;
using pelmor_core::routers::mc::bag::Entry;
using pelmor_core::routers::mc::bag::TransitOutcome;

// NaN grams test that a NaN neither rejects nor is rejected on a full tie.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The largest uint32_t, used to show that arrival plus added seconds saturates.
constexpr std::uint32_t MAX = 4294967295u;

// Which Bag call a case makes; the Plain forms pass true as the first argument.
enum class Op { Insert, Label, PlainLabel, Transit, PlainTransit };

// One row of the rule table: the bag's contents before, the call and its candidate, the slack
// (read only by the label and transit calls), the expected result and the exact entry order after.
struct Case {
  std::string name;
  std::vector<Entry> before;  // seeded in order, kinds included
  Op op;
  Entry candidate;  // arrival, added, bucket, round, grams as offered
  std::uint32_t slack;
  int outcome;  // 1 admitted / 0 rejected for bools; TransitOutcome value for transits
  std::vector<Entry> after;
};

// Entry{bucket, grams, arrival, added, round, kind}
Entry E(std::uint32_t arrival, std::int64_t bucket, std::uint8_t round, double grams, std::uint32_t added = 0,
        std::uint8_t kind = 0) {
  // Arguments are ordered (arrival, bucket, round, grams) to read like the cases, then reordered
  // into the Entry fields.
  return Entry{bucket, grams, arrival, added, round, kind};
}

Bag seeded(const std::vector<Entry>& entries) {
  // Every seed goes through the non-plain label insert with slack 0, which pushes at the end, so
  // the bag keeps the listed order; a rejected seed fails the EXPECT because the list is not
  // Pareto.
  Bag bag;
  for (const Entry& e : entries) {
    EXPECT_TRUE(bag.insert_label(false, e.arrival, e.added, e.bucket, e.round, e.grams, 0)) << "seed must be Pareto";
    // insert_label takes no kind, so the kind is set afterwards on the entry just appended at the
    // back.
    bag[bag.size() - 1].kind = e.kind;
  }
  return bag;
}

bool same(const Entry& a, const Entry& b) {
  // NaN never equals itself under ==, so two NaN grams count as the same; every other field must
  // match exactly.
  const bool grams = (std::isnan(a.grams) && std::isnan(b.grams)) || a.grams == b.grams;
  return grams && a.bucket == b.bucket && a.arrival == b.arrival && a.added == b.added && a.round == b.round &&
         a.kind == b.kind;
}

const std::vector<Case>& cases() {
  // Built once on first use and shared by every call.
  static const std::vector<Case> table = {
      {"empty bag admits", {}, Op::Insert, E(1000, 3, 1, 5.0), 0, 1, {E(1000, 3, 1, 5.0)}},
      {"full tie, higher grams rejected", {E(1000, 3, 1, 5.0)}, Op::Insert, E(1000, 3, 1, 6.0), 0, 0,
       {E(1000, 3, 1, 5.0)}},
      {"full tie, equal grams rejected", {E(1000, 3, 1, 5.0)}, Op::Insert, E(1000, 3, 1, 5.0), 0, 0,
       {E(1000, 3, 1, 5.0)}},
      {"full tie, lower grams evicts", {E(1000, 3, 1, 5.0)}, Op::Insert, E(1000, 3, 1, 4.0), 0, 1,
       {E(1000, 3, 1, 4.0)}},
      {"full tie, NaN candidate never rejected", {E(1000, 3, 1, 5.0)}, Op::Insert, E(1000, 3, 1, NaN), 0, 1,
       {E(1000, 3, 1, NaN)}},
      {"full tie, NaN entry never rejects", {E(1000, 3, 1, NaN)}, Op::Insert, E(1000, 3, 1, 5.0), 0, 1,
       {E(1000, 3, 1, 5.0)}},
      {"one second later rejected", {E(1000, 3, 1, 5.0)}, Op::Insert, E(1001, 3, 1, 1.0), 0, 0,
       {E(1000, 3, 1, 5.0)}},
      {"one second earlier evicts", {E(1000, 3, 1, 5.0)}, Op::Insert, E(999, 3, 1, 9.0), 0, 1, {E(999, 3, 1, 9.0)}},
      {"earlier but larger bucket: both stay", {E(1000, 3, 1, 5.0)}, Op::Insert, E(900, 4, 1, 9.0), 0, 1,
       {E(900, 4, 1, 9.0), E(1000, 3, 1, 5.0)}},
      {"fewer rounds, later arrival: both stay", {E(1000, 3, 2, 5.0)}, Op::Insert, E(1100, 3, 1, 5.0), 0, 1,
       {E(1100, 3, 1, 5.0), E(1000, 3, 2, 5.0)}},
      {"negative buckets compare signed", {E(1000, -1, 1, 0.0)}, Op::Insert, E(1000, 0, 1, 0.0), 0, 0,
       {E(1000, -1, 1, 0.0)}},
      {"plain admission: new entry to the front, old first to the back",
       {E(100, 5, 1, 0), E(200, 4, 1, 0), E(300, 3, 1, 0)}, Op::Insert, E(50, 9, 1, 0), 0, 1,
       {E(50, 9, 1, 0), E(200, 4, 1, 0), E(300, 3, 1, 0), E(100, 5, 1, 0)}},
      {"plain rejection: rejecting entry swapped to the front", {E(100, 5, 1, 0), E(200, 4, 1, 0), E(300, 3, 1, 0)},
       Op::Insert, E(310, 3, 1, 0), 0, 0, {E(300, 3, 1, 0), E(200, 4, 1, 0), E(100, 5, 1, 0)}},
      {"plain eviction keeps survivors' order", {E(100, 9, 1, 0), E(200, 5, 1, 0), E(300, 4, 1, 0), E(400, 1, 1, 0)},
       Op::Insert, E(150, 4, 1, 0), 0, 1, {E(150, 4, 1, 0), E(400, 1, 1, 0), E(100, 9, 1, 0)}},
      {"plain flag ignores added and slack", {E(1000, 3, 1, 5.0)}, Op::PlainLabel, E(1059, 3, 1, 1.0, 500), 60, 0,
       {E(1000, 3, 1, 5.0)}},
      {"slack 60: 59 s later admitted, both stay", {E(1000, 3, 1, 5.0)}, Op::Label, E(1059, 3, 1, 1.0), 60, 1,
       {E(1000, 3, 1, 5.0), E(1059, 3, 1, 1.0)}},
      {"slack 60: 60 s later rejected", {E(1000, 3, 1, 5.0)}, Op::Label, E(1060, 3, 1, 1.0), 60, 0,
       {E(1000, 3, 1, 5.0)}},
      {"slack 60: earlier within slack keeps the near dominator", {E(1000, 3, 1, 5.0)}, Op::Label,
       E(950, 3, 1, 5.0), 60, 1, {E(1000, 3, 1, 5.0), E(950, 3, 1, 5.0)}},
      {"slack 60: full tie, lower grams evicts", {E(1000, 3, 1, 5.0)}, Op::Label, E(1000, 3, 1, 4.0), 60, 1,
       {E(1000, 3, 1, 4.0)}},
      {"slack 60: full tie, higher grams rejected", {E(1000, 3, 1, 5.0)}, Op::Label, E(1000, 3, 1, 6.0), 60, 0,
       {E(1000, 3, 1, 5.0)}},
      {"slack insert pushes at the end without reordering", {E(100, 5, 1, 0), E(200, 4, 1, 0)}, Op::Label,
       E(300, 3, 1, 0), 0, 1, {E(100, 5, 1, 0), E(200, 4, 1, 0), E(300, 3, 1, 0)}},
      {"added seconds: effective arrival later, neither dominates", {E(1000, 3, 1, 5.0, 120)}, Op::Label,
       E(1100, 3, 1, 5.0, 0), 0, 1, {E(1000, 3, 1, 5.0, 120), E(1100, 3, 1, 5.0, 0)}},
      {"added seconds: penalised later arrival loses", {E(1000, 3, 1, 5.0, 0)}, Op::Label, E(1000, 3, 1, 1.0, 1), 0,
       0, {E(1000, 3, 1, 5.0, 0)}},
      {"effective arrival saturates instead of wrapping (a wrapped sum would reject)", {E(MAX - 10, 3, 1, 5.0, 100)},
       Op::Label, E(MAX - 5, 3, 1, 5.0, 0), 0, 1, {E(MAX - 10, 3, 1, 5.0, 100), E(MAX - 5, 3, 1, 5.0, 0)}},
      {"transit: ordinary dominator rejects", {E(1000, 3, 1, 5.0)}, Op::Transit, E(1100, 3, 1, 5.0), 0,
       int(TransitOutcome::Rejected), {E(1000, 3, 1, 5.0)}},
      {"transit: vehicle then ordinary dominator rejects", {E(1000, 3, 1, 5.0, 0, 1), E(1050, 2, 1, 5.0)},
       Op::Transit, E(1100, 3, 1, 5.0), 0, int(TransitOutcome::Rejected),
       {E(1000, 3, 1, 5.0, 0, 1), E(1050, 2, 1, 5.0)}},
      {"transit: ordinary then vehicle dominator rejects", {E(1050, 2, 1, 5.0), E(1000, 3, 1, 5.0, 0, 1)},
       Op::Transit, E(1100, 3, 1, 5.0), 0, int(TransitOutcome::Rejected),
       {E(1050, 2, 1, 5.0), E(1000, 3, 1, 5.0, 0, 1)}},
      {"transit: only vehicle dominators shadow, bag unchanged", {E(1000, 3, 1, 5.0, 0, 1), E(900, 4, 1, 5.0)},
       Op::Transit, E(1100, 3, 1, 5.0), 0, int(TransitOutcome::Shadowed),
       {E(1000, 3, 1, 5.0, 0, 1), E(900, 4, 1, 5.0)}},
      {"transit: admitted at the end, evicting what it dominates", {E(900, 5, 1, 0), E(1100, 3, 1, 5.0, 0, 1)},
       Op::Transit, E(1000, 3, 1, 5.0), 0, int(TransitOutcome::Admitted), {E(900, 5, 1, 0), E(1000, 3, 1, 5.0)}},
      {"transit, plain flag: added ignored by the test, kept by eviction", {E(1000, 3, 1, 5.0)}, Op::PlainTransit,
       E(990, 3, 1, 5.0, 50), 0, int(TransitOutcome::Admitted), {E(1000, 3, 1, 5.0), E(990, 3, 1, 5.0, 50)}},
  };
  return table;
}

// Each case runs on a freshly seeded bag; bool results become 1 or 0 and transit outcomes their
// enum value, so one int field covers both.
TEST(McBag, TableOfRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Bag bag = seeded(c.before);
    const Entry& k = c.candidate;
    // Starts at -1, which matches no expected outcome, so an Op left out of the switch fails the
    // check.
    int got = -1;
    switch (c.op) {
      case Op::Insert:
        got = bag.insert(k.arrival, k.bucket, k.round, k.grams);
        break;
      case Op::Label:
        got = bag.insert_label(false, k.arrival, k.added, k.bucket, k.round, k.grams, c.slack);
        break;
      case Op::PlainLabel:
        got = bag.insert_label(true, k.arrival, k.added, k.bucket, k.round, k.grams, c.slack);
        break;
      case Op::Transit:
        got = int(bag.insert_transit(false, k.arrival, k.added, k.bucket, k.round, k.grams, c.slack));
        break;
      case Op::PlainTransit:
        got = int(bag.insert_transit(true, k.arrival, k.added, k.bucket, k.round, k.grams, c.slack));
        break;
    }
    EXPECT_EQ(got, c.outcome);
    // Sizes are checked first so the loop never indexes past either list.
    ASSERT_EQ(bag.size(), c.after.size());
    for (std::size_t i = 0; i < c.after.size(); ++i)
      EXPECT_TRUE(same(bag.entries()[i], c.after[i])) << "entry " << i << " arrival " << bag.entries()[i].arrival;
  }
}

TEST(McBag, ProbedInsertsCountWhatTheyRead) {
  Bag bag;
  // Probe fields start at 9, so the zeros after the first insert show that insert_probed writes
  // them.
  BagProbe p{9, 9, 9};
  EXPECT_TRUE(bag.insert_probed(1000, 3, 1, p, 5.0));
  EXPECT_EQ(p.examined, 0u);
  EXPECT_EQ(p.retain_examined, 0u);
  EXPECT_EQ(p.len_before, 0u);
  EXPECT_TRUE(bag.insert_probed(900, 4, 1, p, 5.0));   // bag: 900, 1000
  EXPECT_TRUE(bag.insert_probed(800, 5, 1, p, 5.0));   // bag: 800, 1000, 900
  EXPECT_FALSE(bag.insert_probed(950, 4, 1, p, 5.0));  // rejected by the third entry
  // Three entries were examined before the rejecting one was found, and the bag held three entries
  // beforehand.
  EXPECT_EQ(p.examined, 3u);
  EXPECT_EQ(p.retain_examined, 0u);
  EXPECT_EQ(p.len_before, 3u);
  EXPECT_EQ(bag.entries()[0].arrival, 900u);  // moved to the front
  EXPECT_TRUE(bag.insert_label_probed(false, 700, 0, 6, 1, 5.0, 0, p));
  EXPECT_EQ(p.examined, 3u);
  // The label form reports three entries read in its retain pass, and the examined count still
  // reads 3.
  EXPECT_EQ(p.retain_examined, 3u);
  EXPECT_EQ(bag.entries().back().arrival, 700u);  // slack form pushes at the end
}

}  // namespace
