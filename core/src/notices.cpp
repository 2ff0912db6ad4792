// The engine's warning sink.
#include "pelmor_core/notices.hpp"

#include <atomic>

namespace pelmor_core::notices {

namespace {
// Null until install is called, and warn drops messages while it is; the release store pairs with
// the acquire load in warn.
std::atomic<Sink> g_sink{nullptr};
}  // namespace

void install(Sink sink) noexcept { g_sink.store(sink, std::memory_order_release); }

void warn(std::string_view message) noexcept {
  if (const Sink sink = g_sink.load(std::memory_order_acquire)) sink(message);
}

}  // namespace pelmor_core::notices
