#pragma once

#include <QString>

struct MainContext;
class Dataset;

// Asks the authority for the processing state of the declaration with upload index `index`, the
// current row of `list` (one of the four declaration lists), keeps the reply as
// "Stare_mesaj_<index>_<time>.json" and records the answer on that row: status 3 (processed),
// 5 (in processing) or 4 (refused, with the error), the state read trimmed and in any case; a
// refusal about the caller (the daily limit, no rights) leaves the row waiting with its text in
// `stare`. Every exchange that got an HTTP reply advances the row's daily check counter; one that
// got no answer of the service (no reply, an error status, a page of a gateway, a body without a
// state) changes nothing else and holds the row back from the automatic pass (StatusPacing). The
// caller checks the counter's limit. "ok" at once for a blank index.
QString CheckDeclarationStatus(MainContext& main, const QString& index, Dataset& list);
