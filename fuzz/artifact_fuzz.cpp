// libFuzzer target for both artifact loaders (network and street network),
// owned and memory-mapped under every verify mode, and for a walk on the
// loaded street graph.
//
// Build and run by hand (clang with libFuzzer, as for csv_fuzz):
//
//   cmake -S . -B build/fuzz -G Ninja -DPELMOR_FUZZ=ON -DPELMOR_BUILD_PYTHON=OFF \
//         -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build/fuzz --target artifact_fuzz
//   ./build/fuzz/artifact_fuzz -max_total_time=300 build/fuzz/artifact-corpus
//
// Seed the corpus with saved artifacts (TransportNetwork.save and
// StreetNetwork.save) prefixed by one selector byte.  The first input byte
// picks the loader (bit 0: street network), the form (bit 1: mapped) and
// verify (bits 2-3: default, true, false); the rest is the file.  Besides
// the sanitizers, the target checks that a load either fails with a message
// or yields a graph a bounded walk runs on (a broken invariant is a refusal
// of the walk, never a crash).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "pelmor_core/artifact/street_section.hpp"
#include "pelmor_core/invariant.hpp"
#include "pelmor_core/streets/search.hpp"
#include "pelmor_network/artifact/network_artifact.hpp"

namespace {

namespace art = pelmor_core::artifact;
namespace na = pelmor_network::network_artifact;

void walk(const pelmor_core::streets::graph::StreetNetwork& g) {
  if (g.vertex_count() == 0) return;
  namespace search = pelmor_core::streets::search;
  const std::vector<search::Seed> seeds{{0, 0.0}};
  auto state = search::borrow_search_state();
  try {
    search::bounded_dijkstra(g, seeds, 500.0, *state);
  } catch (const pelmor_core::InvariantError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  static const std::string path = "/tmp/artifact-fuzz-" + std::to_string(::getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const bool street = selector & 1, mapped = selector & 2;
  const art::Verify verify = (selector >> 2) % 3 == 0 ? art::Verify::Default
                             : (selector >> 2) % 3 == 1 ? art::Verify::Yes
                                                        : art::Verify::No;
  if (street) {
    if (mapped) {
      auto r = art::load_street_mapped(path, verify);
      if (r)
        if (auto* done = std::get_if<art::StreetLoad>(&*r)) walk(done->graph);
    } else if (auto r = art::load_street_owned(path, verify)) {
      walk(r->graph);
    }
    return 0;
  }
  auto loaded = [&]() -> std::optional<na::LoadedArtifact> {
    if (mapped) {
      auto r = na::load_mapped(path, verify);
      if (r)
        if (auto* done = std::get_if<na::LoadedArtifact>(&*r)) return std::move(*done);
      return std::nullopt;
    }
    auto r = na::load_owned(path, verify);
    if (!r) return std::nullopt;
    return std::move(*r);
  }();
  if (!loaded) return 0;
  auto net = na::rebuilt(std::move(*loaded));
  if (net->walking_streets) walk(*net->walking_streets);
  if (net->multimodal_streets) walk(*net->multimodal_streets);
  return 0;
}
