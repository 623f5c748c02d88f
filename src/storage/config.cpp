/*
 * Reads and writes the text values of table configurari by name, through plain SQL for the
 * ordinary values and through the dataset qryEncCnf for the encrypted ones. Reading a missing name
 * stores its default and returns it, so the first read of a key creates its row. Yes/no values are
 * parsed by ReadYesNo and written as "True"/"False". The ConfigKey overloads only pass a key's
 * name and default on to these functions.
 */
#include "storage/config.h"

#include <QLocale>

#include "storage/configkeys.h"
#include "storage/tdm.h"

QString GetConfigValue(Tdm& dm, const QString& name, const QString& defaultValue)
{
    const std::vector<SqlRow> rows = dm.db.Select(QStringLiteral("select valoare from configurari where nume=:nume"),
                                                  {{QStringLiteral("nume"), name}});
    if (!rows.empty())
        return rows.front().values[0].toString();
    // The default takes the place of the missing row, so the next read returns it from the table.
    dm.db.Execute(QStringLiteral("insert into configurari (valoare,nume) values (:valoare,:nume)"),
                  {{QStringLiteral("valoare"), defaultValue}, {QStringLiteral("nume"), name}});
    return defaultValue;
}

void SetConfigValue(Tdm& dm, const QString& name, const QString& value)
{
    // Delete and insert together, so a failure cannot lose the key.
    Transaction tx(dm.db);
    dm.db.Execute(QStringLiteral("delete from configurari where nume=:nume"), {{QStringLiteral("nume"), name}});
    dm.db.Execute(QStringLiteral("insert into configurari (nume,valoare) values (:nume,:valoare)"),
                  {{QStringLiteral("nume"), name}, {QStringLiteral("valoare"), value}});
    tx.Commit();
}

namespace {
// Positions the encrypted configuration on `name`; false when there is no such row.
bool LocateSecure(Tdm& dm, const QString& name)
{
    Dataset& q = dm.qryEncCnf;
    // Any edit or insert left open is dropped and the rows are read again, so the lookup sees what
    // is stored now.
    q.Cancel();
    q.Refresh();
    return q.Locate(QStringLiteral("nume"), name);
}
} // namespace

QString GetSecureConfigValue(Tdm& dm, const QString& name, const QString& defaultValue)
{
    Dataset& q = dm.qryEncCnf;
    if (LocateSecure(dm, name))
        return q.AsString(QStringLiteral("valoare"));
    q.Append();
    q.SetField(QStringLiteral("nume"), name);
    q.SetField(QStringLiteral("valoare"), defaultValue);
    q.Post();
    return defaultValue;
}

void SetSecureConfigValue(Tdm& dm, const QString& name, const QString& value)
{
    Dataset& q = dm.qryEncCnf;
    if (LocateSecure(dm, name)) {
        // An existing row is changed in place; Post writes it through the dataset's update
        // statement.
        q.Edit();
    } else {
        q.Append();
        q.SetField(QStringLiteral("nume"), name);
    }
    q.SetField(QStringLiteral("valoare"), value);
    q.Post();
}

bool ReadYesNo(const QString& value)
{
    if (value.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // C locale, after trimming: " 2 " gives 2.0 and so true, "0.0" gives false, and "yes" or "1,5"
    // fail to parse and raise ConversionError.
    const double n = QLocale::c().toDouble(value.trimmed(), &ok);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' is not a valid boolean value").arg(value));
    return n != 0;
}

bool GetConfigBool(Tdm& dm, const QString& name, const QString& defaultValue)
{
    return ReadYesNo(GetConfigValue(dm, name, defaultValue));
}

QString ReadConfig(Tdm& dm, const ConfigKey<QString>& key)
{
    return GetConfigValue(dm, key.Name(), key.Default());
}

void WriteConfig(Tdm& dm, const ConfigKey<QString>& key, const QString& value)
{
    SetConfigValue(dm, key.Name(), value);
}

bool ReadConfig(Tdm& dm, const ConfigKey<bool>& key)
{
    // A bool default is stored in lower case ("true") while WriteConfig stores "True"; ReadYesNo
    // accepts either case.
    return ReadYesNo(GetConfigValue(dm, key.Name(), key.Default() ? QStringLiteral("true") : QStringLiteral("false")));
}

void WriteConfig(Tdm& dm, const ConfigKey<bool>& key, bool value)
{
    SetConfigValue(dm, key.Name(), YesNoText(value));
}
