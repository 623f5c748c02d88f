#include "documents/dataexports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include "common/define.h"
#include "documents/odspackage.h"
#include "documents/xlsxbook.h"

namespace {

QString FloatText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QStringLiteral("0");
    return FieldText(v, FieldKind::Float);
}

} // namespace

QString DataExportTarget(const QString& chosen, const QString& extension)
{
    const QString name = QFileInfo(chosen).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    return chosen.left(chosen.size() - name.size()) + stem + extension;
}

namespace {
// A field that holds the separator, a quote or a line break is enclosed in quotes (inner quotes
// doubled), so one partner name with a comma cannot shift the columns of its row; every other
// field is written as it is.
QString DelimitedField(const QString& text, QChar separator)
{
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

QByteArray DataTextLines(SheetRows& rows, QChar separator)
{
    const std::vector<SheetField>& fields = rows.Fields();
    QString text;
    for (const SheetField& f : fields)
        text += DelimitedField(f.DisplayName(), separator) + separator;
    text += QStringLiteral("\r\n");
    while (rows.NextRow()) {
        for (int i = 0; i < int(fields.size()); ++i) {
            const QVariant v = rows.Value(i);
            const QString field =
                fields[size_t(i)].kind == FieldKind::Float ? FloatText(v) : FieldText(v, fields[size_t(i)].kind);
            text += DelimitedField(field, separator) + separator;
        }
        text += QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

bool WriteDataWorkbook(SheetRows& rows, const QString& path, const QString& tempFolder, QString* error)
{
    // The workbook is made in the temporary folder and put in the target's place once complete,
    // so an older file stays whole until then.
    const QString folder = tempFolder.isEmpty() ? QDir::tempPath() : tempFolder;
    QTemporaryDir work(QDir(folder).filePath(QStringLiteral("xlsx-XXXXXX")));
    if (!work.isValid()) {
        *error = QStringLiteral("Folderul de lucru nu poate fi creat in %1: %2").arg(folder, work.errorString());
        return false;
    }
    const QString made = work.filePath(QStringLiteral("date.xlsx"));
    QByteArray tmp = QFile::encodeName(work.path());
    lxw_workbook_options options{};
    options.tmpdir = tmp.data();
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(made).constData(), &options);
    if (!book) {
        *error = QStringLiteral("Registrul nu poate fi creat in %1").arg(folder);
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Report");
    lxw_format* header = workbook_add_format(book);
    format_set_bold(header);
    format_set_font_size(header, 10);
    // Texts as XML can hold them: the library writes them into the book's XML unfiltered.
    const auto text = [](const QString& value) { return XmlSafeText(value).toUtf8(); };
    const std::vector<SheetField>& fields = rows.Fields();
    for (int i = 0; i < int(fields.size()); ++i)
        worksheet_write_string(sheet, 0, lxw_col_t(i), text(fields[size_t(i)].DisplayName()).constData(), header);
    lxw_row_t row = 1;
    while (rows.NextRow()) {
        for (int i = 0; i < int(fields.size()); ++i) {
            const QVariant v = rows.Value(i);
            const FieldKind kind = fields[size_t(i)].kind;
            if (v.isNull() || kind == FieldKind::Blob)
                continue;
            bool ok = false;
            const double d = v.toDouble(&ok);
            if (kind == FieldKind::Float && ok)
                worksheet_write_number(sheet, row, lxw_col_t(i), d, nullptr);
            else
                worksheet_write_string(sheet, row, lxw_col_t(i), text(FieldText(v, kind)).constData(), nullptr);
        }
        ++row;
    }
    QString problem;
    if (!CloseWorkbookChecked(book, made, folder, &problem)) {
        *error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(path, problem);
        return false;
    }
    if (!MoveFileReplacing(made, path, &problem)) {
        *error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(path, problem);
        return false;
    }
    return true;
}
