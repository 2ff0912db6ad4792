// TransportNetwork persistence: save, the static load (owned or memory-mapped),
// the getters mapped and _streets_bytes_read, and _artifact_checksum.
#include <optional>
#include <string>
#include <utility>

#include "args.hpp"
#include "errors.hpp"
#include "logging.hpp"
#include "network.hpp"
#include "artifact_params.hpp"
#include "params.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_network/queries/artifacts.hpp"
#include "reports.hpp"

namespace pelmor_py::network {

namespace {

namespace graph = pelmor_core::streets::graph;
namespace queries = pelmor_network::queries;
using artifact_params::kLoad;
using artifact_params::kSave;

PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSave.parse(args, nargs, kwnames);
    // Only path is read. The network is borrowed after parsing, and the artifact logging phases
    // are opened before the save so that their reporting can be passed into the released call.
    auto [path] = kSave.extract(a);
    ReadAccess net(self);
    logging::BuildPhases phases(logging::kArtifact);
    // The success value is dropped and None is returned; a failed save comes out through or_raise.
    or_raise(released([&] { return queries::save_network(*net, path, phases.reporting()); }));
    return none();
  });
}

// A static method, so the first parameter is ignored and no network is borrowed. The object is
// produced from the file by load_network and handed to wrap.
PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kLoad.parse(args, nargs, kwnames);
    auto [path, mmap, verify] = kLoad.extract(a);
    // mmap stays the raw word at this point and verify stays optional, so None, True and False
    // each reach the query as distinct values.
    const queries::ArtifactLoadQuery query{std::move(path), std::move(mmap), verify};
    logging::BuildPhases phases(logging::kArtifact);
    return wrap(or_raise(released([&] { return queries::load_network(query, phases.reporting()); })));
  });
}

Ref mapped(const TransportNetwork& net) {
  // The && short-circuits, so a network without walking streets reports False without
  // dereferencing it. PyBool_FromLong returns a new reference, which Ref::steal adopts without
  // adding another.
  return Ref::steal(PyBool_FromLong(net.walking_streets && graph::is_mapped(*net.walking_streets)));
}

Ref streets_bytes_read(const TransportNetwork& net) {
  return check(PyLong_FromUnsignedLongLong(net.streets_bytes_read));
}

// Registered as a no-argument method, so the second parameter is the unused argument slot.
PyObject* artifact_checksum(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess net(self);
    // net stays borrowed for the whole checksum call. The hex text is then built into a str using
    // its explicit length.
    const std::string text = or_raise(released([&] { return queries::network_checksum(*net); }));
    return check(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
  });
}

const std::string kSaveDoc = kSave.doc(
    "Save the network as a reusable artifact.\n\n"
    "Everything queries need (feed, timetable, calendar, footpaths, geometry\n"
    "layers, street graphs with their hierarchy, stored transfer and shortcut\n"
    "sets) is written behind a versioned header with two checksummed\n"
    "sections. The file is staged beside ``path`` and moved into place by\n"
    "one atomic rename, so readers see the old file or the new one, never a\n"
    "part. Build diagnostics (quarantined trips, feed notes) are not saved.");
const std::string kLoadDoc = kLoad.doc(
    "Load a network saved with ``save``.\n\n"
    "A file of another format version is refused, naming the pelmor that\n"
    "wrote it; a damaged payload fails its checksum. Artifacts are trusted\n"
    "input, like pickles: load only files you or your pipeline wrote.\n\n"
    "mmap : {'off', 'auto', 'require'}\n"
    "    'off' reads the whole file. 'auto' and 'require' map it and use the\n"
    "    street graphs' arrays in place (shared between processes, paged in\n"
    "    on use); 'auto' falls back to reading when mapping is unavailable\n"
    "    (for example with PELMOR_DISABLE_MMAP set), 'require' raises.\n"
    "verify : bool or None\n"
    "    Whether to check the street section's checksum (and, mapped, the\n"
    "    walking hierarchy against its graph). None checks it on a read load\n"
    "    and skips it on a mapped one, which would otherwise page in the\n"
    "    whole section. Replace a mapped file by saving over it; never rewrite\n"
    "    or truncate it in place.");

// The save and load docs are std::string objects declared earlier in the file, so they are built
// before this table points at them. The checksum's doc is a literal with its signature line
// written out by hand.
PyMethodDef kMethods[] = {
    kSave.def(&save, kSaveDoc),
    kLoad.def(&load, kLoadDoc),
    method_noargs("_artifact_checksum", &artifact_checksum,
                  "_artifact_checksum($self)\n--\n\n"
                  "A SHA-256 hex identity of the network. Loaded from an artifact and\n"
                  "unchanged since, it hashes that file (streamed and bound to the\n"
                  "checksums read at load), stable across processes; otherwise it\n"
                  "digests the content a save would write, strong but comparable only\n"
                  "within this process. Internal."),
};

// Each getter reaches a function taking a const TransportNetwork through read_getter, so both read
// the network the same way.
PyGetSetDef kGetters[] = {
    getter("mapped", &read_getter<&mapped>,
           "True when the walking street graph's arrays are memory-mapped views of\n"
           "the artifact the network was loaded from."),
    getter("_streets_bytes_read", &read_getter<&streets_bytes_read>,
           "Internal: street-section bytes the load read: the section's length for\n"
           "a read load, only the optional arrays for an unverified mapped load,\n"
           "0 for a network built from GTFS."),
};

MethodTable kTable{kMethods, kGetters};
// Evaluated during static initialisation to add these methods and getters to TransportNetwork; the
// flag itself is never read.
const bool kRegistered = register_table(ClassId::TransportNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::network
