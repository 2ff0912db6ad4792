// The McULTRA side of a network: the footpaths an emissions query relaxes
// (the stored set only for a whole-day window and bit-identical factors) and
// the factor fingerprint.
#include "pelmor_network/mcultra.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "network_fixtures.hpp"

namespace {

using namespace pelmor_test::network;
using pelmor_core::timetable::StopIdx;
using pelmor_core::transfers::Edge;
using pelmor_network::emissions_transfers;
using pelmor_network::factor_fingerprint;
using pelmor_network::mcultra_active_for;

// NaN is one of the stored factors here. An identical NaN counts as a match, as the first case
// shows.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// one_feed() with a stored set of one shortcut, computed for `window` and `factors`.
std::unique_ptr<TransportNetwork> with_set(std::pair<std::uint32_t, std::uint32_t> window,
                                           std::vector<double> factors) {
  // The stored set holds one edge, from stop 0 to stop 1, while make_network leaves the base
  // footpaths empty, so the two sets are separate objects.
  auto net = make_network(one_feed());
  const std::vector<Edge> edges = {Edge{StopIdx(0), StopIdx(1), 60, 70.0}};
  net->mcultra_transfers = *Transfers::from_edges(net->timetable().stop_count, edges);
  net->mcultra_window = window;
  net->mcultra_factors = std::move(factors);
  return net;
}

TEST(NetworkMcultra, EmissionsQueriesRelaxTheSetOnlyForAWholeDayAndTheSameFactors) {
  const std::vector<double> stored = {35.0, NaN};
  struct Case {
    const char* what;
    std::pair<std::uint32_t, std::uint32_t> window;
    std::vector<double> asked;
    bool shortcuts;
  };
  // The window must start at 0 and end at 4294967294 or later. A second short, or a start at 1,
  // turns the set off. The factors must also match bit for bit and in length.
  const std::vector<Case> cases = {
      {"whole day, same factors", {0, 4294967294u}, stored, true},
      {"ending at the clock's end", {0, 4294967295u}, stored, true},
      {"ending a second earlier", {0, 4294967293u}, stored, false},
      {"starting at 1", {1, 4294967294u}, stored, false},
      {"one factor off in its last bit", {0, 4294967294u}, {std::nextafter(35.0, 0.0), NaN}, false},
      {"NaN against a value", {0, 4294967294u}, {35.0, 35.0}, false},
      {"another length", {0, 4294967294u}, {35.0}, false},
  };
  for (const Case& c : cases) {
    const auto net = with_set(c.window, stored);
    EXPECT_EQ(mcultra_active_for(*net, c.asked), c.shortcuts) << c.what;
    // emissions_transfers returns a reference, so comparing addresses tells which set a query
    // would relax.
    EXPECT_EQ(&emissions_transfers(*net, c.asked), c.shortcuts ? &*net->mcultra_transfers : &net->transfers) << c.what;
  }
  // -0.0 is not 0.0, and nothing stored answers the base footpaths.
  EXPECT_FALSE(mcultra_active_for(*with_set({0, 4294967294u}, {0.0, NaN}), std::vector<double>{-0.0, NaN}));
  // A network with no stored set answers the base footpaths.
  auto net = make_network(one_feed());
  EXPECT_EQ(&emissions_transfers(*net, stored), &net->transfers);
}

TEST(NetworkMcultra, FactorFingerprintFoldsWholeWordsThenTheCount) {
  // These are the 64-bit FNV offset basis and prime. Each factor's bit pattern is folded as one
  // whole word by xor and then multiply, and the count is folded last in the same way.
  constexpr std::uint64_t basis = 14695981039346656037ull, prime = 1099511628211ull;
  // With no factors, only the count 0 is folded: basis xor 0, times the prime.
  EXPECT_EQ(factor_fingerprint({}), basis * prime);
  const double one = 1.0;  // bit pattern 0x3ff0000000000000
  EXPECT_EQ(factor_fingerprint(std::vector<double>{one}), (((basis ^ 0x3ff0000000000000ull) * prime) ^ 1u) * prime);
  // Folding depends on order, so swapped factors give different fingerprints.
  EXPECT_NE(factor_fingerprint(std::vector<double>{1.0, 2.0}), factor_fingerprint(std::vector<double>{2.0, 1.0}));
}

}  // namespace
