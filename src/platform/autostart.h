#pragma once

#include <QString>

// Start at logon: an XDG autostart entry "<name>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart). `name` is the executable's file name; `program` the full path started.
QString AutostartEntryPath(const QString& name);
// Writes the entry (Exec quoted and escaped per the Desktop Entry rules). False when the file
// cannot be written.
bool EnableAutostart(const QString& name, const QString& program);
// Removes the entry when it exists.
void DisableAutostart(const QString& name);
bool AutostartEnabled(const QString& name);
// The Exec value for one program path, without arguments.
QString DesktopExecQuoted(const QString& program);
// The running program's own entry (named by its executable without ".exe"): written when `on`,
// else removed. A failure is ignored, as the entry is a convenience.
void SetProgramAutostart(bool on);
