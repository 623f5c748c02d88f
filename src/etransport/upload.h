#pragma once

#include <QString>

struct MainContext;
class Dataset;

// Uploads the current row of `list` (one of the four declaration lists) when it has a company tax
// code and no upload index: its stored file is written back into the company's e-Transport
// "Transmise" folder (the recorded file when it is intact, else the stored bytes) and that copy is
// uploaded. "ok" when nothing failed, also when there was nothing to upload.
QString UploadCurrentDeclaration(MainContext& main, Dataset& list);

// Uploads the file at `xmlPath` as the declaration of the current row of `list` and records the
// authority's answer on that row: upload index, time, trace id, status 2 (and the UIT of a
// notification), or status 4 with the last error. "ok" or the texts gathered.
QString UploadDeclarationFile(MainContext& main, const QString& xmlPath, Dataset& list);
