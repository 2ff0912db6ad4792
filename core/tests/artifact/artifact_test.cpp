// The artifact codec, container and street section: the reader's messages,
// the keyed rental token's bytes, the header checks, the staged writer, the
// street encoding with its shape and content checks, the mapped form's
// bounds, and searches on a mapped graph whose arrays disagree.
#include <zlib.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "pelmor_core/artifact/codec.hpp"
#include "pelmor_core/artifact/container.hpp"
#include "pelmor_core/artifact/crc32.hpp"
#include "pelmor_core/artifact/records.hpp"
#include "pelmor_core/artifact/street_section.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_core/streets/search.hpp"
#include "streets/street_fixtures.hpp"

namespace {

using namespace pelmor_core::artifact;
namespace graph = pelmor_core::streets::graph;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Appends v's bytes as they lie in memory, in host byte order.
template <class T>
void put(Bytes& b, T v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// Runs the read, then returns the reader's recorded error, or an empty string when none was
// recorded.
std::string read_error(const Bytes& bytes, auto&& read) {
  Reader r(bytes);
  read(r);
  return r.error().value_or("");
}

TEST(ArtifactCodec, CrcOfTheCheckValue) {
  // The CRC of empty input is 0, and crc32_update continues from a previous value, so a split
  // computation equals a single pass.
  EXPECT_EQ(crc32(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32(Bytes{}), 0u);
  const Bytes all = bytes_of("123456789");
  EXPECT_EQ(crc32_update(crc32(std::span(all).first(4)), std::span(all).subspan(4)), 0xCBF43926u);
  // Long inputs go in pieces on the task pool: the same value as one pass,
  // from any start and split anywhere.
  std::vector<std::uint8_t> big((std::size_t(37) << 20) + 12345);
  // The input is over 37 MiB with an odd tail, and xorshift steps fill it with a fixed
  // pseudo-random sequence.
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : big) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = std::uint8_t(x);
  }
  // zlib's own CRC is the reference, and the size fits in uInt.
  uLong one_pass = ::crc32(0, big.data(), static_cast<uInt>(big.size()));
  EXPECT_EQ(crc32(big), static_cast<std::uint32_t>(one_pass));
  // Splits after the first byte, at 9 MiB and three bytes before the end.
  for (const std::size_t split : {std::size_t(1), std::size_t(9) << 20, big.size() - 3})
    EXPECT_EQ(crc32_update(crc32(std::span(big).first(split)), std::span(big).subspan(split)),
              static_cast<std::uint32_t>(one_pass));
}

TEST(ArtifactCodec, ReaderMessages) {
  Bytes text;
  put<std::uint64_t>(text, 5);
  text.push_back('a');
  // A length of 5 with only one byte present fails as an end-of-file read with an empty detail.
  EXPECT_EQ(read_error(text, [](Reader& r) { r.text(); }), "io error: ");
  EXPECT_EQ(read_error(Bytes{1, 2, 3}, [](Reader& r) { r.u32(); }), "io error: unexpected end of file");
  EXPECT_EQ(read_error(Bytes{2}, [](Reader& r) { r.boolean(); }),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
  EXPECT_EQ(read_error(Bytes{7}, [](Reader& r) { r.present(); }), "tag for enum is not valid, found 7");
  // variant(6) accepts indices 0 to 5, so 6 is rejected.
  EXPECT_EQ(read_error(Bytes{6, 0, 0, 0}, [](Reader& r) { r.variant(6); }),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
  Bytes bad_utf8;
  put<std::uint64_t>(bad_utf8, 3);
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte. The index in the message
  // counts from the start of the text.
  bad_utf8.insert(bad_utf8.end(), {'a', 0xC3, 0x28});
  EXPECT_EQ(read_error(bad_utf8, [](Reader& r) { r.text(); }),
            "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1");
  Bytes cut_utf8;
  put<std::uint64_t>(cut_utf8, 2);
  // 0xE2 opens a three-byte sequence that the input ends inside.
  cut_utf8.insert(cut_utf8.end(), {'a', 0xE2});
  EXPECT_EQ(read_error(cut_utf8, [](Reader& r) { r.text(); }),
            "string is not valid utf8: incomplete utf-8 byte sequence from index 1");
  // A huge count fails at the end of the input instead of allocating.
  Bytes huge;
  put<std::uint64_t>(huge, std::uint64_t(1) << 60);
  // A count of 2^60 is checked against the remaining input instead of being allocated, so it fails
  // as an end of file.
  EXPECT_EQ(read_error(huge, [](Reader& r) { r.raw_sequence<double>(); }), "io error: unexpected end of file");
  EXPECT_EQ(read_error(huge, [](Reader& r) { r.bool_sequence(); }), "io error: unexpected end of file");
  // Reads past the end are overruns (a damaged file to the loads); the first failure decides.
  auto overran = [](const Bytes& bytes, auto&& read) {
    Reader r(bytes);
    read(r);
    return r.overran();
  };
  // overran is true only when a read ran past the end; bad contents are not overruns.
  EXPECT_TRUE(overran(text, [](Reader& r) { r.text(); }));
  EXPECT_TRUE(overran(Bytes{1, 2, 3}, [](Reader& r) { r.u32(); }));
  EXPECT_TRUE(overran(huge, [](Reader& r) { r.raw_sequence<double>(); }));
  EXPECT_TRUE(overran(huge, [](Reader& r) { r.bool_sequence(); }));
  EXPECT_FALSE(overran(bad_utf8, [](Reader& r) { r.text(); }));
  // The bad bool fails first, so the later u64 read on the exhausted input is not counted as an
  // overrun.
  EXPECT_FALSE(overran(Bytes{2}, [](Reader& r) {
    r.boolean();
    r.u64();
  }));
  // Reading exactly up to the last byte is not an overrun.
  EXPECT_FALSE(overran(Bytes{1, 0, 0, 0}, [](Reader& r) { r.u32(); }));
}

TEST(ArtifactCodec, DatesRoundTripAndBadTextsFail) {
  using namespace std::chrono;
  // A leap day and year 7 both round-trip through their text form.
  for (year_month_day d : {year_month_day{year(2024), month(2), day(29)}, year_month_day{year(7), month(1), day(1)}}) {
    Bytes b;
    BufferSink sink{b};
    Writer<BufferSink> w{sink};
    w.text(date_text(d));
    Reader r(b);
    EXPECT_EQ(r.date(), d);
    EXPECT_TRUE(r.ok());
  }
  // Years are padded to four digits.
  EXPECT_EQ(date_text(year_month_day{year(7), month(1), day(1)}), "0007-01-01");
  // Each text is written as a string and fails as a date with its parse message: day 30 of
  // February, a missing day, a non-digit and a trailing character.
  for (auto [text, message] :
       {std::pair{"2024-02-30", "input is out of range"}, std::pair{"2024-02", "premature end of input"},
        std::pair{"2024-0x-01", "input contains invalid characters"}, std::pair{"2024-02-01z", "trailing input"}}) {
    Bytes b;
    BufferSink sink{b};
    Writer<BufferSink> w{sink};
    w.text(text);
    EXPECT_EQ(read_error(b, [](Reader& r) { r.date(); }), message) << text;
  }
}

// A keyed rental token takes 8 key bytes and 36 token bytes, field by field
// whatever the token's padding in memory; a cut one fails at the end.
TEST(ArtifactCodec, KeyedRentalTokenIsFortyFourBytes) {
  const pelmor_core::mode_transfers::RentalToken token{3, 4, 120, 850.5, 900.25, 30, 15};
  Bytes b;
  BufferSink sink{b};
  Writer<BufferSink> w{sink};
  write(w, pelmor_core::mode_transfers::StopPair{1, 2}, token);
  Bytes expected;
  // The expected layout is the two key words, then the token fields in order (three u32, two
  // doubles, two u32): 8 + 12 + 16 + 8 = 44 bytes with no padding.
  for (std::uint32_t v : {1u, 2u, 3u, 4u, 120u}) put(expected, v);
  put(expected, 850.5);
  put(expected, 900.25);
  put(expected, std::uint32_t(30));
  put(expected, std::uint32_t(15));
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(b, expected);
  Reader r(b);
  const KeyedToken back = read_keyed_token(r);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(back.first, (pelmor_core::mode_transfers::StopPair{1, 2}));
  EXPECT_EQ(back.second, token);
  // Dropping the last byte cuts into the final field.
  b.pop_back();
  EXPECT_EQ(read_error(b, [](Reader& rr) { read_keyed_token(rr); }), "io error: unexpected end of file");
}

TEST(ArtifactStreets, LevelStarts) {
  // Each level above the leaf boxes is smaller, up to a single root: 100 leaves need 7 boxes and
  // then 1. One box is its own root, and no boxes give an empty level.
  EXPECT_EQ(expected_level_starts(0), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(expected_level_starts(1), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(expected_level_starts(2), (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(expected_level_starts(17), (std::vector<std::uint32_t>{0, 17, 19, 20}));
  EXPECT_EQ(expected_level_starts(100), (std::vector<std::uint32_t>{0, 100, 107, 108}));
}

std::string temp_path(const char* name) {
  // The process id keeps concurrent test runs from sharing a file.
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// From network format 21 on, the stored payload CRC runs over the format
// word and then the payload: the same file read as format 20 fails it.
TEST(ArtifactContainer, TheRestrictedFormatsPayloadChecksumCoversItsFormatWord) {
  const std::string path = temp_path("pelmor-format-word");
  const Bytes payload{1, 2, 3, 4, 5};
  // Each supported network format is written and read back.
  for (const std::uint32_t version : kNetworkVersions) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(write_container(path, kNetworkMagic, version, payload, {}));
    Bytes file = file_bytes(path);
    auto header = parse_header(path, file, file.size(), kNetworkMagic, kNetworkVersions);
    ASSERT_TRUE(header);
    Bytes covered;
    // Only the restricted format puts its format word ahead of the payload in the CRC.
    if (version == kNetworkRestrictedVersion) put(covered, version);
    covered.insert(covered.end(), payload.begin(), payload.end());
    EXPECT_EQ(header->payload_crc, crc32(covered));
    EXPECT_TRUE(payload_intact(*header, payload));
    file[8] = std::uint8_t(kNetworkVersion + kNetworkRestrictedVersion - version);  // the other format word
    auto other = parse_header(path, file, file.size(), kNetworkMagic, kNetworkVersions);
    ASSERT_TRUE(other);
    // 21 -> 20 fails; 20 -> 21 passes as a file written before the CRC covered the word, and
    // its payload then runs out before the restriction record.
    EXPECT_EQ(payload_intact(*other, payload), version == kNetworkVersion);
  }
  std::filesystem::remove(path);
  // A street artifact's CRC stays that of its payload alone.
  EXPECT_EQ(payload_crc_seed(kStreetMagic, 21), 0u);
  // The earlier network format also starts its CRC from zero.
  EXPECT_EQ(payload_crc_seed(kNetworkMagic, kNetworkVersion), 0u);
}

// Reads of what is not a regular file are refused at once, naming the path.
TEST(ArtifactContainer, PathsThatAreNotRegularFilesAreRefused) {
  const std::string fifo = temp_path("pelmor-fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = std::filesystem::temp_directory_path().string();
  // For a device, a FIFO and a directory, read_file and map_file must fail with the same message,
  // and read_head must fail too.
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir}) {
    SCOPED_TRACE(path);
    auto read = read_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "'" + path + "' is not a regular file");
    auto mapped = map_file(path);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error(), read.error());
    EXPECT_FALSE(read_head(path));
  }
  std::filesystem::remove(fifo);
}

TEST(ArtifactContainer, LayoutPaddingAndHeaderChecks) {
  const std::string path = temp_path("pelmor-container");
  // After the 68-byte header, a payload of 65536 - 68 + 1 bytes ends at byte 65537, so the street
  // section moves to the next 65536 boundary, 131072.
  const Bytes payload(65536 - 68 + 1, 7), streets{1, 2, 3};
  ASSERT_TRUE(write_container(path, kStreetMagic, kStreetVersion, payload, streets));
  Bytes file = file_bytes(path);
  ASSERT_EQ(file.size(), 2 * 65536 + 3);  // one payload byte past the boundary: 65535 zero bytes
  auto header = parse_header(path, file, file.size(), kStreetMagic, kStreetVersion);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->streets_offset, 131072u);
  EXPECT_EQ(header->payload_crc, crc32(payload));
  EXPECT_EQ(header->streets_crc, crc32(streets));
  EXPECT_TRUE(std::all_of(file.begin() + 68 + payload.size(), file.begin() + 131072, [](auto b) { return b == 0; }));

  // Parses a copy and returns its error message, or an empty string when it parses.
  auto message = [&](Bytes f, std::string_view magic = kStreetMagic) {
    auto h = parse_header("p", f, f.size(), magic, kStreetVersion);
    return h ? std::string() : h.error().message;
  };
  const std::string tail = "; rebuild the network from its inputs and save it again";
  // Cuts at 7 and at 40 bytes both report a truncated header.
  EXPECT_EQ(message(Bytes(file.begin(), file.begin() + 7)), "'p' is corrupted (truncated header)" + tail);
  EXPECT_EQ(message(Bytes(file.begin(), file.begin() + 40)), "'p' is corrupted (truncated header)" + tail);
  EXPECT_EQ(message(file, kNetworkMagic), "'p' is not a pelmor network artifact");
  Bytes old = file;
  // An unreadable format number is reported by its value, together with both program versions.
  old[8] = 19;
  EXPECT_EQ(message(old),
            "'p' uses street artifact format 19 (written by pelmor 0.29.0), which this pelmor (0.29.0) "
            "cannot read" +
                tail);
  Bytes three = file;
  // A changed byte in the section directory, here byte 20 or byte 24, fails the directory's shape
  // check.
  three[20] = 3;
  EXPECT_EQ(message(three), "'p' is corrupted (section directory shape)" + tail);
  Bytes kinds = file;
  kinds[24] = 2;
  EXPECT_EQ(message(kinds), "'p' is corrupted (section directory shape)" + tail);
  Bytes beyond = file;
  beyond[57] = 9;  // STREETS length far past the end of the file
  EXPECT_EQ(message(beyond), "'p' is corrupted (section bounds)" + tail);
  Bytes unaligned = file;
  unaligned[48] = 0xF8;  // STREETS offset 131064: inside the file, off the boundary
  unaligned[49] = 0xFF;
  unaligned[50] = 0x01;
  EXPECT_EQ(message(unaligned), "'p' is corrupted (street section alignment)" + tail);
  std::filesystem::remove(path);
}

// Rewriting an existing file keeps its permission bits and leaves no path.tmp- staging file in the
// directory.
TEST(ArtifactContainer, SavingKeepsPermissionsAndLeavesNoStagingFile) {
  const std::string path = temp_path("pelmor-perm");
  ASSERT_TRUE(write_container(path, kStreetMagic, kStreetVersion, Bytes{1}, Bytes{}));
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(write_container(path, kStreetMagic, kStreetVersion, Bytes{1, 2}, Bytes{}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::uint64_t(st.st_size), 68u + 2u);  // an empty STREETS section right after the payload
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_EQ(e.path().string().find(path + ".tmp-"), std::string::npos);
  // A missing directory fails with the operating system's message.
  const auto failed = write_container("/nonexistent-dir/x", kStreetMagic, kStreetVersion, Bytes{1}, Bytes{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
  std::filesystem::remove(path);
}

graph::StreetNetworkParts grid_parts() {
  auto p = street_fixtures::random_grid(6, 3, 0.9, 0.001, 2);
  return graph::to_parts(p.build());
}

// Builds the meta for the given descriptors and leaves its last field empty.
StreetsMeta meta_of(const graph::StreetNetworkParts& p, std::vector<ArrayDescriptor> d) {
  return {std::uint32_t(p.vertex_count), p.links, std::move(d), std::nullopt};
}

TEST(ArtifactStreets, EncodeCheckAndDecodeRoundTrip) {
  const graph::StreetNetworkParts p = grid_parts();
  EncodedStreets e = encode_streets(p);
  // Encoding yields 13 array descriptors, each at an 8-byte-aligned offset.
  ASSERT_EQ(e.descriptors.size(), 13u);
  for (const ArrayDescriptor& d : e.descriptors) EXPECT_EQ(d.offset % 8, 0u);
  const StreetsMeta meta = meta_of(p, e.descriptors);
  // 1000 is the stop count the links are checked against.
  auto shape = validate_street_shape("p", meta, 0, e.bytes.size(), 1000);
  ASSERT_TRUE(shape) << shape.error().message;
  EXPECT_EQ(shape->block_end, e.bytes.size());
  auto decoded = decode_streets("p", meta, e.bytes, shape->level_starts);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->slot_targets, p.slot_targets);
  EXPECT_EQ(decoded->coordinate_measures, p.coordinate_measures);
  EXPECT_EQ(decoded->links, p.links);
  // Re-encoding the decoded parts reproduces the same bytes.
  EXPECT_EQ(encode_streets(*decoded).bytes, e.bytes);
}

// One corrupted value per content check of the owned decoding.
TEST(ArtifactStreets, OwnedDecodingNamesTheFailedCheck) {
  const graph::StreetNetworkParts p = grid_parts();
  const EncodedStreets e = encode_streets(p);
  const StreetsMeta meta = meta_of(p, e.descriptors);
  // The offset of an array's first byte within the encoded block.
  auto at = [&](StreetArray a) { return std::size_t(e.descriptors[std::size_t(a)].offset); };
  struct Case {
    std::function<void(Bytes&)> corrupt;
    const char* word;
  };
  // Each case changes one byte of one array, and the error must name its check in parentheses.
  const std::vector<Case> cases = {
      {[&](Bytes& b) { b[at(StreetArray::AdjacencyOffsets)] = 1; }, "street adjacency offsets"},
      {[&](Bytes& b) { b[at(StreetArray::CoordinateOffsets) + 4] = 1; }, "street coordinate offsets"},
      {[&](Bytes& b) { b[at(StreetArray::AdjacencyTargets) + 3] = 0x7f; }, "street graph references"},
      {[&](Bytes& b) { b[at(StreetArray::AdjacencyLengths) + 1] ^= 1; }, "street adjacency rows"},
      {[&](Bytes& b) { b[at(StreetArray::CoordinateDistances) + 3 + 4] = 0xbf; }, "street costs"},
      {[&](Bytes& b) { b[at(StreetArray::IndexLevelStarts) + 4] ^= 1; }, "street index shape"},
      {[&](Bytes& b) { b[at(StreetArray::IndexEntries) + 3] = 0x7f; }, "street index payloads"},
  };
  auto shape = validate_street_shape("p", meta, 0, e.bytes.size(), 1000).value();
  for (const Case& c : cases) {
    Bytes b = e.bytes;
    c.corrupt(b);
    auto d = decode_streets("p", meta, b, shape.level_starts);
    ASSERT_FALSE(d) << c.word;
    EXPECT_NE(d.error().message.find(std::string("(") + c.word + ")"), std::string::npos) << d.error().message;
  }
}

TEST(ArtifactStreets, DescriptorTableChecks) {
  const graph::StreetNetworkParts p = grid_parts();
  const EncodedStreets e = encode_streets(p);
  auto word = [&](std::vector<ArrayDescriptor> d, std::uint32_t stops = 1000) {
    auto s = validate_street_shape("p", meta_of(p, std::move(d)), 0, e.bytes.size(), stops);
    return s ? std::string() : s.error().message;
  };
  auto d = e.descriptors;
  // Dropping the last of the 13 descriptors breaks the table shape, moving one by 8 bytes breaks
  // its bounds, and shortening one count breaks consistency.
  EXPECT_NE(word({d.begin(), d.begin() + 12}).find("street descriptor table shape"), std::string::npos);
  auto moved = d;
  moved[3].offset += 8;
  EXPECT_NE(word(moved).find("street array bounds"), std::string::npos);
  auto count = d;
  count[1].count -= 1;
  EXPECT_NE(word(count).find("street array consistency"), std::string::npos);
  if (!p.links.empty()) {
    // With a stop count of 0, every link points past the stops.
    EXPECT_NE(word(d, 0).find("street link records"), std::string::npos);
  }
}

// The backing of the mapped-form tests: owned bytes, 8-aligned.
class BufferBacking final : public graph::Backing {
 public:
  // The uint64 vector gives 8-byte alignment. size_ keeps the exact length, since the words round
  // it up with zero bytes.
  explicit BufferBacking(const Bytes& b) : words_((b.size() + 7) / 8) {
    std::memcpy(words_.data(), b.data(), b.size());
    size_ = b.size();
  }
  std::span<const std::byte> bytes() const override {
    return {reinterpret_cast<const std::byte*>(words_.data()), size_};
  }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

graph::MappedParts mapped_over(const StreetsMeta& meta, std::shared_ptr<const graph::Backing> backing) {
  // Places the mapped arrays at offset 0 of the backing.
  return mapped_parts(meta, 0, std::move(backing), {});
}

TEST(ArtifactStreets, MappedFormBoundsAndAlignment) {
  const graph::StreetNetworkParts p = grid_parts();
  const EncodedStreets e = encode_streets(p);
  const StreetsMeta meta = meta_of(p, e.descriptors);
  auto backing = std::make_shared<BufferBacking>(e.bytes);
  auto g = graph::from_mapped(mapped_over(meta, backing));
  ASSERT_TRUE(g);
  EXPECT_TRUE(graph::is_mapped(*g));
  EXPECT_EQ(graph::to_parts(*g).slot_targets, p.slot_targets);
  auto six = mapped_over(meta, backing);
  // A wrong box count, an array moved 4 bytes off its alignment and an array running one element
  // past the end are each refused as MappedArray.
  six.index_boxes.count = 6;
  EXPECT_EQ(graph::from_mapped(std::move(six)).error().kind, pelmor_core::streets::StreetErrorKind::MappedArray);
  auto misaligned = mapped_over(meta, backing);
  misaligned.slot_lengths.offset += 4;
  EXPECT_EQ(graph::from_mapped(std::move(misaligned)).error().kind, pelmor_core::streets::StreetErrorKind::MappedArray);
  // An array ending exactly at the end of the bytes is accepted; one element further is not.
  auto exact = mapped_over(meta, backing);
  // 4 * count is the array's byte size here, so this offset makes the array end exactly at the
  // last byte.
  exact.slot_targets.offset = e.bytes.size() - 4 * exact.slot_targets.count;
  EXPECT_TRUE(graph::from_mapped(std::move(exact)));
  auto past = mapped_over(meta, backing);
  past.slot_targets.offset = e.bytes.size() - 4 * past.slot_targets.count + 4;
  EXPECT_EQ(graph::from_mapped(std::move(past)).error().kind, pelmor_core::streets::StreetErrorKind::MappedArray);
}

// A mapped graph is not content-checked at load: a walk meeting a target
// vertex past the vertex count, offsets past the slots or a negative length
// stops the call instead of writing past its workspace or never ending.
TEST(ArtifactStreets, SearchOnAMappedGraphWithABadTargetStops) {
  const graph::StreetNetworkParts p = grid_parts();
  const EncodedStreets e = encode_streets(p);
  const StreetsMeta meta = meta_of(p, e.descriptors);
  Bytes bad = e.bytes;
  const std::size_t targets = std::size_t(e.descriptors[std::size_t(StreetArray::AdjacencyTargets)].offset);
  // Every adjacency target becomes a vertex far past the vertex count.
  for (std::size_t k = 0; k < p.slot_targets.size(); ++k) {
    const std::uint32_t huge = 0x7fffffff;
    std::memcpy(bad.data() + targets + 4 * k, &huge, 4);
  }
  auto g = graph::from_mapped(mapped_over(meta, std::make_shared<BufferBacking>(bad))).value();
  namespace search = pelmor_core::streets::search;
  const std::vector<search::Seed> seeds{{0, 0.0}};
  auto state = search::borrow_search_state();
  EXPECT_THROW(search::bounded_dijkstra(g, seeds, 1e9, *state), pelmor_core::InvariantError);
  Bytes offsets = e.bytes;
  // The second entry of the array at descriptor 0 is set far past the slots.
  const std::size_t at = std::size_t(e.descriptors[0].offset) + 4;
  const std::uint32_t far = 0x7fffffff;
  std::memcpy(offsets.data() + at, &far, 4);
  auto h = graph::from_mapped(mapped_over(meta, std::make_shared<BufferBacking>(offsets))).value();
  EXPECT_THROW(search::bounded_dijkstra(h, seeds, 1e9, *state), pelmor_core::InvariantError);
  // Negative lengths would let the walk run around a cycle for ever.
  Bytes negative = e.bytes;
  const std::size_t lengths = std::size_t(e.descriptors[std::size_t(StreetArray::AdjacencyLengths)].offset);
  // Every length is overwritten with -1.0, 8 bytes per entry.
  for (std::size_t k = 0; k < p.slot_lengths.size(); ++k) {
    const double minus = -1.0;
    std::memcpy(negative.data() + lengths + 8 * k, &minus, 8);
  }
  auto n = graph::from_mapped(mapped_over(meta, std::make_shared<BufferBacking>(negative))).value();
  EXPECT_THROW(search::bounded_dijkstra(n, seeds, 1e9, *state), pelmor_core::InvariantError);
}

// A street artifact cut anywhere in its header and payload, at the start of
// its street section and at a stride after it fails every load but the
// unverified mapped one, which may only fail or load.
TEST(ArtifactStreets, TruncatedStreetArtifactsAreRefused) {
  graph::StreetNetworkParts p = grid_parts();
  p.links.clear();  // a street network on its own links no stops
  auto [payload, section] = encode_street_artifact(p, std::nullopt);
  const std::string whole = temp_path("pelmor-street-whole"), path = temp_path("pelmor-street-cut");
  ASSERT_TRUE(write_container(whole, kStreetMagic, kStreetVersion, payload, section));
  const Bytes data = file_bytes(whole);
  auto owned = load_street_owned(whole, Verify::Default);
  ASSERT_TRUE(owned) << owned.error().message;
  EXPECT_EQ(graph::to_parts(owned->graph).slot_targets, p.slot_targets);
  const std::size_t streets = data.size() - section.size();
  // Cuts at every length through the header, the payload and 8 bytes beyond, then at every 37th
  // length from 4 bytes before the street section to the end.
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < 68 + payload.size() + 8; ++n) cuts.push_back(n);
  for (std::size_t n = streets - 4; n < data.size(); n += 37) cuts.push_back(n);
  for (std::size_t n : cuts) {
    {
      // The scope closes the file, so its n bytes are written before the loads.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(n));
    }
    // The owned load must refuse every cut.
    EXPECT_FALSE(load_street_owned(path, Verify::Default)) << n;
    auto mapped = load_street_mapped(path, Verify::Yes);
    // With verification, the mapped load either fails or reports that mapping is unavailable, and
    // never returns a graph.
    EXPECT_TRUE(!mapped || std::holds_alternative<MappingUnavailable>(*mapped)) << n;
    (void)load_street_mapped(path, Verify::No);
  }
  std::filesystem::remove(whole);
  std::filesystem::remove(path);
}

}  // namespace
