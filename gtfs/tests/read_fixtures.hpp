/*
 * Builds the small GTFS feeds that the reader tests load. TempDir owns a fresh directory under the
 * system temp path and removes it on destruction; write_file and write_dir lay table files out
 * inside it, and write_zip packs ZipEntry lists into archives through libzip. patch_entry_field
 * then overwrites one 4-byte field of a written archive on disk so tests can provoke archive
 * errors. small_feed gives the baseline tables that tests edit. read_source runs read_gtfs on one
 * path and keeps its repair notes in a ReadOutcome, while read_one goes through Feed::from_paths.
 */
#pragma once
// Small GTFS feeds built in code for the reader tests: a temporary
// directory, files written into it, and zip archives built with libzip.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmor_gtfs/csv/reader.hpp"
#include "pelmor_gtfs/error.hpp"
#include "pelmor_gtfs/model.hpp"
#include "pelmor_gtfs/read/read.hpp"

namespace pelmor_gtfs::testing {

class TempDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in place inside the string's own buffer, which is why the
  // template is a mutable std::string and path_ is taken from it afterwards.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelmor-gtfs-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor; leftovers
    // are simply left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that exactly one object removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Gives a string so results pass straight to write_file, write_zip and the readers, e.g. tmp /
  // "feed.zip".
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

using Files = std::map<std::string, std::string>;

inline void write_file(const std::string& path, const std::string& content) {
  // Parent folders are created first, so names such as "gtfs/stops.txt" work without a prior
  // write_dir.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode writes the bytes unchanged (no newline translation), which the tests with CR line
  // ends, byte-order marks and invalid UTF-8 rely on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream state is checked once after the write, so both an open failure and a short write
  // throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string write_dir(const TempDir& tmp, const std::string& name, const Files& files) {
  const std::string dir = tmp / name;
  std::filesystem::create_directories(dir);
  // Files is an ordered map, so tables are written in name order.
  for (const auto& [file, content] : files) write_file(dir + "/" + file, content);
  return dir;
}

// A name ending in '/' makes write_zip add a directory entry, and content is then ignored.
struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;  // stored with a Unix symbolic-link mode
};

// Writes a zip archive with the entries in the given order.
inline void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t at = -1;
    // Directory entry: libzip's zip_dir_add takes the name without its trailing slash.
    if (!e.name.empty() && e.name.back() == '/') {
      at = zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The content is copied into a malloc buffer because the source is created with freep set to
      // 1, so libzip frees it; the extra byte keeps the allocation non-empty for an empty entry.
      void* data = std::malloc(e.content.size() + 1);
      std::memcpy(data, e.content.data(), e.content.size());
      zip_source_t* src = zip_source_buffer(za, data, e.content.size(), 1);
      at = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    if (at < 0) throw std::runtime_error("zip add failed");
    // Unix file type and permission bits go in the high 16 bits of the external attributes under
    // the Unix host system, which is how a symbolic link is marked in a zip.
    const zip_uint32_t mode = e.symlink ? (S_IFLNK | 0777) : (e.name.back() == '/' ? (S_IFDIR | 0755) : (S_IFREG | 0644));
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  // The archive is only written to disk by zip_close, so a failure there is the only sign of an
  // unwritable path.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Offsets of 4-byte fields in an entry's central-directory record and local header.
inline constexpr std::size_t kCentralCompressedSize = 20, kCentralInflatedSize = 24, kCentralLocalOffset = 42;
inline constexpr std::size_t kLocalInflatedSize = 22;
// Sentinel meaning "leave the local header alone".
inline constexpr std::size_t kNoField = std::size_t(-1);

// Overwrites a 4-byte little-endian field of entry `name` of the archive at
// `path`: at offset `central` of its central-directory record and, unless
// kNoField, at offset `local` of its local header.  Gives the number of
// records patched.
inline int patch_entry_field(const std::string& path, const std::string& name, std::size_t central, std::size_t local,
                             std::uint32_t value) {
  // Scans the raw archive bytes for records naming this entry rather than using libzip, so that
  // libzip's own checks cannot refuse or correct the damaged value.
  std::string b = slurp(path);
  // Reads a 2-byte little-endian length, as zip headers store name lengths.
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
  };
  const auto put = [&](std::size_t at) {
    // Writes value in little-endian order, low byte first.
    for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  };
  int patched = 0;
  // Every byte offset is tried; the bound keeps the 46-byte fixed part of a central record inside
  // the buffer before any field is read.
  for (std::size_t i = 0; i + 46 <= b.size(); ++i) {
    // A local header carries its name length at offset 26 and its name from offset 30; matching
    // the length first means patching "stops.txt" does not touch "gtfs/stops.txt".
    if (local != kNoField && b.compare(i, 4, "PK\x03\x04") == 0 && le16(i + 26) == name.size() &&
        b.compare(i + 30, name.size(), name) == 0) {
      put(i + local);
      ++patched;
    } else if (b.compare(i, 4, "PK\x01\x02") == 0 && le16(i + 28) == name.size() &&
               b.compare(i + 46, name.size(), name) == 0) {
      put(i + central);
      ++patched;
    }
  }
  // The whole archive is written back; the returned count lets callers assert that exactly the
  // intended records were found, e.g. 1 when local is kNoField.
  write_file(path, b);
  return patched;
}

