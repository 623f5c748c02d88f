/*
 * Keeps the token table at one row: the one recorded as the selected token, or else the first.
 * EnsureTokenRow adds "Token 1" with id 1 when the table is empty. PruneTokenRows deletes every
 * other row in one transaction. LoadChosenTokenRow posts any pending edit, refreshes, then ensures
 * and prunes around the configured id. SetTokenRowField and SaveTokenRow edit and post that row,
 * and SaveTokenRow records its id as the selected token.
 */
#include "storage/tokenrows.h"

#include <exception>

#include "storage/configkeys.h"
#include "storage/database.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {
const QString kId = QStringLiteral("id");

// Edit and Insert are the states with an unposted change.
bool Editing(const Dataset& q)
{
    return q.GetState() == Dataset::State::Edit || q.GetState() == Dataset::State::Insert;
}
} // namespace

// Opens the dataset itself, so callers need not open it first.
void EnsureTokenRow(Tdm& dm)
{
    Dataset& q = dm.qToken;
    q.Open();
    if (q.RecordCount() > 0)
        return;
    q.Append();
    q.SetField(kId, 1);
    q.SetField(QStringLiteral("nume"), QStringLiteral("Token 1"));
    q.SetField(QStringLiteral("auth"), 0);
    q.Post();
}

// With ids 1, 2 and 3 and keepId "2", only row 2 remains. An unknown keepId keeps the first row.
void PruneTokenRows(Tdm& dm, const QString& keepId)
{
    Dataset& q = dm.qToken;
    if (q.RecordCount() <= 1)
        return;
    QVariant keep;
    if (q.Locate(kId, keepId))
        keep = q.Field(kId);
    else {
        q.First();
        keep = q.Field(kId);
    }
    Transaction transaction(dm.db);
    q.First();
    // The cursor moves only past the kept row. Every other row it stands on is deleted, until one
    // row remains or the end is reached.
    while (q.RecordCount() > 1 && !q.Eof()) {
        if (q.Field(kId) == keep)
            q.Next();
        else
            q.Delete();
    }
    transaction.Commit();
    q.LocateId(keep);
}

// A pending edit is posted first, so Refresh runs on a browsing dataset.
void LoadChosenTokenRow(Tdm& dm)
{
    Dataset& q = dm.qToken;
    if (Editing(q))
        q.Post();
    q.Refresh();
    const QString tokenId = ReadConfig(dm, ConfigKeys::SelectedToken).trimmed();
    q.Locate(kId, tokenId);
    EnsureTokenRow(dm);
    PruneTokenRows(dm, tokenId);
}

void BeginTokenRowEdit(Tdm& dm)
{
    EnsureTokenRow(dm);
    // Edit starts only when the cursor is on a row.
    if (!dm.qToken.Eof())
        dm.qToken.Edit();
}

void SetTokenRowField(Tdm& dm, const QString& field, const QVariant& value)
{
    Dataset& q = dm.qToken;
    // Does nothing on a closed dataset or past the last row. Insert and Edit states are kept as
    // they are.
    if (!q.IsOpen() || q.Eof())
        return;
    if (q.GetState() == Dataset::State::Browse)
        q.Edit();
    q.SetField(field, value);
}

void SaveTokenRow(Tdm& dm)
{
    Dataset& q = dm.qToken;
    // The selected id is written even when there is nothing to post.
    if (q.IsOpen() && !q.Eof())
        WriteConfig(dm, ConfigKeys::SelectedToken, q.AsString(kId));
    if (!Editing(q))
        return;
    // A failed post is logged as ErrorUnlisted instead of being thrown to the caller.
    try {
        q.Post();
    } catch (const std::exception& e) {
        WriteLog(dm, LogCategory::ErrorUnlisted, QString::fromUtf8(e.what()));
    }
}
