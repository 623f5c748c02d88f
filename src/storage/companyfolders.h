#pragma once

#include <QString>
#include <QStringList>

class Tdm;

// The company's folder: the "eFactura" (flag true) or "eTransport" folder, the kind sub-folder
// ("Transmise", "Primite", "Raspuns") and the tax code followed by "_" and the company's sanitised
// name (25 characters at most). Creates what is missing; moves a folder named by the tax code
// alone to the named form and rewrites the stored paths under it. With `plain` the name part is
// left out. A tax code that is not digits never becomes a path part verbatim.
QString CompanyFolder(Tdm& dm, bool efactura, const QString& kind, const QString& taxCode, bool plain = false);

// Every existing folder of the company under the kind folder, whatever name the company had when
// it was made: the one CompanyFolder names now first, then the one of the tax code alone, then
// those of its earlier names ("<tax code>_..."). Creates and moves nothing. A company that was
// renamed keeps its earlier folder (and what lies in it); this is how its files are found there.
QStringList CompanyFolders(Tdm& dm, bool efactura, const QString& kind, const QString& taxCode);

// Keeps the characters 32..126 except "/", then QuoteSqlText. Used for the parts of reply-file names.
QString SqlSafeText(const QString& text);
// Doubles every single quote and every backslash.
QString QuoteSqlText(const QString& text);

// The key filter of numeric edit boxes, on the edit's state. Returns false when the key is
// dropped; `text`, `cursor` and the selection may be changed.
struct NumericEditState
{
    QString text;
    int cursor = 0;
    int selectionStart = 0;
    int selectionLength = 0;
};
bool NumericKeyPress(NumericEditState& edit, QChar key);
