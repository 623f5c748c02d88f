#pragma once

#include <atomic>

// Process-wide values of the entry point.
namespace AppState {
// Set when the application is told to end ("Inchide aplicatia", a failed database connection).
// Long loops, socket reads and the deferred start-up read it.
inline std::atomic<bool> ApplicationEnding{false};
} // namespace AppState
