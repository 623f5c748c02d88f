#pragma once

#include <QString>

// Start at logon: an XDG autostart entry "<name>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart). `name` is the executable's file name; `program` the full path started.
QString AutostartEntryPath(const QString& name);
// Writes the entry (Exec quoted and escaped per the Desktop Entry rules). False when the file
// cannot be written, with the cause in `error`.
bool EnableAutostart(const QString& name, const QString& program, QString* error = nullptr);
// Removes the entry when it exists. False when it stays, with the cause in `error`.
bool DisableAutostart(const QString& name, QString* error = nullptr);
bool AutostartEnabled(const QString& name);
// The Exec value for one program path, without arguments.
QString DesktopExecQuoted(const QString& program);
// The running program's own entry (named by its executable without ".exe"): written when `on`,
// else removed. "" when done, else why not (the entry then is as it was).
QString SetProgramAutostart(bool on);
