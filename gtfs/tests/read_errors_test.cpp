/*
 * Checks the texts produced by the feed reader's errors. message() gives the top line and causes()
 * the underlying texts. error_chain joins the message to its causes, skipping causes that are
 * empty or already part of the text. debug() prints the variant name and its fields.
 */
#include <gtest/gtest.h>

#include "pelmor_core/timetable.hpp"
#include "pelmor_gtfs/error.hpp"

using pelmor_gtfs::Error;
using pelmor_gtfs::error_chain;
using pelmor_gtfs::read_problem;
using pelmor_gtfs::read::ParserError;

TEST(FeedErrors, MissingFileReadsAsRequiredFileAndAddsNoCause) {
  // A missing file carries no cause, so its chain is the message alone.
  const auto e = Error::feed_read("feeds/x.zip", ParserError::missing_file("stops.txt"));
  EXPECT_EQ(e.message(), "could not read GTFS feed 'feeds/x.zip': required file stops.txt is missing");
  EXPECT_EQ(error_chain(e), e.message());
  EXPECT_TRUE(e.causes().empty());
  EXPECT_EQ(read_problem(ParserError::missing_file("trips.txt")), "required file trips.txt is missing");
}

TEST(FeedErrors, CsvErrorChainShowsParserTextOnceThenReaderText) {
  const std::string reader_text = "CSV deserialize error: record 3 (line: 4, byte: 80): field 1: invalid time 'x'";
  // The reader text is kept as the cause, and the parser message names the file and line.
  const auto parser = ParserError::csv("stop_times.txt", 4, reader_text);
  const auto e = Error::feed_read("f.zip", parser);
  const std::string chain = error_chain(e);
  EXPECT_EQ(chain, "could not read GTFS feed 'f.zip': " + parser.message() + ": " + reader_text);
  // The first and last positions of the parser message match, which proves it appears exactly
  // once.
  EXPECT_EQ(chain.find(parser.message()), chain.rfind(parser.message()));
  // Without a path, the feed prefix has no quoted name.
  EXPECT_EQ(error_chain(Error::gtfs(parser)), "could not read GTFS feed: " + parser.message() + ": " + reader_text);
}

TEST(FeedErrors, NotFileNorDirectoryText) {
  const auto e = Error::feed_read("nope", ParserError::not_file_nor_directory("nope"));
  EXPECT_EQ(error_chain(e), "could not read GTFS feed 'nope': Could not read GTFS: nope is neither a file nor a directory");
}

TEST(FeedErrors, EmptyOrRepeatedCausesAddNothing) {
  // An empty cause adds nothing, not even a separator.
  EXPECT_EQ(error_chain(ParserError::io("agency.txt", "")), ParserError::io("agency.txt", "").message());
  // A cause already contained in the text is skipped.
  const auto p = ParserError::archive("a.zip", "a.zip");
  EXPECT_EQ(error_chain(p), p.message());
}

TEST(FeedErrors, VariantMessages) {
  EXPECT_EQ(Error::unknown_route("t1", "r9").message(), "trip 't1' references unknown route 'r9'");
  EXPECT_EQ(Error::unknown_stop("t1", "s9").message(), "trip 't1' references unknown stop 's9'");
  EXPECT_EQ(Error::missing_stop_time("t1").message(), "trip 't1' has a stop time without arrival and departure");
  // The count is printed as given, so 1 and 0 use the same wording.
  EXPECT_EQ(Error::too_few_stop_times("t1", 1).message(), "trip 't1' has 1 stop time(s); a trip needs at least two");
  EXPECT_EQ(Error::too_few_stop_times("t1", 0).message(), "trip 't1' has 0 stop time(s); a trip needs at least two");
  EXPECT_EQ(Error::frequency_expansion_too_large("t1", 100000000).message(),
            "expanding frequencies.txt would create more than 100000000 stop times (reached at trip 't1')");
  // These variants have no cause, so their chain equals their message.
  for (const auto& e : {Error::unknown_route("a", "b"), Error::missing_stop_time("a")}) EXPECT_EQ(error_chain(e), e.message());
}

TEST(FeedErrors, TimetableErrorIsTheCauseButNotRepeated) {
  const auto te = pelmor_core::timetable::TimetableError::unknown_pattern(7);
  const auto e = Error::from_timetable(te);
  EXPECT_EQ(e.message(), "could not assemble timetable: " + te.message());
  // The timetable text is kept as the cause, but the chain does not repeat it because the message
  // already contains it.
  EXPECT_EQ(e.causes(), std::vector<std::string>{te.message()});
  EXPECT_EQ(error_chain(e), e.message());
}

TEST(FeedErrors, DebugFormNamesVariantAndFields) {
  // Strings are quoted and counts are bare, and a nested parser error shows as its own variant.
  EXPECT_EQ(Error::unknown_stop("t", "s").debug(), "UnknownStop { trip_id: \"t\", stop_id: \"s\" }");
  EXPECT_EQ(Error::too_few_stop_times("t", 1).debug(), "TooFewStopTimes { trip_id: \"t\", count: 1 }");
  EXPECT_EQ(Error::feed_read("p", ParserError::missing_file("stops.txt")).debug(),
            "FeedRead { path: \"p\", error: MissingFile(\"stops.txt\") }");
  EXPECT_EQ(Error::gtfs(ParserError::missing_file("stops.txt")).debug(), "Gtfs(MissingFile(\"stops.txt\"))");
}
