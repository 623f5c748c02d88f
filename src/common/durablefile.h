#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// Writing a file so that it counts only once it is whole on the disk, and so that every failure
// names its cause in the system's words ("No space left on device"). The cause is read where the
// step fails: a later close() clears the device's error, and a short write sets none at all.

// Writes every byte of `data`; a write that stops short is taken up again, so that the system
// says why it stopped. False with the cause in `error`.
bool WriteAllBytes(QFileDevice& file, const char* data, qint64 size, QString* error);
inline bool WriteAllBytes(QFileDevice& file, const QByteArray& bytes, QString* error)
{
    return WriteAllBytes(file, bytes.constData(), bytes.size(), error);
}
// Copies what is left of `in` into `out` (written as WriteAllBytes writes). False with the cause,
// the read's or the write's.
bool CopyRestOfFile(QFileDevice& in, QFileDevice& out, QString* error);
// Hands what Qt still holds to the system (taken up again after a short write, as above).
bool FlushFile(QFileDevice& file, QString* error);
// Flushes `file` and has the system put its data on the disk.
bool SyncFile(QFileDevice& file, QString* error);
// The same for a closed file, by name.
bool SyncFile(const QString& path, QString* error);
// Puts the folder's entries (a file renamed into it) on the disk.
bool SyncFolder(const QString& folder, QString* error);
// Closes `file` and says whether the close went through, with the cause (read before anything
// clears it) when not.
bool CloseFile(QFileDevice& file, QString* error);
// Writes `bytes` as the whole content of the file at `path` (made, or emptied first), closed when
// it returns. False with the cause of the step that failed; what was written stays for the caller
// to remove.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error);

// Puts the closed file `source` in the place of `target` in one step: `source` is synced first and
// the target's folder after the rename, so that after a power loss either the older file is there
// or the whole new one. False with the cause; `crossDevice` is set when the two lie on different
// file systems, where no rename can do it (nothing has changed then).
bool RenameSynced(const QString& source, const QString& target, QString* error, bool* crossDevice = nullptr);
