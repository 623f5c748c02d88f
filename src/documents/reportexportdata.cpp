// The exports of the report grid as plain data: text laid out in columns, CSV and the dBASE table.
#include "documents/reportexportparts.h"

#include <QDate>

#include "common/xmlns.h"
#include "documents/reportexports.h"

namespace {

// Replaces "\r\n" before the lone '\r' and '\n', so a Windows line break becomes one blank rather
// than two: "a\r\nb" gives "a b".
QString OneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The language driver byte of a dBASE table in code page 1250.
constexpr char kDbfCp1250 = char(0xC8);

// Romanian s and t with comma below, which code page 1250 lacks, as their cedilla forms (as
// Romanian Windows writes them); every other character as it is.
char16_t CedillaForm(char16_t c)
{
    switch (c) {
    case 0x0218: // Ș
        return 0x015E;
    case 0x0219: // ș
        return 0x015F;
    case 0x021A: // Ț
        return 0x0162;
    case 0x021B: // ț
        return 0x0163;
    default:
        return c;
    }
}

// A text in code page 1250; characters the code page lacks become "?".
QByteArray Cp1250(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = CedillaForm(ch.unicode());
        // Below 0x80 the code page matches ASCII, so the character is kept as its own byte.
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        // Searches the 128 upper positions of the code page; a character found at index i becomes
        // byte 0x80 + i. U+FFFD is never looked up and always becomes "?".
        char byte = '?';
        for (int i = 0; i < 128 && c != 0xFFFD; ++i)
            if (Windows1250High(i) == c) {
                byte = char(0x80 + i);
                break;
            }
        out += byte;
    }
    return out;
}

} // namespace

