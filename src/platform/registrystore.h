#pragma once

#include <QString>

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
