// The extension module _pelmor: its one exported entry and the order in
// which its attributes are registered.
#define PELMOR_NUMPY_IMPORT
#include "numpy.hpp"

#include "pelmor_core/notices.hpp"

#include "aggregate.hpp"
#include "logging.hpp"
#include "network.hpp"
#include "streets.hpp"
#include "street_footpaths.hpp"
#include "workers.hpp"

namespace pelmor_py {

// On failure, NumPy's import_array1 macro returns its argument, false, from this function with a
// Python error set; otherwise execution falls through to return true.
bool import_numpy() {
  import_array1(false);
  return true;
}

namespace {

constexpr const char* kVersion = "0.29.0";

// An m_size of -1 marks a module whose state lives in globals, which matches the
// single-interpreter rule enforced in PyInit__pelmor.
PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, "_pelmor", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

// Holds one reference forever; a repeated init in the same interpreter returns this same module.
PyObject* g_module = nullptr;

// The engine's own warnings become WARNING records on pelmor.matrix.
void engine_warning(std::string_view message) noexcept {
  if (logging::armed(logging::kWarning))
    logging::deliver(logging::kMatrix, logging::kWarning, message, std::nullopt, std::nullopt, std::nullopt);
}
// Stays -1 until the first successful init records the interpreter's ID.
std::int64_t g_interpreter = -1;

// PyModule_AddObjectRef does not steal a reference: the module takes its own, and `value` drops
// the caller's when it goes out of scope.
void add(PyObject* module, const char* name, Ref value) {
  check_status(PyModule_AddObjectRef(module, name, value.get()));
}

void add_function(PyObject* module, PyMethodDef& def) {
  Ref name = check(PyUnicode_FromString("_pelmor"));
  // "_pelmor" is passed as the function's module name.
  add(module, def.ml_name, check(PyCFunction_NewEx(&def, nullptr, name.get())));
}

void register_attributes(PyObject* m) {
  add(m, "__version__", to_py(kVersion));
  add(m, "TransportNetwork", network::make_type());
  add(m, "StreetNetwork", streets::make_type());
  add_function(m, access::aggregate_opportunity_sums_def());
  add_function(m, access::aggregate_opportunity_sums_f64_def());
  add_function(m, access::aggregate_nearest_def());
  add_function(m, access::aggregate_nearest_f64_def());
  add_function(m, streets::street_footpaths_def());
  add_function(m, logging::set_log_level_def());
  add_function(m, logging::install_log_dispatch_def());
  add_function(m, workers::probe_workers_def());
  add(m, "STREET_MAX_SEGMENT_METERS", to_py(100.0));
  add(m, "STREET_DISTANCE_PROVENANCE", to_py("osm_edge_length+geodesic_connector"));
}

}  // namespace

}  // namespace pelmor_py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__pelmor() {
  using namespace pelmor_py;
  // A second call in the first interpreter returns the existing module; a call from any other
  // interpreter raises ImportError.
  return boundary([]() -> Ref {
    const std::int64_t interp = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (g_module) {
      if (interp != g_interpreter) raise(PyExc_ImportError, "_pelmor cannot be loaded into a second sub-interpreter");
      return Ref::borrow(g_module);
    }
    // The no-argument raise passes on the error NumPy left pending.
    if (!import_numpy()) raise();
    Ref m = check(PyModule_Create(&g_module_def));
    register_attributes(m.get());
    shutdown::install();
    pelmor_core::notices::install(&engine_warning);
    // Ref(m) adds a reference that g_module keeps after release, while `m` itself is returned to
    // the importer.
    g_module = Ref(m).release();
    g_interpreter = interp;
    return m;
  });
}