namespace LayoutExports {

QByteArray TextExport(const PreparedReport& report, const ReportGrid& grid)
{
    // Column widths in characters: every text fits over the columns it spans with a blank after
    // it; narrow texts first, so wide ones only add what is still missing. Columns no text needs
    // take no room.
    std::vector<int> width(size_t(grid.Columns()), 0);
    std::vector<const GridCell*> bySpan;
    for (const GridCell& c : grid.cells)
        bySpan.push_back(&c);
    // Sorting by span is stable, so cells of equal span keep their grid order. Example: A at
    // column 0 with "ab" needs 3, and B over columns 0 and 1 with "abcdef" needs 7. A sets
    // width[0] = 3, then B finds 3 and adds 4 to width[1]. The starts become 0, 3 and 7.
    std::stable_sort(bySpan.begin(), bySpan.end(),
                     [](const GridCell* a, const GridCell* b) { return a->columnSpan < b->columnSpan; });
    for (const GridCell* c : bySpan) {
        const int need = int(OneLine(c->text).size()) + 1;
        int have = 0;
        for (int k = c->column; k < c->column + c->columnSpan; ++k)
            have += width[size_t(k)];
        if (have < need)
            width[size_t(c->column + c->columnSpan - 1)] += need - have;
    }
    // position[k] is where column k starts, and position[Columns()] is the full line length.
    std::vector<int> position(size_t(grid.Columns()) + 1, 0);
    for (int k = 0; k < grid.Columns(); ++k)
        position[size_t(k) + 1] = position[size_t(k)] + width[size_t(k)];
    QString text;
    for (const std::vector<int>& row : grid.CellsByRow()) {
        QString line;
        for (int index : row) {
            const GridCell& c = grid.cells[size_t(index)];
            QString value = OneLine(c.text);
            // Room is the span's width less the trailing blank; the width pass guarantees it is at
            // least the text's length.
            const int room = position[size_t(c.column + c.columnSpan)] - position[size_t(c.column)] - 1;
            const ItemStyle& style = report.styles[size_t(c.style)];
            if (style.align & Qt::AlignRight)
                value = value.rightJustified(room);
            else if (style.align & Qt::AlignHCenter)
                value = value.rightJustified((room + int(value.size())) / 2);
            // Pads the line to the cell's start column and never truncates it.
            line = line.leftJustified(position[size_t(c.column)]) + value;
        }
        // Trailing blanks are dropped, and a row left empty writes no line at all.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        if (!line.isEmpty())
            text += line + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

QByteArray CsvExport(const ReportGrid& grid)
{
    const std::vector<bool> used = grid.UsedColumns();
    QString text;
    for (const std::vector<int>& row : grid.CellsByRow()) {
        if (row.empty())
            continue;
        QStringList fields;
        // Row cells are consumed in order, so a cell is matched only when the row lists its cells
        // by ascending column. Unused columns get no field, and used columns without a cell get an
        // empty field.
        size_t next = 0;
        for (int k = 0; k < grid.Columns(); ++k) {
            if (!used[size_t(k)])
                continue;
            QString value;
            if (next < row.size() && grid.cells[size_t(row[next])].column == k)
                value = OneLine(grid.cells[size_t(row[next++])].text);
            // Only a comma or a quote triggers quoting, and inner quotes are doubled: a"b becomes
            // "a""b". Line breaks were already flattened by OneLine.
            if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')))
                value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            fields << value;
        }
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

} // namespace LayoutExports

QByteArray DbfTable(const ReportGrid& grid)
{
    // A character field's length is stored in one byte, and the lengths are capped at 254.
    constexpr int kMaxField = 254;
    const std::vector<bool> used = grid.UsedColumns();
    std::vector<int> columns;
    for (int k = 0; k < grid.Columns(); ++k)
        if (used[size_t(k)])
            columns.push_back(k);
    // Every field is at least 1 byte long, even when all its cells are empty.
    std::vector<int> length(columns.size(), 1);
    std::vector<int> fieldOf(size_t(grid.Columns()), -1);
    for (size_t f = 0; f < columns.size(); ++f)
        fieldOf[size_t(columns[f])] = int(f);
    for (const GridCell& c : grid.cells) {
        // Every cell's column must be a used column, since fieldOf is -1 elsewhere. Lengths are
        // counted in code page bytes, the same measure the records are cut with.
        int& l = length[size_t(fieldOf[size_t(c.column)])];
        l = std::min(kMaxField, std::max(l, int(Cp1250(OneLine(c.text)).size())));
    }
    std::vector<std::vector<int>> rows;
    for (const std::vector<int>& row : grid.CellsByRow())
        if (!row.empty())
            rows.push_back(row);

    // The 1 is the deletion flag that starts every record. Example: fields of 5 and 254 bytes give
    // a record size of 260 and a header of 32 + 64 + 1 = 97.
    int recordSize = 1;
    for (int l : length)
        recordSize += l;
    const int headerSize = 32 + 32 * int(columns.size()) + 1;
    QByteArray out;
    const QDate today = QDate::currentDate();
    // Version byte, followed by the date of the last update as years since 1900, month and day.
    out.append(char(0x03));
    out.append(char(today.year() - 1900));
    out.append(char(today.month()));
    out.append(char(today.day()));
    auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [&](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    // The record count, header size and record size are little-endian, and empty rows are excluded
    // from the count.
    le32(quint32(rows.size()));
    le16(quint16(headerSize));
    le16(quint16(recordSize));
    // Bytes 12 to 31 are reserved but for byte 29, the table's code page.
    QByteArray reserved(20, '\0');
    reserved[29 - 12] = kDbfCp1250;
    out.append(reserved);
    for (size_t f = 0; f < columns.size(); ++f) {
        // Names are FIELD1, FIELD2 and so on, zero-padded to the 11-byte name slot. Together with
        // type 'C', 4 reserved bytes, the length, 0 decimals and 14 reserved bytes, each
        // descriptor is 32 bytes.
        QByteArray name = QStringLiteral("FIELD%1").arg(f + 1).toLatin1();
        name.resize(11, '\0');
        out.append(name);
        out.append('C');
        out.append(QByteArray(4, '\0'));
        out.append(char(length[f]));
        out.append(char(0));
        out.append(QByteArray(14, '\0'));
    }
    // 0x0D ends the field descriptors; it is the final 1 counted in headerSize.
    out.append(char(0x0D));
    for (const std::vector<int>& row : rows) {
        // Records start blank: the space marks the record as not deleted, and fields without a
        // cell stay space-filled.
        QByteArray record(recordSize, ' ');
        std::vector<int> offset(columns.size(), 1);
        // Field offsets start at 1, after the deletion flag.
        for (size_t f = 1; f < columns.size(); ++f)
            offset[f] = offset[f - 1] + length[f - 1];
        for (int index : row) {
            const GridCell& c = grid.cells[size_t(index)];
            const int f = fieldOf[size_t(c.column)];
            const QByteArray value = Cp1250(OneLine(c.text)).left(length[size_t(f)]);
            // The value never exceeds its field's length, so replacing exactly value.size() bytes
            // keeps the record size fixed.
            record.replace(offset[size_t(f)], value.size(), value);
        }
        out.append(record);
    }
    // 0x1A closes the table after the last record.
    out.append(char(0x1A));
    return out;
}
