#pragma once

#include <QString>

struct lxw_workbook;

// The end of every XLSX the program writes through libxlsxwriter. The library writes each part of
// the book into a working file of its temporary folder without looking at those writes, then
// copies the working files into the book: with that folder full it still reports a book whose
// parts are empty. So what it wrote is read back before the book counts as written.

// Closes `book`, made into `path` with its working files in `tempFolder` ("" for the system's
// temporary folder), and reads the book back: every part whole, every XML part well-formed.
// True when it is; false otherwise, with what failed and, when a trial write in the temporary
// folder or in the book's own folder fails, the system's reason for it.
bool CloseWorkbookChecked(lxw_workbook* book, const QString& path, const QString& tempFolder, QString* error);

// Why nothing can be written into `folder` (the system's text), or "" when a trial write of a
// few blocks there works. The trial file is removed.
QString FolderWriteProblem(const QString& folder);
