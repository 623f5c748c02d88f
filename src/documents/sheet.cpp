#include "documents/sheet.h"

#include <charconv>
#include <cmath>

#include <sqlite3.h>

#include "storage/database.h"
#include "storage/dataset.h"

namespace {

bool IsNumberVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

VectorRows::VectorRows(std::vector<SheetField> fields, std::vector<std::vector<QVariant>> rows)
    : m_fields(std::move(fields)), m_rows(std::move(rows))
{
}

bool VectorRows::NextRow()
{
    if (m_current < qint64(m_rows.size()))
        ++m_current;
    return m_current < qint64(m_rows.size());
}

QVariant VectorRows::Value(int field) const
{
    if (m_current < 0 || m_current >= qint64(m_rows.size()))
        return {};
    const auto& row = m_rows[size_t(m_current)];
    return field >= 0 && size_t(field) < row.size() ? row[size_t(field)] : QVariant();
}

FieldKind KindOfDeclaredType(const QString& declaredType, bool* known)
{
    const QString t = declaredType.trimmed().toUpper();
    if (known)
        *known = !t.isEmpty();
    if (t.isEmpty())
        return FieldKind::Text;
    // SQLite's affinity rules, in their order, with the integer width of the declared name.
    if (t.contains(QLatin1String("INT")))
        return (t.contains(QLatin1String("BIG")) || t.contains(QLatin1String("INT8")) ||
                t.contains(QLatin1String("INT64")))
                   ? FieldKind::Int64
                   : FieldKind::Int32;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return FieldKind::Text;
    if (t.contains(QLatin1String("BLOB")))
        return FieldKind::Blob;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")) ||
        t.contains(QLatin1String("NUMERIC")) || t.contains(QLatin1String("DECIMAL")))
        return FieldKind::Float;
    return FieldKind::Text;
}

DatasetRows::DatasetRows(Database& db, Dataset& dataset, const QStringList& fieldNames) : m_dataset(dataset)
{
    const QStringList all = dataset.FieldNames();
    const QStringList names = fieldNames.isEmpty() ? all : fieldNames;

    // Declared types of the statement's result columns (NULL for expressions).
    std::vector<QString> declared(size_t(all.size()));
    std::vector<bool> hasDeclared(size_t(all.size()), false);
    if (db.IsOpen() && !dataset.Definition().selectSql.isEmpty()) {
        sqlite3_stmt* raw = nullptr;
        const QByteArray sql = dataset.Definition().selectSql.toUtf8();
        if (sqlite3_prepare_v2(db.Handle(), sql.constData(), int(sql.size()), &raw, nullptr) == SQLITE_OK && raw) {
            const int n = sqlite3_column_count(raw);
            for (int i = 0; i < n; ++i) {
                const int at = dataset.FieldIndex(QString::fromUtf8(sqlite3_column_name(raw, i)));
                if (at < 0)
                    continue;
                if (const char* type = sqlite3_column_decltype(raw, i)) {
                    declared[size_t(at)] = QString::fromUtf8(type);
                    hasDeclared[size_t(at)] = true;
                }
            }
        }
        sqlite3_finalize(raw);
    }

    for (const QString& name : names) {
        const int column = dataset.FieldIndex(name);
        if (column < 0)
            throw DbError(QStringLiteral("Field '%1' not found").arg(name));
        SheetField field;
        field.name = name;
        bool known = false;
        if (hasDeclared[size_t(column)])
            field.kind = KindOfDeclaredType(declared[size_t(column)], &known);
        if (!known) {
            // An expression: numeric when every value it gave is a number.
            bool anyValue = false, allNumbers = true, anyBlob = false;
            for (int r = 0; r < dataset.RecordCount() && allNumbers; ++r) {
                // A listed row tells by the kind of its cell, without a value made for it.
                const PackedRow* listed = dataset.ListedRow(r);
                const PackedRow::Kind held = listed ? listed->KindAt(column) : PackedRow::Kind::Other;
                if (held != PackedRow::Kind::Other) {
                    if (held == PackedRow::Kind::Null)
                        continue;
                    anyValue = true;
                    anyBlob = anyBlob || held == PackedRow::Kind::Blob;
                    allNumbers = held == PackedRow::Kind::Int || held == PackedRow::Kind::Real;
                    continue;
                }
                const QVariant v = dataset.Value(r, column);
                if (v.isNull())
                    continue;
                anyValue = true;
                anyBlob = anyBlob || v.typeId() == QMetaType::QByteArray;
                allNumbers = IsNumberVariant(v);
            }
            field.kind = anyValue && allNumbers ? FieldKind::Float : (anyBlob ? FieldKind::Blob : FieldKind::Text);
        }
        m_fields.push_back(field);
        m_columns.push_back(column);
    }
}

qint64 DatasetRows::RowCount() const
{
    return m_dataset.RecordCount();
}

bool DatasetRows::NextRow()
{
    if (m_row < m_dataset.RecordCount())
        ++m_row;
    m_listed = m_dataset.ListedRow(m_row);
    return m_row < m_dataset.RecordCount();
}

