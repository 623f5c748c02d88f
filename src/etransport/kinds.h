#pragma once

#include <QString>

#include "storage/tdm.h"

// The four kinds of e-Transport declaration: `avize`.`tip`, the list that holds them, the sheet
// of the eTransport tab and the name under which another program announces one on the local
// request port.
struct TransportKind
{
    int tip;             // 0 notification, 1 correction, 2 deletion, 3 vehicle change
    const char* sheet;   // the sheet's component name
    const char* caption; // the sheet's caption
    const char* requestName;
    Dataset Tdm::*list;
};

inline constexpr int kTransportKindCount = 4;

// The kind with this `tip` (0..3).
const TransportKind& TransportKindAt(int tip);
// The list of declarations of that kind.
Dataset& DeclarationList(Tdm& dm, int tip);
// The kind whose list `list` is; -1 when it is none of the four.
int DeclarationKindOf(const Tdm& dm, const Dataset& list);
// The kind announced by a request line ("Notificare_eTransport", ...); -1 for any other text.
int TransportKindForRequest(const QString& line);
