// StreetNetwork persistence: save, the static load (owned or memory-mapped),
// _artifact_checksum and the getters mapped and _streets_bytes_read.
#include <optional>
#include <string>
#include <utility>

#include "args.hpp"
#include "errors.hpp"
#include "artifact_params.hpp"
#include "params.hpp"
#include "pelmor_core/streets/parts.hpp"
#include "pelmor_network/queries/artifacts.hpp"
#include "streets.hpp"

namespace pelmor_py::streets {

namespace {

namespace graph = pelmor_core::streets::graph;
namespace queries = pelmor_network::queries;
using artifact_params::kLoad;
using artifact_params::kSave;

// Implements StreetNetwork persistence in three parts. `save` and `_artifact_checksum` read the
// network under ReadAccess. The static `load` builds an ArtifactLoadQuery from path, mmap mode and
// verify flag and wraps the loaded network in a new Python object. The `mapped` and
// `_streets_bytes_read` getters report how the arrays were loaded. Every engine call runs inside
// released, and every entry goes through boundary so that C++ errors become Python exceptions.
PyObject* save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kSave.parse(args, nargs, kwnames);
    auto [path] = kSave.extract(a);
    ReadAccess streets(self);
    or_raise(released([&] { return queries::save_street_network(*streets, path); }));
    return none();
  });
}

// The unnamed first parameter reflects that load is a static method: it reads no instance and
// works only from its arguments.
PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return boundary([&] {
    const Args a = kLoad.parse(args, nargs, kwnames);
    auto [path, mmap, verify] = kLoad.extract(a);
    const queries::ArtifactLoadQuery query{std::move(path), std::move(mmap), verify};
    // On success wrap turns the engine's loaded network into a new Python object. On failure
    // or_raise throws before wrap is reached.
    return wrap(or_raise(released([&] { return queries::load_street_network(query); })));
  });
}

PyObject* artifact_checksum(PyObject* self, PyObject*) {
  return boundary([&] {
    ReadAccess streets(self);
    // This call returns the hex text directly rather than a result, so it goes through no or_raise
    // and has no error path of its own.
    const std::string text = released([&] { return queries::street_network_checksum(*streets); });
    return check(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size())));
  });
}

PyObject* mapped(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess streets(self);
    // Ref::steal adopts the new reference that PyBool_FromLong returns. is_mapped is asked of the
    // graph member.
    return Ref::steal(PyBool_FromLong(graph::is_mapped(streets->graph)));
  });
}

PyObject* streets_bytes_read(PyObject* self, void*) {
  return boundary([&] {
    ReadAccess streets(self);
    // The counter is stored on the network; this getter only converts it to a Python integer.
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
// Registers both the methods and the getters for StreetNetwork at static initialisation.
const bool kRegistered = register_table(ClassId::StreetNetwork, kTable);

}  // namespace

}  // namespace pelmor_py::streets
