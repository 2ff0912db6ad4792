#pragma once
// The bridge to the Python log dispatch: records are 6-tuples
// (target, level, message, phase, elapsed, progress) handed to one installed
// callable, and only when the threshold admits their level.  When not armed
// every facility costs a load and a compare.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "py.hpp"

namespace pelmor_py::logging {

inline constexpr std::uint32_t kDebug = 10;
inline constexpr std::uint32_t kInfo = 20;
inline constexpr std::uint32_t kWarning = 30;

inline constexpr std::string_view kBuild = "pelmor.build";
inline constexpr std::string_view kMatrix = "pelmor.matrix";
inline constexpr std::string_view kArtifact = "pelmor.artifact";

// True when a record of this level would be delivered.
bool armed(std::uint32_t level) noexcept;

struct Progress {
  std::string_view label;
  std::size_t done;
  std::size_t total;
};

// Delivers an already built record (the caller checked `armed`).  Takes the
// interpreter lock for the delivery; anything the dispatch raises is dropped,
// but for an interruption (KeyboardInterrupt, SystemExit), which the method
// that logged raises when it returns.
void deliver(std::string_view target, std::uint32_t level, std::string_view message,
             std::optional<std::string_view> phase, std::optional<double> elapsed,
             std::optional<Progress> progress) noexcept;

// One record; `message` is a callable returning the text, run only when armed.
template <class MessageBuilder>
void emit_full(std::string_view target, std::uint32_t level, MessageBuilder&& message,
               std::optional<std::string_view> phase = std::nullopt, std::optional<double> elapsed = std::nullopt,
               std::optional<Progress> progress = std::nullopt) {
  if (!armed(level)) return;
  const std::string text = message();
  deliver(target, level, text, phase, elapsed, progress);
}

// Seconds since `start` on the monotonic clock, 0.0 if the clock reads earlier.
double seconds_since(std::chrono::steady_clock::time_point start) noexcept;

class PhaseTimer {
 public:
  static PhaseTimer start(std::string_view target, std::string_view phase, std::string_view start_message,
                          std::string_view finish_message);
  // Reports "{finish message} in {elapsed:.1f} s" at level 20.  A timer
  // dropped without finish() (the phase failed) reports nothing more.
  void finish() &&;

 private:
  PhaseTimer(std::string_view target, std::string_view phase, std::string_view finish)
      : target_(target), phase_(phase), finish_(finish), start_(std::chrono::steady_clock::now()) {}
  std::string target_, phase_, finish_;
  std::chrono::steady_clock::time_point start_;
};

// Progress of a parallel query: a record every 5 per cent of `total`, only
// for 40 requests or more and only when INFO records are wanted at creation.
class ProgressTicker {
 public:
  ProgressTicker(std::string label, std::size_t total);
  void tick() noexcept;
  bool enabled() const { return enabled_; }
  // tick as a callback for an engine product; empty when disabled, so the
  // engine skips the calls.
  std::function<void()> callback() {
    if (!enabled_) return {};
    return [this] { tick(); };
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::string label_;
  std::size_t total_;
  std::size_t step_;
  std::atomic<std::size_t> done_{0};
  std::size_t last_mark_ = 0;
  std::mutex mark_mutex_;
  bool enabled_;
};

// A feed warning: a WARNING record on "pelmor.build" when armed, and always
// warnings.warn(message, UserWarning, 2).  Returns false with the Python
// error set when warning raised (warnings turned into errors).  Needs the GIL.
bool build_warning(std::string_view message);

// The module functions set_log_level and install_log_dispatch.
PyMethodDef& set_log_level_def();
PyMethodDef& install_log_dispatch_def();

}  // namespace pelmor_py::logging
