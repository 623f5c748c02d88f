#pragma once

#include <QString>
#include <QVariant>

class Tdm;

// Adds a validated invoice file to the sent list (qFacturi) for the upload pass. True when the
// invoice is in the list afterwards (added now or already there); false with the reason in
// dm.LastError otherwise. Shows nothing. Database errors reach the caller. The third argument
// is accepted for the callers' sake and has no effect.
bool ImportSentInvoice(Tdm& dm, const QString& path, const QVariant& unused = {});
