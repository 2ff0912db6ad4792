// Registration and collection of the method and getter tables of the module's classes.
#include "classes.hpp"

#include <atomic>

namespace pelmor_py {

namespace {

// One atomic list head per class, kept in a function-local static array so that it is
// zero-initialised before any other file's static initialiser pushes to it. ClassId converts to
// the index 0 or 1.
std::atomic<MethodTable*>& head(ClassId cls) {
  static std::atomic<MethodTable*> heads[kClassCount];
  return heads[static_cast<int>(cls)];
}

struct Collected {
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getters;
};

// The lists are built on the first call and then reused. The sentinels appended below keep
// `methods` non-empty, so a table registered after the first collection is never picked up.
Collected& collected(ClassId cls) {
  static Collected all[kClassCount];
  Collected& c = all[static_cast<int>(cls)];
  if (c.methods.empty()) {
    // The acquire load pairs with the release exchange in register_table. Tables come out
    // newest-first, because registration pushes at the head.
    for (MethodTable* t = head(cls).load(std::memory_order_acquire); t; t = t->next) {
      // A table may end with its own sentinel; only named entries are taken.
      for (const PyMethodDef& m : t->methods)
        if (m.ml_name) c.methods.push_back(m);
      for (const PyGetSetDef& g : t->getters)
        if (g.name) c.getters.push_back(g);
    }
    c.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    c.getters.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  }
  return c;
}

}  // namespace

// When the exchange fails, `old` is reloaded with the current head and the loop relinks
// `table.next` to it. The constant true only lets the call initialise a namespace-scope bool.
bool register_table(ClassId cls, MethodTable& table) noexcept {
  auto& h = head(cls);
  MethodTable* old = h.load(std::memory_order_relaxed);
  do {
    table.next = old;
  } while (!h.compare_exchange_weak(old, &table, std::memory_order_release, std::memory_order_relaxed));
  return true;
}

Ref make_class(const char* qualified_name, ClassId cls, int size, newfunc construct, destructor dealloc,
               const char* doc) {
  PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(construct)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_methods, collected_methods(cls).data()},
      {Py_tp_getset, collected_getters(cls).data()},
      {0, nullptr},
  };
  PyType_Spec spec{qualified_name, size, 0, Py_TPFLAGS_DEFAULT, slots};
  return check(PyType_FromSpec(&spec));
}

std::span<PyMethodDef> collected_methods(ClassId cls) { return collected(cls).methods; }
std::span<PyGetSetDef> collected_getters(ClassId cls) { return collected(cls).getters; }

}  // namespace pelmor_py
