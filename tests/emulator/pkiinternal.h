#pragma once

#include <QString>

// Files of the test PKI that only the emulator's listeners use.
namespace emulator_internal {
// "server", "wrongname" or "untrusted": the listener's certificate (PEM).
QString ServerCertFile(const QString& kind);
// The key shared by the server certificates (PEM).
QString ServerKeyFile();
} // namespace emulator_internal
