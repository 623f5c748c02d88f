#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// Values other programs read to find this program's database: one string per company, named by
// its tax code, holding the database file's path. Kept in a QSettings INI file in the user's
// config folder (organisation "Norvalis", application "ZazeraRivizad").
class RegistryStore
{
public:
    RegistryStore();
    // For tests and other programs: the INI file used.
    QString FilePath() const;
    // The value under `name`; "" with `found` false when missing.
    QString Value(const QString& name, bool* found = nullptr) const;
    // False when the store cannot be written.
    bool SetValue(const QString& name, const QString& value);

private:
    QString m_path;
};

// Points each company's value at the database file `dbPath`, when that file exists: a missing or
// different value is written, a blank tax code skipped. `step` runs once per entry of `taxCodes`.
void PublishDatabasePath(const QStringList& taxCodes, const QString& dbPath, const std::function<void()>& step);
