#include "documents/dataexports.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include "storage/database.h"
#include "storage/dataset.h"

namespace {

FieldKind KindOfDeclared(const QString& declared)
{
    // SQLite's own affinity rules, with NUMERIC counted as floating point.
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT")))
        return FieldKind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return FieldKind::Text;
    if (t.contains(QLatin1String("BLOB")))
        return FieldKind::Blob;
    return FieldKind::Float;
}

FieldKind KindOfValues(const Dataset& dataset, int column)
{
    for (int r = 0; r < dataset.RecordCount(); ++r) {
        const QVariant v = dataset.Value(r, column);
        if (v.isNull())
            continue;
        switch (v.typeId()) {
        case QMetaType::Double:
            return FieldKind::Float;
        case QMetaType::LongLong:
        case QMetaType::Int:
            return FieldKind::Integer;
        case QMetaType::QByteArray:
            return FieldKind::Blob;
        default:
            return FieldKind::Text;
        }
    }
    return FieldKind::Text;
}

QString FloatText(const QVariant& v)
{
    if (v.isNull())
        return QStringLiteral("0");
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    return ok ? QString::number(d, 'g', 15) : v.toString();
}

QString PlainText(const QVariant& v)
{
    if (v.isNull())
        return QString();
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

} // namespace

std::vector<FieldKind> FieldKinds(Database& db, const Dataset& dataset)
{
    const QStringList fields = dataset.FieldNames();
    std::vector<FieldKind> kinds(size_t(fields.size()), FieldKind::Text);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = dataset.Definition().selectSql.toUtf8();
    if (db.Handle() && sqlite3_prepare_v2(db.Handle(), sql.constData(), int(sql.size()), &stmt, nullptr) == SQLITE_OK &&
        sqlite3_column_count(stmt) == int(fields.size())) {
        for (int i = 0; i < fields.size(); ++i) {
            const char* declared = sqlite3_column_decltype(stmt, i);
            kinds[size_t(i)] =
                declared && *declared ? KindOfDeclared(QString::fromUtf8(declared)) : KindOfValues(dataset, i);
        }
    } else {
        for (int i = 0; i < fields.size(); ++i)
            kinds[size_t(i)] = KindOfValues(dataset, i);
    }
    sqlite3_finalize(stmt);
    return kinds;
}

QString DataExportTarget(const QString& chosen, const QString& extension)
{
    const QFileInfo info(chosen);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString folder = chosen.left(chosen.size() - name.size());
    return folder + stem + extension;
}

QByteArray DataTextLines(const Dataset& dataset, const std::vector<FieldKind>& kinds, QChar separator)
{
    const QStringList fields = dataset.FieldNames();
    QString text;
    for (const QString& f : fields)
        text += f + separator;
    text += QStringLiteral("\r\n");
    for (int r = 0; r < dataset.RecordCount(); ++r) {
        for (int i = 0; i < fields.size(); ++i) {
            const QVariant v = dataset.Value(r, i);
            text += (kinds[size_t(i)] == FieldKind::Float ? FloatText(v) : PlainText(v)) + separator;
        }
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

bool WriteDataWorkbook(const Dataset& dataset, const std::vector<FieldKind>& kinds, const QString& path,
                       const QString& tempFolder, QString* error)
{
    QByteArray tmp = QFile::encodeName(tempFolder);
    lxw_workbook_options options{};
    options.tmpdir = tmp.isEmpty() ? nullptr : tmp.data();
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    if (!book) {
        *error = QStringLiteral("the workbook cannot be created");
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Report");
    lxw_format* header = workbook_add_format(book);
    format_set_bold(header);
    format_set_font_size(header, 10);
    const QStringList fields = dataset.FieldNames();
    for (int i = 0; i < fields.size(); ++i)
        worksheet_write_string(sheet, 0, lxw_col_t(i), fields[i].toUtf8().constData(), header);
    for (int r = 0; r < dataset.RecordCount(); ++r) {
        for (int i = 0; i < fields.size(); ++i) {
            const QVariant v = dataset.Value(r, i);
            if (v.isNull() || kinds[size_t(i)] == FieldKind::Blob)
                continue;
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (kinds[size_t(i)] == FieldKind::Float && ok)
                worksheet_write_number(sheet, lxw_row_t(r + 1), lxw_col_t(i), d, nullptr);
            else
                worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(i), PlainText(v).toUtf8().constData(),
                                       nullptr);
        }
    }
    const lxw_error result = workbook_close(book);
    if (result != LXW_NO_ERROR) {
        *error = QString::fromUtf8(lxw_strerror(result));
        return false;
    }
    return true;
}
