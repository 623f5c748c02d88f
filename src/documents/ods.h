#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "documents/sheet.h"

class Dataset;
class Tdm;
class ZipStreamWriter;

// The OpenDocument spreadsheet of the list exports (ODF 1.2 package without a "mimetype" entry):
// meta.xml, styles.xml and manifest.rdf (fixed texts), content.xml and META-INF/manifest.xml,
// written into a working folder and zipped into the target. A cell is a number cell for a
// floating-point or 32-bit integer field, for a number the database holds, and for a text written
// exactly as its column shows that number (ShowsAsWritten): "1.50", " 7" or an identifier such as
// "0001234" or "1E3" stays a text, and so does every cell of a Text column.

// One per field, in order. A field without one shows integer fields whole and others in the
// general format.
using OdsNumberFormats = std::vector<OdsNumberFormat>;

// Writes `rows` under `captions` (the field names when empty) into `fileName`. Asks before an
// existing file is replaced and shows every outcome itself ("Export incheiat!!!" or the failing
// part); true when the file was written. `rows` may be null: a spreadsheet without a table.
// `progress` (may be null) follows the rows. A failure of the zip step raises OdsExportError;
// the old file is then untouched.
bool ExportRowsToOds(Tdm& dm, const QString& fileName, SheetRows* rows, const QStringList& captions,
                     RowProgress* progress, const OdsNumberFormats& formats = {});

// The same over the visible rows of `dataset` and the fields `fieldNames` (a name the dataset
// lacks raises DbError before anything is written).
bool ExportDatasetToOds(Tdm& dm, const QString& fileName, Dataset* dataset, const QStringList& fieldNames,
                        const QStringList& captions, RowProgress* progress, const OdsNumberFormats& formats = {});

// The parts, each into `folder`; false when the part could not be saved.
bool WriteOdsMeta(const QString& folder, const QString& fileName);
bool WriteOdsStylesAndRdf(const QString& folder);
bool WriteOdsManifest(const QString& folder);
// content.xml, into the entry `zip` has begun; the pictures of BLOB fields are saved into
// `folder`/Pictures. A failure of the archive raises OdsExportError.
void WriteOdsContent(ZipStreamWriter& zip, const QString& folder, SheetRows* rows, const QStringList& captions,
                     RowProgress* progress, const OdsNumberFormats& formats = {});
// The text of a number cell as the content gets it without a QString; false when `value` is
// not written that way. For the tests that hold it to FieldText.
bool OdsNumberTextForTesting(const QVariant& value, FieldKind kind, QString* text);

// The base name of a target: its file name less its last four characters ("Primite" for
// ".../Primite.ods").
QString OdsBaseName(const QString& fileName);
