/*
 * Stores each company's database path in an INI file in the user's config folder, one value per
 * tax code. Every read and write opens its own QSettings on that file. PublishDatabasePath walks
 * the tax codes and writes only the values that are missing or point elsewhere.
 */
#include "platform/registrystore.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

RegistryStore::RegistryStore()
    : m_path(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
             QStringLiteral("/Norvalis/ZazeraRivizad.ini"))
{
}

QString RegistryStore::FilePath() const
{
    return m_path;
}

QString RegistryStore::Value(const QString& name, bool* found) const
{
    // A new QSettings on each call reads the file as it stands now.
    QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(name);
    if (found)
        *found = value.isValid();
    return value.toString();
}

bool RegistryStore::SetValue(const QString& name, const QString& value)
{
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setValue(name, value);
    // sync() writes at once, so status() reports whether the write reached the file.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void PublishDatabasePath(const QStringList& taxCodes, const QString& dbPath, const std::function<void()>& step)
{
    const bool dbExists = QFileInfo::exists(dbPath);
    RegistryStore store;
    for (const QString& taxCode : taxCodes) {
        bool found = false;
        // For example, a stored "/old.db" against dbPath "/new.db" is rewritten, while an equal
        // value is left untouched.
        if (dbExists && !taxCode.isEmpty() && (store.Value(taxCode, &found) != dbPath || !found))
            store.SetValue(taxCode, dbPath);
        // step runs for every code, whether skipped or written.
        if (step)
            step();
    }
}
