// The real feeds shipped beside the project import with plausible counts.
#include <gtest/gtest.h>

#include <filesystem>

#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/read.hpp"
#include "read_fixtures.hpp"
#include "test_data.hpp"

namespace fs = std::filesystem;
using namespace pelmor_gtfs;

namespace {

struct RealFeed {
  // The expected number of stops, routes and distinct trip ids after import.
  const char* file;
  std::size_t stops, routes, source_trips;
};

std::size_t distinct_trip_ids(const model::Feed& feed) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < feed.trips.size(); ++i)
    if (i == 0 || feed.trips[i].trip_id != feed.trips[i - 1].trip_id) ++n;
  return n;
}

}  // namespace

TEST(RealFeeds, ImportWithPlausibleCounts) {
  std::string absent;
  for (const RealFeed& r : {RealFeed{"fortaleza.zip", 209, 14, 2292}, RealFeed{"mta-subway.zip", 1488, 29, 20621},
                            RealFeed{"sao-paulo.zip", 654, 19, 36}}) {
    // Labels any failure with the archive it came from.
    SCOPED_TRACE(r.file);
    const auto path = pelmor_test_data::feed(r.file);
    if (!path) {
      // Missing archives are gathered, joined by "; ", so the ones present are still checked
      // before the test is skipped.
      absent += (absent.empty() ? "" : "; ") + pelmor_test_data::absent(r.file);
      continue;
    }
    const std::vector<std::string> paths{path->string()};
    const auto feed = model::Feed::from_paths(paths);
    ASSERT_TRUE(feed.has_value()) << error_chain(feed.error());
    EXPECT_EQ(feed->stops.size(), r.stops);
    EXPECT_EQ(feed->routes.size(), r.routes);
    // Distinct ids rather than trips are compared, because frequency expansion can yield several
    // trips with one id.
    EXPECT_EQ(distinct_trip_ids(*feed), r.source_trips);
    EXPECT_TRUE(feed->skipped_files.empty());
    EXPECT_TRUE(feed->dropped_rows.empty());
    EXPECT_TRUE(feed->skipped_frequencies.empty());
    EXPECT_EQ(feed->feed_count, 1);
    for (std::size_t t = 0; t < feed->trips.size(); ++t)
      EXPECT_GE(feed->trips.stop_time_count(t), 2u) << feed->trips[t].trip_id;
  }
  // Skips only after the loop, so a failed check on a present feed is still reported.
  if (!absent.empty()) GTEST_SKIP() << absent;
}

TEST(RealFeeds, SaoPauloFrequencyRowsAreReadApartAndExpanded) {
  const auto found = pelmor_test_data::feed("sao-paulo.zip");
  if (!found) GTEST_SKIP() << pelmor_test_data::absent("sao-paulo.zip");
  const fs::path& path = *found;
  const auto parsed = pelmor_gtfs::testing::read_source(path.string()).parsed;
  ASSERT_TRUE(parsed.has_value()) << error_chain(parsed.error());
  // The frequency rows are kept apart from the 36 trips at the source level.
  EXPECT_EQ(parsed->frequencies.size(), 704u);
  EXPECT_EQ(parsed->feed.trips.size(), 36u);
  // Every template trip is replaced by runs: more trips than templates.
  const std::vector<std::string> paths{path.string()};
  const auto feed = model::Feed::from_paths(paths);
  ASSERT_TRUE(feed.has_value());
  // Expansion by from_paths must yield more trips than the 704 frequency rows.
  EXPECT_GT(feed->trips.size(), 704u);
}
