// StreetNetwork persistence: save, the static load (owned or memory-mapped),
// _artifact_checksum and the getters mapped and _streets_bytes_read.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "args.hpp"
#include "artifact_options.hpp"
#include "errors.hpp"
#include "params.hpp"
#include "pelmor_core/artifact/digest.hpp"
#include "pelmor_core/artifact/street_section.hpp"
#include "streets.hpp"

namespace pelmor_py::streets {

namespace {

namespace art = pelmor_core::artifact;
namespace graph = pelmor_core::streets::graph;
namespace queries = pelmor_network::queries;

constexpr auto kSave = params::method("save", params::Required<std::string>{"path"});

PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSave.parse(args, nargs, kwnames);
    auto [path] = kSave.extract(a);
    ReadAccess streets(self);
    auto result = released([&]() -> queries::QueryResult<void> {
      auto [payload, section] =
          art::encode_street_artifact(graph::to_parts(streets->graph), streets->elevation_metadata);
      auto written = art::write_container(path, art::kStreetMagic, art::kStreetVersion, payload, section);
      if (!written) return queries::value_error(written.error().message);
      return {};
    });
    or_raise(std::move(result));
    return none();
  });
}

constexpr auto kLoad =
    params::static_method("load", params::Required<std::string>{"path"}, params::Default<std::string>{"mmap", "off"},
                          params::NoneDefault<bool>{"verify"});

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kLoad.parse(args, nargs, kwnames);
    auto [path, mmap, verify_arg] = kLoad.extract(a);
    const artifact_options::MmapMode mode = or_raise(artifact_options::mmap_mode(mmap));
    const art::Verify verify = artifact_options::verify_of(verify_arg);
    std::optional<art::ArtifactSource> source = art::read_source(path, art::kStreetMagic, art::kStreetVersion);
    auto loaded = released([&]() -> queries::QueryResult<art::StreetLoad> {
      if (mode != artifact_options::MmapMode::Off) {
        auto mapped = art::load_street_mapped(path, verify);
        if (!mapped) return queries::value_error(mapped.error().message);
        if (auto* done = std::get_if<art::StreetLoad>(&*mapped)) return std::move(*done);
        const std::string& reason = std::get<art::MappingUnavailable>(*mapped).reason;
        if (mode == artifact_options::MmapMode::Require) return artifact_options::require_refusal(path, reason);
      }
      auto owned = art::load_street_owned(path, verify);
      if (!owned) return queries::value_error(owned.error().message);
      return std::move(*owned);
    });
    art::StreetLoad done = or_raise(std::move(loaded));
    auto streets = std::make_unique<StreetNetwork>();
    streets->graph = std::move(done.graph);
    streets->elevation_metadata = std::move(done.elevation);
    streets->artifact_source = std::move(source);
    streets->streets_bytes_read = done.bytes_read;
    return wrap(std::move(streets));
  });
}

PyObject* artifact_checksum(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess streets(self);
    const std::string text = released([&] {
      if (streets->artifact_source) {
        const art::ArtifactSource& s = *streets->artifact_source;
        if (auto d = art::file_digest(s.path, s.payload_crc, s.streets_crc)) return *d;
      }
      return art::street_content_digest(graph::to_parts(streets->graph), streets->elevation_metadata);
    });
    return check(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
  });
}

PyObject* mapped(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess streets(self);
    return Ref::steal(PyBool_FromLong(graph::is_mapped(streets->graph)));
  });
}

PyObject* streets_bytes_read(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess streets(self);
    return check(PyLong_FromUnsignedLongLong(streets->streets_bytes_read));
  });
}

const std::string kSaveDoc = kSave.doc(
    "Save the street network as a reusable artifact.\n\n"
    "The file is staged beside ``path`` and moved into place by one atomic\n"
    "rename, so readers see the old file or the new one, never a part.");
const std::string kLoadDoc = kLoad.doc(
    "Load a street network saved with ``save``.\n\n"
    "mmap : {'off', 'auto', 'require'}\n"
    "    'off' reads the whole file. 'auto' and 'require' map it and use the\n"
    "    core arrays in place; 'auto' falls back to reading when mapping is\n"
    "    unavailable (for example with PELMOR_DISABLE_MMAP set), 'require'\n"
    "    raises.\n"
    "verify : bool or None\n"
    "    Whether to check the street section's checksum. None checks it on a\n"
    "    read load and skips it on a mapped one.\n\n"
    "Artifacts are trusted input, like pickles: load only files you or your\n"
    "pipeline wrote. Replace a mapped file by saving over it; never rewrite\n"
    "or truncate it in place.");

PyMethodDef kMethods[] = {
    kSave.def(&save, kSaveDoc),
    kLoad.def(&load, kLoadDoc),
    method_noargs("_artifact_checksum", &artifact_checksum,
                  "_artifact_checksum($self)\n--\n\n"
                  "A deterministic content digest over everything ``save`` would persist,\n"
                  "as a SHA-256 hex string; for a street network loaded from a file that\n"
                  "is unchanged since, the digest of that file. Internal."),
};

PyGetSetDef kGetters[] = {
    getter("mapped", &mapped, "Whether the street arrays are memory-mapped views of the artifact."),
    getter("_streets_bytes_read", &streets_bytes_read,
           "STREETS-section bytes the load explicitly read: the section's length\n"
           "for a read load, only the optional arrays for an unverified mapped\n"
           "load (0 without them), 0 for a network built by the constructor.\n"
           "Internal."),
};

MethodTable kTable{kMethods, kGetters};
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
