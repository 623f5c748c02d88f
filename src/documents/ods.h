#pragma once

#include <QString>
#include <QStringList>

#include "documents/sheet.h"

class Dataset;
class Tdm;

// The OpenDocument spreadsheet of the list exports (ODF 1.2 package without a "mimetype" entry):
// meta.xml, styles.xml and manifest.rdf (fixed texts), content.xml and META-INF/manifest.xml,
// written into a working folder and zipped into the target.

// Writes `rows` under `captions` (the field names when empty) into `fileName`. Asks before an
// existing file is replaced and shows every outcome itself ("Export incheiat!!!" or the failing
// part); true when the file was written. `rows` may be null: a spreadsheet without a table.
// `progress` (may be null) follows the rows. A failure of the zip step raises OdsExportError;
// the old file is then untouched.
bool ExportRowsToOds(Tdm& dm, const QString& fileName, SheetRows* rows, const QStringList& captions,
                     RowProgress* progress);

// The same over the visible rows of `dataset` and the fields `fieldNames` (a name the dataset
// lacks raises DbError before anything is written).
bool ExportDatasetToOds(Tdm& dm, const QString& fileName, Dataset* dataset, const QStringList& fieldNames,
                        const QStringList& captions, RowProgress* progress);

// The parts, each into `folder`; false when the part could not be saved.
bool WriteOdsMeta(const QString& folder, const QString& fileName);
bool WriteOdsStylesAndRdf(const QString& folder);
bool WriteOdsContent(const QString& folder, SheetRows* rows, const QStringList& captions, RowProgress* progress);
bool WriteOdsManifest(const QString& folder);

// The base name of a target: its file name less its last four characters ("Primite" for
// ".../Primite.ods").
QString OdsBaseName(const QString& fileName);
