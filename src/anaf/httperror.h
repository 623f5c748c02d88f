#pragma once

#include <QString>

class Tdm;

// The error event of every authority HTTP client: two log rows, nothing else. The first
// ("Eroare comunicatie ANAF", code + " " + description) is kept for the record; the second
// ("Eroare", "Eroare comunicatie ANAF" + code + " " + description) is the one the error journal lists.
void LogAuthorityHttpError(Tdm& dm, int code, const QString& description);
