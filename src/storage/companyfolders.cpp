#include "storage/companyfolders.h"

#include <exception>

#include <QDir>
#include <QFileInfo>

#include "common/define.h"
#include "storage/log.h"
#include "storage/tdm.h"

namespace {

constexpr int kNameLength = 25;

// Digits with an optional leading minus: the only tax code form that may name a folder as it is.
bool IsTaxCodeNumber(const QString& code)
{
    const qsizetype start = code.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (code.size() <= start)
        return false;
    for (qsizetype i = start; i < code.size(); ++i) {
        if (code.at(i) < QLatin1Char('0') || code.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

void MakeFolder(const QString& path)
{
    // One level; a folder that cannot be made shows up where it is written to.
    if (!QFileInfo::exists(path))
        MakeOwnerOnlyFolder(path);
}

// "_" and the company's sanitised name, or "" when it has none usable.
QString NamePart(Tdm& dm, const QString& code)
{
    // Personal codes of sole traders have 13 digits: 64 bits hold every tax code.
    bool ok = false;
    const qint64 cif = code.toLongLong(&ok);
    if (!ok)
        return QString();
    try {
        const QVariant nume = dm.db.Scalar(QStringLiteral("select nume from cifuri where cif=:cif limit 1"),
                                           {{QStringLiteral("cif"), cif}});
        const QString name = SanitizeFileName(nume.toString());
        if (name.isEmpty())
            return QString();
        return QLatin1Char('_') + name.left(kNameLength);
    } catch (const std::exception&) {
        return QString();
    }
}

// Points the stored paths under `from` to `to`, keeping what lies below the folder. Runs in its
// own savepoint, so inside a caller's batch a failure undoes only these rows.
bool RewriteStoredPaths(Tdm& dm, const QString& from, const QString& to)
{
    const QString oldPrefix = from + QLatin1Char('/');
    const QString newPrefix = to + QLatin1Char('/');
    try {
        Transaction transaction(dm.db);
        // A plain prefix test: LIKE would read the "_" of sanitised names as a wildcard.
        const auto rows = dm.db.Select(QStringLiteral("select id,cale from fisiere where substr(cale,1,length(:p))=:p"),
                                       {{QStringLiteral("p"), oldPrefix}});
        for (const SqlRow& row : rows) {
            const QString cale = row.Value(QStringLiteral("cale")).toString();
            try {
                dm.db.Execute(QStringLiteral("update fisiere set cale=:cale where id=:id"),
                              {{QStringLiteral("cale"), newPrefix + cale.mid(oldPrefix.size())},
                               {QStringLiteral("id"), row.Value(QStringLiteral("id"))}});
            } catch (const DbError& e) {
                WriteLog(dm, LogCategory::ErrorUnlisted, e.Message());
            }
        }
        transaction.Commit();
        return true;
    } catch (const std::exception& e) {
        WriteLog(dm, LogCategory::ErrorUnlisted, QString::fromStdString(e.what()));
        return false;
    }
}

// The workflow folder and the kind sub-folder.
QString KindFolder(Tdm& dm, bool efactura, const QString& kind)
{
    QString base = efactura ? dm.EFacturaFolder : dm.ETransportFolder;
    const QString kindName = kind.trimmed();
    if (!kindName.isEmpty())
        base += QLatin1Char('/') + SanitizeFileName(kindName);
    return base;
}

} // namespace

QString CompanyFolder(Tdm& dm, bool efactura, const QString& kind, const QString& taxCode, bool plain)
{
    const QString base = KindFolder(dm, efactura, kind);
    MakeFolder(base);

    const QString code = taxCode.trimmed();
    if (code.isEmpty())
        return base;

    const bool number = IsTaxCodeNumber(code);
    const QString plainFolder = base + QLatin1Char('/') + (number ? code : SanitizeFileName(code));
    QString result = plainFolder;
    if (!plain && number)
        result += NamePart(dm, code);

    if (result != plainFolder && !QFileInfo::exists(result) && QFileInfo(plainFolder).isDir() &&
        QDir().rename(plainFolder, result)) {
        // Stored paths that cannot follow the folder would name missing files; move it back so
        // they stay valid and the named folder starts empty instead.
        if (!RewriteStoredPaths(dm, plainFolder, result))
            QDir().rename(result, plainFolder);
    }

    MakeFolder(result);
    return result;
}

QStringList CompanyFolders(Tdm& dm, bool efactura, const QString& kind, const QString& taxCode)
{
    const QString code = taxCode.trimmed();
    if (code.isEmpty())
        return {};
    const QString base = KindFolder(dm, efactura, kind);
    const bool number = IsTaxCodeNumber(code);
    const QString plainName = number ? code : SanitizeFileName(code);
    QStringList folders;
    const auto add = [&](const QString& folder) {
        if (!folders.contains(folder) && QFileInfo(folder).isDir())
            folders << folder;
    };
    if (number)
        add(base + QLatin1Char('/') + plainName + NamePart(dm, code));
    add(base + QLatin1Char('/') + plainName);
    if (number) {
        // "<code>_<name>" only: the folders of "1234" are no folders of "123".
        const QStringList earlier =
            QDir(base).entryList({plainName + QStringLiteral("_*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : earlier)
            add(base + QLatin1Char('/') + name);
    }
    return folders;
}

QString SqlSafeText(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 32 && c.unicode() <= 126 && c != QLatin1Char('/'))
            kept += c;
    }
    return QuoteSqlText(kept);
}

QString QuoteSqlText(const QString& text)
{
    return EscapeSqlQuotes(text);
}

bool NumericKeyPress(NumericEditState& edit, QChar key)
{
    const bool digit = key >= QLatin1Char('0') && key <= QLatin1Char('9');
    const bool minus = key == QLatin1Char('-');
    if (key == QChar(8))
        return true;
    if (!digit && !minus)
        return false;

    const bool wholeSelected =
        edit.text.isEmpty() || (edit.selectionStart == 0 && edit.selectionLength == edit.text.size());
    if (wholeSelected) {
        edit.text = QString(key);
        edit.cursor = 1;
        edit.selectionStart = 1;
        edit.selectionLength = 0;
        return false;
    }
    if (digit) {
        // Digits are appended whatever the caret, so a number is never split.
        edit.cursor = int(edit.text.size());
        edit.selectionStart = edit.cursor;
        edit.selectionLength = 0;
    }
    return true;
}
