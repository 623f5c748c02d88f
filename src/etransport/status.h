#pragma once

#include <QString>

struct MainContext;
class Dataset;

// Asks the authority for the processing state of the declaration with upload index `index`, the
// current row of `list` (one of the four declaration lists), keeps the reply as
// "Stare_mesaj_<index>_<time>.json" and records the answer on that row: status 3 (processed),
// 5 (in processing) or 4 (refused, with the error), each answer advancing the row's daily check
// counter. The caller checks the counter's limit. "ok" at once for a blank index.
QString CheckDeclarationStatus(MainContext& main, const QString& index, Dataset& list);
