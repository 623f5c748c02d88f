#pragma once

#include <QString>

class Dataset;
class Tdm;

// Adds the declaration file at `path` to `target` (one of the four declaration lists) as a new
// row with status 1, or finds the identical row already there. True when the file's row is in
// the list: it is then the list's current row and, when `rowId` is given, its id is written
// there (callers upload that row next, by id). False with the reason in dm.LastError, which is
// empty when the file is missing or vanished before it could be stored.
// An earlier row of the same declaration (date, number, declarant and partner; for deletions and
// vehicle changes also the UIT) that was never uploaded gives way to the new file; one without a
// number (or UIT) is never taken for another.
// The stored file and its row are written together: neither is kept without the other.
bool ImportTransportXml(Tdm& dm, const QString& path, Dataset& target, qint64* rowId = nullptr);
