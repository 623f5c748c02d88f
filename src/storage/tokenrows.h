#pragma once

#include <QString>
#include <QVariant>

class Tdm;

// The PKCS#11 token row of table `token`, as the settings tab keeps it: one row, the chosen one.

// Opens `qToken` and adds row 1 ("Token 1", no authentication per transaction) when it is empty.
void EnsureTokenRow(Tdm& dm);
// Deletes every row but the one with id `keepId` (the first row when there is none), in one
// transaction, and makes the kept row current.
void PruneTokenRows(Tdm& dm, const QString& keepId);
// Reads the token list again (a pending edit of its row is posted first, so a new PIN survives a
// cancelled tab) and keeps only the row chosen under "pkcs11id", adding row 1 when none is left.
void LoadChosenTokenRow(Tdm& dm);
// Puts the current row into edit, as the tab shows it for editing.
void BeginTokenRowEdit(Tdm& dm);
// One field of the current row edited; nothing without a row.
void SetTokenRowField(Tdm& dm, const QString& field, const QVariant& value);
// Stores the current row's id as the chosen one and posts a pending edit of the row (a failure is
// logged, not raised).
void SaveTokenRow(Tdm& dm);
