#pragma once
// Which artifact file an object was loaded from: its canonical path and the
// two section checksums its header stored at load time.
#include <cstdint>
#include <string>

namespace pelmor_core::artifact {

struct ArtifactSource {
  std::string path;  // canonical (realpath) form, or as given when it cannot be resolved
  std::uint32_t payload_crc = 0;
  std::uint32_t streets_crc = 0;
  friend bool operator==(const ArtifactSource&, const ArtifactSource&) = default;
};

}  // namespace pelmor_core::artifact