inline std::vector<ZipEntry> entries_of(const Files& files, const std::string& folder = "") {
  std::vector<ZipEntry> out;
  // The folder prefix goes before each name, e.g. "gtfs/" gives "gtfs/stops.txt"; no directory
  // entry is added for the folder itself, and no entry is a link.
  for (const auto& [name, content] : files) out.push_back({folder + name, content, false});
  return out;
}

// A small valid feed: two stops per trip, colours on the routes.
inline Files small_feed() {
  // Four stops with S1 a child of P, two routes, three trips of service WK with two stop times
  // each (six in all); tests check these counts after their edits.
  return Files{
      {"agency.txt", "agency_id,agency_name,agency_url,agency_timezone\nA,Agency,http://a.example,Europe/Paris\n"},
      {"stops.txt",
       "stop_id,stop_name,stop_lat,stop_lon,parent_station\n"
       "P,Station,48.0,2.0,\n"
       "S1,One,48.1,2.1,P\n"
       "S2,Two,48.2,2.2,\n"
       "S3,Three,48.3,2.3,\n"},
      {"routes.txt",
       "route_id,agency_id,route_short_name,route_long_name,route_type,route_color,route_text_color\n"
       "R1,A,1,First,3,FF0000,FFFFFF\n"
       "R2,A,2,Second,700,00FF00,000000\n"},
      {"trips.txt",
       "route_id,service_id,trip_id,direction_id\n"
       "R1,WK,T1,0\n"
       "R1,WK,T2,1\n"
       "R2,WK,T3,0\n"},
      {"stop_times.txt",
       "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
       "T1,08:00:00,08:00:00,S1,1\n"
       "T1,08:10:00,08:10:00,S2,2\n"
       "T2,09:00:00,09:00:00,S2,1\n"
       "T2,09:10:00,09:10:00,S3,2\n"
       "T3,10:00:00,10:00:00,S1,1\n"
       "T3,10:20:00,10:20:00,S3,2\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "WK,1,1,1,1,1,0,0,20240101,20241231\n"},
  };
}

// What read_gtfs gives for one source: the feed and the notes of its repairs.
struct ReadOutcome {
  std::expected<read::ParsedSource, Error> parsed;
  std::vector<model::SkippedFile> skipped;
  std::vector<model::DroppedRows> dropped;
  std::vector<model::BlankDefaults> blanks;
};

inline ReadOutcome read_source(const std::string& path) {
  std::vector<model::SkippedFile> skipped;
  std::vector<model::DroppedRows> dropped;
  std::vector<model::BlankDefaults> blanks;
  // The three vectors collect the notes read_gtfs records while repairing the source; they are
  // moved into the outcome with the result.
  auto parsed = read::read_gtfs(path, 0, skipped, dropped, blanks);
  return ReadOutcome{std::move(parsed), std::move(skipped), std::move(dropped), std::move(blanks)};
}

inline std::expected<model::Feed, Error> read_one(const std::string& path) {
  const std::vector<std::string> paths{path};
  // Reads through the public multi-path entry with a single path, so the result is the merged
  // model rather than the per-source parse.
  return model::Feed::from_paths(paths);
}

}  // namespace pelmor_gtfs::testing
