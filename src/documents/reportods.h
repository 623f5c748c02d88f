#pragma once

#include <QString>

#include "documents/sheet.h"

class Tdm;

// The data-only OpenDocument spreadsheet of the report preview: a reduced ODF 1.1 package
// (meta.xml, META-INF/manifest.xml, styles.xml, content.xml; no "mimetype" entry) holding the
// rows of the report's source under the display names of all its fields. Only floating-point
// fields become number cells.

// Writes `source` (may be null: a spreadsheet without a table) into `target`, which the caller
// picked in its save dialog. `baseName` is the report template's name less its extension
// (the meta:generator text). Asks before an existing file is replaced, shows every outcome
// itself ("Export incheiat!!!", "Eroare export!!!" or the failing part) and returns true when
// the file was written. `progress` (may be null) is started for the rows and finished after.
// Raises OdsExportError when the archive cannot be made; the target is then untouched.
bool ExportReportDataToOds(Tdm& dm, const QString& target, const QString& baseName, SheetRows* source,
                           RowProgress* progress);

// The parts, each into `folder`; false when the part could not be saved.
bool WriteReportOdsMeta(const QString& folder, const QString& baseName);
bool WriteReportOdsManifest(const QString& folder);
bool WriteReportOdsStyles(const QString& folder);
bool WriteReportOdsContent(const QString& folder, SheetRows* source, RowProgress* progress);