SheetCell DatasetRows::Cell(int field) const
{
    SheetCell cell;
    if (!m_listed || field < 0 || size_t(field) >= m_columns.size())
        return cell;
    const int column = m_columns[size_t(field)];
    switch (m_listed->KindAt(column)) {
    case PackedRow::Kind::Null:
        cell.kind = SheetCell::Kind::Null;
        break;
    case PackedRow::Kind::Int:
        cell.kind = SheetCell::Kind::Int;
        cell.integer = m_listed->IntAt(column);
        break;
    case PackedRow::Kind::Real:
        cell.kind = SheetCell::Kind::Real;
        cell.real = m_listed->RealAt(column);
        break;
    case PackedRow::Kind::Ascii:
    case PackedRow::Kind::Text:
        cell.kind = m_listed->KindAt(column) == PackedRow::Kind::Ascii ? SheetCell::Kind::Ascii : SheetCell::Kind::Utf8;
        cell.bytes = m_listed->BytesAt(column, &cell.size);
        break;
    case PackedRow::Kind::Blob:
    case PackedRow::Kind::Other:
        break;
    }
    return cell;
}

QVariant DatasetRows::Value(int field) const
{
    if (field < 0 || size_t(field) >= m_columns.size())
        return {};
    return m_dataset.Value(m_row, m_columns[size_t(field)]);
}

void DatasetRows::SetLabel(const QString& fieldName, const QString& label)
{
    for (SheetField& f : m_fields)
        if (f.name.compare(fieldName, Qt::CaseInsensitive) == 0)
            f.label = label;
}

QString FieldText(const QVariant& value, FieldKind kind)
{
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        if (kind == FieldKind::Int32 || kind == FieldKind::Int64) {
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                return QString::number(qint64(d));
        }
        return QString::number(d, 'g', 15);
    }
    if (IsNumberVariant(value))
        return value.toString();
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

bool ShowsAsWritten(const QString& text, OdsNumberFormat format)
{
    if (format == OdsNumberFormat::Text || text.size() > 32)
        return false;
    char ascii[32];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x80)
            return false;
        ascii[i] = char(c);
    }
    return ShowsAsWritten(ascii, text.size(), format);
}

bool ShowsAsWritten(const char* text, qsizetype n, OdsNumberFormat format)
{
    if (format == OdsNumberFormat::Text)
        return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype i = 0;
    const bool negative = n > 0 && text[0] == '-';
    if (negative)
        ++i;
    // The whole part: "0" alone, or digits that do not start with 0.
    const qsizetype wholeStart = i;
    while (i < n && digit(text[i]))
        ++i;
    const qsizetype wholeDigits = i - wholeStart;
    if (wholeDigits == 0 || (wholeDigits > 1 && text[wholeStart] == '0'))
        return false;
    const bool zeroWhole = text[wholeStart] == '0';
    qsizetype fractionDigits = 0, leadingZeros = 0;
    bool anyNonZero = !zeroWhole;
    if (i < n && text[i] == '.') {
        ++i;
        const qsizetype fractionStart = i;
        while (i < n && digit(text[i])) {
            if (text[i] != '0')
                anyNonZero = true;
            else if (!anyNonZero)
                ++leadingZeros;
            ++i;
        }
        fractionDigits = i - fractionStart;
        if (fractionDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    // A reader shows no minus before a zero, and keeps no more than 15 digits whole.
    if (negative && !anyNonZero)
        return false;
    if ((zeroWhole ? 0 : wholeDigits) + fractionDigits > 15)
        return false;
    switch (format) {
    case OdsNumberFormat::Whole:
        return fractionDigits == 0;
    case OdsNumberFormat::Amount:
        return fractionDigits == 2;
    case OdsNumberFormat::General:
        // No trailing zero of the fraction, and no exponent form for small fractions.
        return fractionDigits == 0 || (text[n - 1] != '0' && (!zeroWhole || leadingZeros <= 4));
    case OdsNumberFormat::Text:
        break;
    }
    return false;
}

bool ConvertsToNumber(const QString& text)
{
    // Only ASCII characters make a number.
    QByteArray ascii(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x80)
            return false;
        ascii[i] = char(c);
    }
    return ConvertsToNumber(ascii.constData(), ascii.size());
}

bool ConvertsToNumber(const char* text, qsizetype n)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype i = 0;
    while (i < n && text[i] == ' ')
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    int digits = 0;
    int firstNonZero = -1, lastNonZero = -1, position = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (digit(c)) {
            ++digits;
            if (c != '0') {
                if (firstNonZero < 0)
                    firstNonZero = position;
                lastNonZero = position;
            }
            ++position;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        int exponentDigits = 0;
        while (i < n && digit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    const qsizetype end = i;
    while (i < n && text[i] == ' ')
        ++i;
    if (i != n)
        return false;
    if (firstNonZero >= 0 && lastNonZero - firstNonZero + 1 > 15)
        return false;
    // from_chars knows no "+" and no locale.
    const char* from = text + start;
    if (*from == '+')
        ++from;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(from, text + end, d);
    return ec == std::errc() && ptr == text + end && std::isfinite(d);
}
