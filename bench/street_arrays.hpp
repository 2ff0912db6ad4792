#pragma once
// Reads the street array files written by scripts/osm_to_street_arrays.py
// (magic, count, then named little-endian arrays) for the street benchmarks.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmor_bench {

struct StreetArrays {
  std::map<std::string, std::vector<unsigned char>> raw;

  template <class T>
  std::vector<T> get(const std::string& name) const {
    const auto& bytes = raw.at(name);
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
};

inline std::optional<StreetArrays> read_street_arrays(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 12 || std::memcmp(data.data(), "PELMORSA", 8) != 0) return std::nullopt;
  auto read = [&](std::size_t pos, auto& value) { std::memcpy(&value, data.data() + pos, sizeof(value)); };
  std::uint32_t count = 0;
  read(8, count);
  std::size_t pos = 12;
  StreetArrays out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t n = 0;
    read(pos, n);
    const std::string name(reinterpret_cast<const char*>(data.data() + pos + 2), n);
    const std::string dtype(reinterpret_cast<const char*>(data.data() + pos + 2 + n), 2);
    std::uint64_t size = 0;
    read(pos + 4 + n, size);
    pos += 12 + n;
    const std::size_t width = dtype == "f8" ? 8 : (dtype == "u4" ? 4 : 1);
    out.raw[name].assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                         data.begin() + static_cast<std::ptrdiff_t>(pos + size * width));
    pos += size * width;
  }
  return out;
}

}  // namespace pelmor_bench
