#include "documents/reportexports.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <gif_lib.h>
#include <pugixml.hpp>
#include <qpdf/qpdf-c.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "common/define.h"
#include "common/xmlns.h"
#include "documents/report/reportengine.h"
#include "documents/report/reportgrid.h"
#include "documents/report/reportpainter.h"
#include "documents/reportprint.h"
#include "documents/sheet.h"
#include "documents/xlsxbook.h"

const LayoutExportFormat& FormatOf(LayoutExport kind)
{
    static const std::vector<LayoutExportFormat> formats{
        {LayoutExport::Pdf, QStringLiteral("Document PDF (*.pdf)"), QStringLiteral("pdf"), true},
        {LayoutExport::Ods, QStringLiteral("Document ODS (*.ods)"), QStringLiteral("ods"), false},
        {LayoutExport::Xlsx, QStringLiteral("Document Excel (*.xlsx)"), QStringLiteral("xlsx"), false},
        {LayoutExport::Odt, QStringLiteral("Document ODT (*.odt)"), QStringLiteral("odt"), false},
        {LayoutExport::Rtf, QStringLiteral("Document RTF (*.rtf)"), QStringLiteral("rtf"), true},
        {LayoutExport::ExcelXml, QStringLiteral("Document Excel XML (*.xml)"), QStringLiteral("xml"), false},
        {LayoutExport::Html, QStringLiteral("Document HTML (*.html *.htm)"), QStringLiteral("html"), true},
        {LayoutExport::Text, QStringLiteral("Fisier text (*.txt)"), QStringLiteral("txt"), true},
        {LayoutExport::Csv, QStringLiteral("Fisier CSV (*.csv)"), QStringLiteral("csv"), true},
        {LayoutExport::Bmp, QStringLiteral("Imagine BMP (*.bmp)"), QStringLiteral("bmp"), true},
        {LayoutExport::Jpeg, QStringLiteral("Imagine JPG (*.jpg *.jpeg)"), QStringLiteral("jpg"), true},
        {LayoutExport::Tiff, QStringLiteral("Imagine TIF (*.tif *.tiff)"), QStringLiteral("tif"), true},
        {LayoutExport::Gif, QStringLiteral("Imagine GIF (*.gif)"), QStringLiteral("gif"), true},
        {LayoutExport::Dbf, QStringLiteral("Fisier DBF (*.dbf)"), QStringLiteral("dbf"), false},
    };
    return formats[size_t(kind)];
}

QString PicturePagePath(const QString& path, int index, int count)
{
    if (count <= 1 || index == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return QStringLiteral("%1_%2%3").arg(stem).arg(index + 1).arg(suffix.isEmpty() ? QString() : "." + suffix);
}

namespace {

// A file written under a temporary name beside its target and renamed over it once complete.
class PartFile
{
public:
    explicit PartFile(const QString& target) : m_target(target)
    {
        const QFileInfo info(target);
        m_part = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                 QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    }
    ~PartFile()
    {
        if (!m_committed)
            QFile::remove(m_part);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    QString Path() const { return m_part; }
    QByteArray NativePath() const { return QFile::encodeName(m_part); }

    // Writes the whole file, every step checked: the write, the flush of Qt's buffer and the
    // close (where a full disk shows for a small file).
    bool Write(const QByteArray& bytes, QString* error)
    {
        QFile file(m_part);
        bool ok =
            file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
        if (file.isOpen()) {
            file.close();
            ok = ok && file.error() == QFileDevice::NoError;
        }
        if (!ok)
            *error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(m_target, file.errorString());
        return ok;
    }

    bool Commit(QString* error)
    {
        // rename() replaces the target in one step.
        if (std::rename(QFile::encodeName(m_part).constData(), QFile::encodeName(m_target).constData()) != 0) {
            *error = QStringLiteral("Fisierul %1 nu poate fi scris.").arg(m_target);
            return false;
        }
        m_committed = true;
        return true;
    }

private:
    QString m_target;
    QString m_part;
    bool m_committed = false;
};

// Progress per page; false when the user stopped the export.
class Ticker
{
public:
    Ticker(ReportMonitor* monitor, int total) : m_monitor(monitor)
    {
        if (m_monitor)
            m_monitor->Started(total);
    }
    ~Ticker()
    {
        if (m_monitor)
            m_monitor->Finished();
    }
    bool Tick()
    {
        ++m_done;
        return !m_monitor || m_monitor->Continue(m_done, m_done);
    }

private:
    ReportMonitor* m_monitor;
    int m_done = 0;
};

QString OneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// Which cell, if any, covers each place of a page's rows: -1 free, -2 covered by a span, else
// the index of the cell anchored there.
struct Occupancy
{
    Occupancy(const ReportGrid& grid, int firstRow, int lastRow)
        : first(firstRow), columns(grid.Columns()), places(size_t(std::max(0, lastRow - firstRow) * columns), -1)
    {
        for (size_t i = 0; i < grid.cells.size(); ++i) {
            const GridCell& c = grid.cells[i];
            if (c.row < firstRow || c.row >= lastRow)
                continue;
            for (int r = c.row; r < std::min(lastRow, c.row + c.rowSpan); ++r)
                for (int k = c.column; k < std::min(columns, c.column + c.columnSpan); ++k)
                    if (At(r, k) == -1)
                        At(r, k) = -2;
            At(c.row, c.column) = int(i);
        }
    }
    int& At(int row, int column) { return places[size_t((row - first) * columns + column)]; }
    int first;
    int columns;
    std::vector<int> places;
};

int PageEndRow(const ReportGrid& grid, size_t page)
{
    return page + 1 < grid.pageFirstRow.size() ? grid.pageFirstRow[page + 1] : grid.Rows();
}

double Points(double units)
{
    return units * 0.75;
}

QString Inches(double units)
{
    return QString::number(units / 96.0, 'f', 4) + QStringLiteral("in");
}

// --- PDF and pictures ---------------------------------------------------------------------------

// The PDF with the document information the exports always carry: author and subject, and an
// empty producer (Qt would name itself). Rewritten in memory.
bool SetPdfInfo(const QByteArray& drawn, QByteArray* out, QString* error)
{
    qpdf_data pdf = qpdf_init();
    qpdf_silence_errors(pdf); // every step is checked below
    const auto size = static_cast<unsigned long long>(drawn.size());
    bool ok = !(qpdf_read_memory(pdf, "export.pdf", drawn.constData(), size, nullptr) & QPDF_ERRORS);
    if (ok) {
        const qpdf_oh trailer = qpdf_get_trailer(pdf);
        qpdf_oh info = qpdf_oh_get_key(pdf, trailer, "/Info");
        if (!qpdf_oh_is_dictionary(pdf, info)) {
            info = qpdf_make_indirect_object(pdf, qpdf_oh_new_dictionary(pdf));
            qpdf_oh_replace_key(pdf, trailer, "/Info", info);
        }
        qpdf_oh_replace_key(pdf, info, "/Author", qpdf_oh_new_unicode_string(pdf, "Norvalis"));
        qpdf_oh_replace_key(pdf, info, "/Subject", qpdf_oh_new_unicode_string(pdf, "Export in PDF"));
        qpdf_oh_replace_key(pdf, info, "/Producer", qpdf_oh_new_unicode_string(pdf, ""));
        ok = !qpdf_has_error(pdf);
    }
    ok = ok && !(qpdf_init_write_memory(pdf) & QPDF_ERRORS) && !(qpdf_write(pdf) & QPDF_ERRORS);
    if (ok)
        *out = QByteArray(reinterpret_cast<const char*>(qpdf_get_buffer(pdf)), qsizetype(qpdf_get_buffer_length(pdf)));
    else if (qpdf_has_error(pdf))
        *error = QString::fromUtf8(qpdf_get_error_full_text(pdf, qpdf_get_error(pdf)));
    qpdf_cleanup(&pdf);
    return ok;
}

// The PDF is drawn into memory, so that only the final bytes go to disk, through checked writes.
bool WritePdf(const PreparedReport& report, const std::vector<int>& pages, QByteArray* pdf, Ticker& ticker,
              bool* cancelled, QString* error)
{
    QByteArray drawn;
    {
        QBuffer buffer(&drawn);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(600);
        writer.setCreator(QString());
        writer.setTitle(QString());
        writer.setPageLayout(PageLayoutFor(*report.Page(pages.front())));
        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("Fisierul PDF nu poate fi creat.");
            return false;
        }
        const double scale = writer.resolution() / 96.0;
        for (size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                writer.setPageLayout(PageLayoutFor(*report.Page(pages[i])));
                writer.newPage();
            }
            painter.save();
            painter.scale(scale, scale);
            PaintPage(painter, report, pages[i]);
            painter.restore();
            if (!ticker.Tick()) {
                *cancelled = true;
                break;
            }
        }
        painter.end();
    }
    if (*cancelled)
        return false;
    return SetPdfInfo(drawn, pdf, error);
}

QImage PageImage(const PreparedReport& report, int page)
{
    const QSizeF size = report.PageSize(page);
    QImage image(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))), QImage::Format_RGB32);
    image.setDotsPerMeterX(3780); // 96 dpi
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintPage(painter, report, page);
    return image;
}

int AppendGifBytes(GifFileType* gif, const GifByteType* bytes, int length)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), length);
    return length;
}

bool EncodeGif(const QImage& image, QByteArray* out, QString* error)
{
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    const QList<QRgb> colours = indexed.colorTable();
    int size = 2;
    while (size < colours.size())
        size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (!map) {
        *error = QStringLiteral("GIF: memorie insuficienta");
        return false;
    }
    for (int i = 0; i < size; ++i) {
        const QRgb c = i < colours.size() ? colours[i] : qRgb(0, 0, 0);
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    int status = 0;
    GifFileType* gif = EGifOpen(out, AppendGifBytes, &status);
    bool ok = gif != nullptr;
    if (ok) {
        EGifSetGifVersion(gif, true);
        ok = EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK &&
             EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < indexed.height(); ++y)
            ok = EGifPutLine(gif, const_cast<GifPixelType*>(indexed.constScanLine(y)), indexed.width()) == GIF_OK;
        if (EGifCloseFile(gif, &status) != GIF_OK)
            ok = false;
    }
    GifFreeMapObject(map);
    if (!ok)
        *error = QStringLiteral("GIF: %1").arg(QString::fromUtf8(GifErrorString(status)));
    return ok;
}

// A page picture in its format, in memory: Qt's image writers report success whatever became of
// the file, so they never write one themselves.
bool EncodePicture(LayoutExport kind, const QImage& image, QByteArray* out, QString* error)
{
    if (kind == LayoutExport::Gif)
        return EncodeGif(image, out, error);
    const QByteArray format = kind == LayoutExport::Bmp ? "bmp" : kind == LayoutExport::Jpeg ? "jpeg" : "tiff";
    QBuffer buffer(out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (kind == LayoutExport::Jpeg)
        writer.setQuality(90);
    if (!writer.write(image) || out->isEmpty()) {
        *error = writer.errorString();
        return false;
    }
    return true;
}

ExportOutcome WritePictures(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                            const QString& path, Ticker& ticker)
{
    ExportOutcome out;
    std::vector<std::unique_ptr<PartFile>> parts;
    const int count = int(pages.size());
    for (int i = 0; i < count; ++i) {
        const QString target = PicturePagePath(path, i, count);
        parts.push_back(std::make_unique<PartFile>(target));
        QByteArray bytes;
        if (!EncodePicture(kind, PageImage(report, pages[size_t(i)]), &bytes, &out.error) ||
            !parts.back()->Write(bytes, &out.error))
            return out;
        if (!ticker.Tick()) {
            out.cancelled = true;
            return out;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!parts[size_t(i)]->Commit(&out.error))
            return out;
        out.files << PicturePagePath(path, i, count);
    }
    out.written = true;
    return out;
}

// --- plain text, CSV, DBF -----------------------------------------------------------------------

QByteArray TextExport(const PreparedReport& report, const ReportGrid& grid)
{
    // Column widths in characters: every text fits over the columns it spans with a blank after
    // it; narrow texts first, so wide ones only add what is still missing. Columns no text needs
    // take no room.
    std::vector<int> width(size_t(grid.Columns()), 0);
    std::vector<const GridCell*> bySpan;
    for (const GridCell& c : grid.cells)
        bySpan.push_back(&c);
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
    std::vector<int> position(size_t(grid.Columns()) + 1, 0);
    for (int k = 0; k < grid.Columns(); ++k)
        position[size_t(k) + 1] = position[size_t(k)] + width[size_t(k)];
    QString text;
    for (const std::vector<int>& row : grid.CellsByRow()) {
        QString line;
        for (int index : row) {
            const GridCell& c = grid.cells[size_t(index)];
            QString value = OneLine(c.text);
            const int room = position[size_t(c.column + c.columnSpan)] - position[size_t(c.column)] - 1;
            const ItemStyle& style = report.styles[size_t(c.style)];
            if (style.align & Qt::AlignRight)
                value = value.rightJustified(room);
            else if (style.align & Qt::AlignHCenter)
                value = value.rightJustified((room + int(value.size())) / 2);
            line = line.leftJustified(position[size_t(c.column)]) + value;
        }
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
        size_t next = 0;
        for (int k = 0; k < grid.Columns(); ++k) {
            if (!used[size_t(k)])
                continue;
            QString value;
            if (next < row.size() && grid.cells[size_t(row[next])].column == k)
                value = OneLine(grid.cells[size_t(row[next++])].text);
            if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')))
                value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            fields << value;
        }
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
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
        if (c < 0x80) {
            out += char(c);
            continue;
        }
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

QByteArray DbfTable(const ReportGrid& grid)
{
    constexpr int kMaxField = 254;
    const std::vector<bool> used = grid.UsedColumns();
    std::vector<int> columns;
    for (int k = 0; k < grid.Columns(); ++k)
        if (used[size_t(k)])
            columns.push_back(k);
    std::vector<int> length(columns.size(), 1);
    std::vector<int> fieldOf(size_t(grid.Columns()), -1);
    for (size_t f = 0; f < columns.size(); ++f)
        fieldOf[size_t(columns[f])] = int(f);
    for (const GridCell& c : grid.cells) {
        int& l = length[size_t(fieldOf[size_t(c.column)])];
        l = std::min(kMaxField, std::max(l, int(Cp1250(OneLine(c.text)).size())));
    }
    std::vector<std::vector<int>> rows;
    for (const std::vector<int>& row : grid.CellsByRow())
        if (!row.empty())
            rows.push_back(row);

    int recordSize = 1;
    for (int l : length)
        recordSize += l;
    const int headerSize = 32 + 32 * int(columns.size()) + 1;
    QByteArray out;
    const QDate today = QDate::currentDate();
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
    le32(quint32(rows.size()));
    le16(quint16(headerSize));
    le16(quint16(recordSize));
    // Bytes 12 to 31 are reserved but for byte 29, the table's code page.
    QByteArray reserved(20, '\0');
    reserved[29 - 12] = kDbfCp1250;
    out.append(reserved);
    for (size_t f = 0; f < columns.size(); ++f) {
        QByteArray name = QStringLiteral("FIELD%1").arg(f + 1).toLatin1();
        name.resize(11, '\0');
        out.append(name);
        out.append('C');
        out.append(QByteArray(4, '\0'));
        out.append(char(length[f]));
        out.append(char(0));
        out.append(QByteArray(14, '\0'));
    }
    out.append(char(0x0D));
    for (const std::vector<int>& row : rows) {
        QByteArray record(recordSize, ' ');
        std::vector<int> offset(columns.size(), 1);
        for (size_t f = 1; f < columns.size(); ++f)
            offset[f] = offset[f - 1] + length[f - 1];
        for (int index : row) {
            const GridCell& c = grid.cells[size_t(index)];
            const int f = fieldOf[size_t(c.column)];
            const QByteArray value = Cp1250(OneLine(c.text)).left(length[size_t(f)]);
            record.replace(offset[size_t(f)], value.size(), value);
        }
        out.append(record);
    }
    out.append(char(0x1A));
    return out;
}

namespace {

// --- HTML and RTF -------------------------------------------------------------------------------

QString HtmlEscape(const QString& text)
{
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return out;
}

QString CellCss(const ItemStyle& s)
{
    QStringList css;
    css << QStringLiteral("font-size:%1px").arg(s.font.pixelHeight);
    css << QStringLiteral("font-family:'%1'").arg(s.font.name);
    if (s.font.bold)
        css << QStringLiteral("font-weight:bold");
    if (s.font.italic)
        css << QStringLiteral("font-style:italic");
    if (s.align & Qt::AlignRight)
        css << QStringLiteral("text-align:right");
    else if (s.align & Qt::AlignHCenter)
        css << QStringLiteral("text-align:center");
    if (s.fill.isValid())
        css << QStringLiteral("background:%1").arg(s.fill.name());
    const QString border = QStringLiteral("1px solid %1").arg(s.frameColor.isValid() ? s.frameColor.name() : "#000000");
    if (s.frameSides & FrameLeft)
        css << QStringLiteral("border-left:") + border;
    if (s.frameSides & FrameRight)
        css << QStringLiteral("border-right:") + border;
    if (s.frameSides & FrameTop)
        css << QStringLiteral("border-top:") + border;
    if (s.frameSides & FrameBottom)
        css << QStringLiteral("border-bottom:") + border;
    return css.join(QLatin1Char(';'));
}

QByteArray HtmlExport(const PreparedReport& report, const ReportGrid& grid, const QString& title, Ticker& ticker,
                      bool* cancelled)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
                                  "<style>table{border-collapse:collapse;table-layout:fixed;margin-bottom:20px}"
                                  "td{overflow:hidden;padding:0 2px;white-space:nowrap;vertical-align:middle}"
                                  ".page{page-break-after:always}</style></head><body>\n")
                       .arg(title.toHtmlEscaped());
    double tableWidth = 0;
    for (int k = 0; k < grid.Columns(); ++k)
        tableWidth += grid.ColumnWidth(k);
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        const int first = grid.pageFirstRow[p];
        const int last = PageEndRow(grid, p);
        Occupancy places(grid, first, last);
        html += QStringLiteral("<div class=\"page\"><table style=\"width:%1px\"><colgroup>").arg(qRound(tableWidth));
        for (int k = 0; k < grid.Columns(); ++k)
            html += QStringLiteral("<col style=\"width:%1px\">").arg(qRound(grid.ColumnWidth(k)));
        html += QStringLiteral("</colgroup>\n");
        for (int r = first; r < last; ++r) {
            html += QStringLiteral("<tr style=\"height:%1px\">").arg(qRound(grid.rowHeights[size_t(r)]));
            for (int k = 0; k < grid.Columns(); ++k) {
                const int at = places.At(r, k);
                if (at == -2)
                    continue;
                if (at == -1) {
                    html += QStringLiteral("<td></td>");
                    continue;
                }
                const GridCell& c = grid.cells[size_t(at)];
                html += QStringLiteral("<td");
                if (c.columnSpan > 1)
                    html += QStringLiteral(" colspan=\"%1\"").arg(c.columnSpan);
                if (c.rowSpan > 1)
                    html += QStringLiteral(" rowspan=\"%1\"").arg(c.rowSpan);
                html += QStringLiteral(" style=\"%1\">%2</td>")
                            .arg(CellCss(report.styles[size_t(c.style)]), HtmlEscape(c.text));
            }
            html += QStringLiteral("</tr>\n");
        }
        html += QStringLiteral("</table></div>\n");
        if (!ticker.Tick()) {
            *cancelled = true;
            break;
        }
    }
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}

QByteArray RtfText(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += char(u);
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u == '\r') {
            continue;
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
    }
    return out;
}

QByteArray RtfExport(const PreparedReport& report, const ReportGrid& grid, Ticker& ticker, bool* cancelled)
{
    // Fonts by name, in the order met.
    QStringList fonts;
    for (const ItemStyle& s : report.styles)
        if (!fonts.contains(s.font.name))
            fonts << s.font.name;
    if (fonts.isEmpty())
        fonts << QStringLiteral("Arial");
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
    for (int i = 0; i < fonts.size(); ++i)
        rtf += "{\\f" + QByteArray::number(i) + "\\fswiss " + RtfText(fonts[i]) + ";}";
    rtf += "}\n{\\info{\\author Norvalis}}\n";
    auto twips = [](double units) { return QByteArray::number(qRound(units * 15.0)); };
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        if (p > 0)
            rtf += "\\page\n";
        const int first = grid.pageFirstRow[p];
        const int last = PageEndRow(grid, p);
        Occupancy places(grid, first, last);
        for (int r = first; r < last; ++r) {
            QByteArray cells;
            QByteArray texts;
            for (int k = 0; k < grid.Columns();) {
                const int at = places.At(r, k);
                int span = 1;
                QByteArray content;
                if (at >= 0) {
                    const GridCell& c = grid.cells[size_t(at)];
                    span = c.columnSpan;
                    const ItemStyle& s = report.styles[size_t(c.style)];
                    const QByteArray align = (s.align & Qt::AlignRight)     ? "\\qr"
                                             : (s.align & Qt::AlignHCenter) ? "\\qc"
                                                                            : "\\ql";
                    content = align + "\\f" + QByteArray::number(std::max(0, int(fonts.indexOf(s.font.name)))) +
                              "\\fs" + QByteArray::number(qRound(s.font.pixelHeight * 1.5)) +
                              (s.font.bold ? "\\b " : "\\b0 ") + RtfText(c.text);
                }
                const double right = grid.columnEdges[size_t(std::min(grid.Columns(), k + span))] - grid.columnEdges[0];
                cells += "\\cellx" + twips(right);
                texts += "\\pard\\intbl " + content + "\\cell ";
                k += span;
            }
            rtf += "\\trowd\\trgaph30\\trrh" + twips(grid.rowHeights[size_t(r)]) + cells + "\n" + texts + "\\row\n";
        }
        if (!ticker.Tick()) {
            *cancelled = true;
            break;
        }
    }
    rtf += "}\n";
    return rtf;
}

// --- OpenDocument -------------------------------------------------------------------------------

struct ZipDeleter
{
    void operator()(zip_t* z) const { zip_discard(z); }
};

bool WritePackage(const QString& path, const QByteArray& mimetype,
                  const std::vector<std::pair<QByteArray, QByteArray>>& entries, QString* error)
{
    int code = 0;
    std::unique_ptr<zip_t, ZipDeleter> archive(
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        *error = QStringLiteral("Arhiva nu poate fi creata (%1).").arg(code);
        return false;
    }
    auto add = [&](const QByteArray& name, const QByteArray& bytes, bool store) {
        zip_source_t* source = zip_source_buffer(archive.get(), bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!source)
            return false;
        const zip_int64_t index = zip_file_add(archive.get(), name.constData(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        return zip_set_file_compression(archive.get(), zip_uint64_t(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) ==
               0;
    };
    // The media type comes first and uncompressed, so readers can tell the format.
    bool ok = add("mimetype", mimetype, true);
    for (const auto& [name, bytes] : entries)
        ok = ok && add(name, bytes, false);
    if (!ok || zip_close(archive.get()) != 0) {
        *error = QString::fromUtf8(zip_strerror(archive.get()));
        return false;
    }
    archive.release();
    return true;
}

QByteArray Manifest(const char* mediaType)
{
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
               "manifest:version=\"1.2\">\n"
               " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"") +
           mediaType +
           "\"/>\n"
           " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
           "</manifest:manifest>\n";
}

QByteArray Saved(const pugi::xml_document& doc)
{
    struct Writer : pugi::xml_writer
    {
        QByteArray bytes;
        void write(const void* data, size_t size) override
        {
            bytes.append(static_cast<const char*>(data), qsizetype(size));
        }
    } writer;
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.bytes;
}

const char* const kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

pugi::xml_node DocumentContent(pugi::xml_document& doc)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("office:document-content");
    root.append_attribute("xmlns:office") = kOfficeNs;
    root.append_attribute("xmlns:style") = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
    root.append_attribute("xmlns:text") = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
    root.append_attribute("xmlns:table") = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
    root.append_attribute("xmlns:fo") = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
    root.append_attribute("xmlns:number") = "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0";
    root.append_attribute("office:version") = "1.2";
    return root;
}

// Texts as XML may hold them: control characters and the like cannot reach the file.
QByteArray XmlText(const QString& text)
{
    return XmlSafeText(text).toUtf8();
}

// A number as a spreadsheet stores it: "." and the shortest digits that read back the same value.
QByteArray NumberValue(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toUtf8();
}

// The number styles the cells need: (item style, decimals) of every cell that shows a number.
std::set<std::pair<int, int>> NumberStylesOf(const ReportGrid& grid)
{
    std::set<std::pair<int, int>> used;
    for (const GridCell& c : grid.cells)
        if (c.number)
            used.insert({c.style, c.number->decimals});
    return used;
}

// The spreadsheet number format of `decimals` places: "0", "0.00", ...
QByteArray NumberFormatCode(int decimals)
{
    return decimals > 0 ? "0." + QByteArray(decimals, '0') : QByteArray("0");
}

QByteArray NumberCellStyleName(int style, int decimals)
{
    return "ce" + QByteArray::number(style) + "n" + QByteArray::number(decimals);
}

void AddCellStyle(pugi::xml_node styles, const ItemStyle& s, const QByteArray& name, const char* family,
                  const QByteArray& dataStyle = QByteArray())
{
    pugi::xml_node style = styles.append_child("style:style");
    style.append_attribute("style:name") = name.constData();
    style.append_attribute("style:family") = family;
    if (!dataStyle.isEmpty())
        style.append_attribute("style:data-style-name") = dataStyle.constData();
    pugi::xml_node text = style.append_child("style:text-properties");
    text.append_attribute("style:font-name") = XmlText(s.font.name).constData();
    text.append_attribute("fo:font-family") = XmlText(s.font.name).constData();
    text.append_attribute("fo:font-size") = QStringLiteral("%1pt").arg(s.font.pixelHeight * 0.75).toUtf8().constData();
    if (s.font.bold)
        text.append_attribute("fo:font-weight") = "bold";
    pugi::xml_node paragraph = style.append_child("style:paragraph-properties");
    paragraph.append_attribute("fo:text-align") = (s.align & Qt::AlignRight)     ? "end"
                                                  : (s.align & Qt::AlignHCenter) ? "center"
                                                                                 : "start";
}

// The cell styles of a report's item styles, named "ce<n>".
void AddCellStyles(pugi::xml_node styles, const PreparedReport& report, const char* family)
{
    for (size_t i = 0; i < report.styles.size(); ++i)
        AddCellStyle(styles, report.styles[i], "ce" + QByteArray::number(qsizetype(i)), family);
}

// The data styles "N<d>" and the cell styles "ce<n>n<d>" of the number cells.
void AddNumberCellStyles(pugi::xml_node styles, const PreparedReport& report, const ReportGrid& grid)
{
    const std::set<std::pair<int, int>> used = NumberStylesOf(grid);
    std::set<int> places;
    for (const auto& [style, decimals] : used)
        places.insert(decimals);
    for (int decimals : places) {
        pugi::xml_node format = styles.append_child("number:number-style");
        format.append_attribute("style:name") = ("N" + QByteArray::number(decimals)).constData();
        pugi::xml_node number = format.append_child("number:number");
        number.append_attribute("number:decimal-places") = decimals;
        number.append_attribute("number:min-integer-digits") = 1;
    }
    for (const auto& [style, decimals] : used)
        AddCellStyle(styles, report.styles[size_t(style)], NumberCellStyleName(style, decimals), "table-cell",
                     "N" + QByteArray::number(decimals));
}

void AddParagraphs(pugi::xml_node cell, const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n')))
        cell.append_child("text:p").text() = XmlText(line).constData();
}

QByteArray OdsContent(const PreparedReport& report, const ReportGrid& grid)
{
    pugi::xml_document doc;
    pugi::xml_node root = DocumentContent(doc);
    pugi::xml_node styles = root.append_child("office:automatic-styles");
    for (int k = 0; k < grid.Columns(); ++k) {
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = QStringLiteral("co%1").arg(k).toUtf8().constData();
        s.append_attribute("style:family") = "table-column";
        s.append_child("style:table-column-properties").append_attribute("style:column-width") =
            Inches(grid.ColumnWidth(k)).toUtf8().constData();
    }
    for (int r = 0; r < grid.Rows(); ++r) {
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = QStringLiteral("ro%1").arg(r).toUtf8().constData();
        s.append_attribute("style:family") = "table-row";
        pugi::xml_node props = s.append_child("style:table-row-properties");
        props.append_attribute("style:row-height") = Inches(grid.rowHeights[size_t(r)]).toUtf8().constData();
        if (std::find(grid.pageFirstRow.begin() + 1, grid.pageFirstRow.end(), r) != grid.pageFirstRow.end())
            props.append_attribute("fo:break-before") = "page";
    }
    AddCellStyles(styles, report, "table-cell");
    AddNumberCellStyles(styles, report, grid);
    pugi::xml_node table =
        root.append_child("office:body").append_child("office:spreadsheet").append_child("table:table");
    table.append_attribute("table:name") = "Raport";
    for (int k = 0; k < grid.Columns(); ++k)
        table.append_child("table:table-column").append_attribute("table:style-name") =
            QStringLiteral("co%1").arg(k).toUtf8().constData();
    Occupancy places(grid, 0, grid.Rows());
    for (int r = 0; r < grid.Rows(); ++r) {
        pugi::xml_node row = table.append_child("table:table-row");
        row.append_attribute("table:style-name") = QStringLiteral("ro%1").arg(r).toUtf8().constData();
        for (int k = 0; k < grid.Columns(); ++k) {
            const int at = places.At(r, k);
            if (at == -2) {
                row.append_child("table:covered-table-cell");
                continue;
            }
            pugi::xml_node cell = row.append_child("table:table-cell");
            if (at == -1)
                continue;
            const GridCell& c = grid.cells[size_t(at)];
            cell.append_attribute("table:style-name") =
                (c.number ? NumberCellStyleName(c.style, c.number->decimals) : "ce" + QByteArray::number(c.style))
                    .constData();
            if (c.columnSpan > 1)
                cell.append_attribute("table:number-columns-spanned") = c.columnSpan;
            if (c.rowSpan > 1)
                cell.append_attribute("table:number-rows-spanned") = c.rowSpan;
            if (c.number) {
                cell.append_attribute("office:value-type") = "float";
                cell.append_attribute("office:value") = NumberValue(c.number->value).constData();
            } else {
                cell.append_attribute("office:value-type") = "string";
            }
            AddParagraphs(cell, c.text);
        }
    }
    return Saved(doc);
}

QByteArray OdtContent(const PreparedReport& report, const ReportGrid& grid)
{
    pugi::xml_document doc;
    pugi::xml_node root = DocumentContent(doc);
    pugi::xml_node styles = root.append_child("office:automatic-styles");
    double width = 0;
    for (int k = 0; k < grid.Columns(); ++k) {
        width += grid.ColumnWidth(k);
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = QStringLiteral("co%1").arg(k).toUtf8().constData();
        s.append_attribute("style:family") = "table-column";
        s.append_child("style:table-column-properties").append_attribute("style:column-width") =
            Inches(grid.ColumnWidth(k)).toUtf8().constData();
    }
    for (const char* name : {"tb", "tbp"}) {
        pugi::xml_node s = styles.append_child("style:style");
        s.append_attribute("style:name") = name;
        s.append_attribute("style:family") = "table";
        pugi::xml_node props = s.append_child("style:table-properties");
        props.append_attribute("style:width") = Inches(width).toUtf8().constData();
        props.append_attribute("table:align") = "left";
        if (QByteArray(name) == "tbp")
            props.append_attribute("fo:break-before") = "page";
    }
    AddCellStyles(styles, report, "paragraph");
    pugi::xml_node text = root.append_child("office:body").append_child("office:text");
    for (size_t p = 0; p < grid.pageFirstRow.size(); ++p) {
        const int first = grid.pageFirstRow[p];
        const int last = PageEndRow(grid, p);
        pugi::xml_node table = text.append_child("table:table");
        table.append_attribute("table:name") = QStringLiteral("Pagina%1").arg(p + 1).toUtf8().constData();
        table.append_attribute("table:style-name") = p == 0 ? "tb" : "tbp";
        for (int k = 0; k < grid.Columns(); ++k)
            table.append_child("table:table-column").append_attribute("table:style-name") =
                QStringLiteral("co%1").arg(k).toUtf8().constData();
        Occupancy places(grid, first, last);
        for (int r = first; r < last; ++r) {
            pugi::xml_node row = table.append_child("table:table-row");
            for (int k = 0; k < grid.Columns(); ++k) {
                const int at = places.At(r, k);
                if (at == -2) {
                    row.append_child("table:covered-table-cell");
                    continue;
                }
                pugi::xml_node cell = row.append_child("table:table-cell");
                if (at == -1) {
                    cell.append_child("text:p");
                    continue;
                }
                const GridCell& c = grid.cells[size_t(at)];
                if (c.columnSpan > 1)
                    cell.append_attribute("table:number-columns-spanned") = c.columnSpan;
                if (c.rowSpan > 1)
                    cell.append_attribute("table:number-rows-spanned") = c.rowSpan;
                cell.append_attribute("office:value-type") = "string";
                for (const QString& line : c.text.split(QLatin1Char('\n'))) {
                    pugi::xml_node para = cell.append_child("text:p");
                    para.append_attribute("text:style-name") = QStringLiteral("ce%1").arg(c.style).toUtf8().constData();
                    para.text() = XmlText(line).constData();
                }
            }
        }
    }
    return Saved(doc);
}

// --- Excel --------------------------------------------------------------------------------------

QByteArray ExcelXmlExport(const PreparedReport& report, const ReportGrid& grid)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node pi = doc.append_child(pugi::node_pi);
    pi.set_name("mso-application");
    pi.set_value("progid=\"Excel.Sheet\"");
    pugi::xml_node book = doc.append_child("Workbook");
    book.append_attribute("xmlns") = "urn:schemas-microsoft-com:office:spreadsheet";
    book.append_attribute("xmlns:o") = "urn:schemas-microsoft-com:office:office";
    book.append_attribute("xmlns:x") = "urn:schemas-microsoft-com:office:excel";
    book.append_attribute("xmlns:ss") = "urn:schemas-microsoft-com:office:spreadsheet";
    pugi::xml_node styles = book.append_child("Styles");
    const auto addStyle = [&](const ItemStyle& s, const QByteArray& id, const QByteArray& numberFormat) {
        pugi::xml_node style = styles.append_child("Style");
        style.append_attribute("ss:ID") = id.constData();
        pugi::xml_node align = style.append_child("Alignment");
        align.append_attribute("ss:Horizontal") = (s.align & Qt::AlignRight)     ? "Right"
                                                  : (s.align & Qt::AlignHCenter) ? "Center"
                                                                                 : "Left";
        align.append_attribute("ss:Vertical") = "Center";
        pugi::xml_node font = style.append_child("Font");
        font.append_attribute("ss:FontName") = XmlText(s.font.name).constData();
        font.append_attribute("ss:Size") = s.font.pixelHeight * 0.75;
        if (s.font.bold)
            font.append_attribute("ss:Bold") = 1;
        if (!numberFormat.isEmpty())
            style.append_child("NumberFormat").append_attribute("ss:Format") = numberFormat.constData();
    };
    for (size_t i = 0; i < report.styles.size(); ++i)
        addStyle(report.styles[i], "s" + QByteArray::number(qsizetype(i)), QByteArray());
    for (const auto& [style, decimals] : NumberStylesOf(grid))
        addStyle(report.styles[size_t(style)], NumberCellStyleName(style, decimals), NumberFormatCode(decimals));
    pugi::xml_node sheet = book.append_child("Worksheet");
    sheet.append_attribute("ss:Name") = "Raport";
    pugi::xml_node table = sheet.append_child("Table");
    for (int k = 0; k < grid.Columns(); ++k)
        table.append_child("Column").append_attribute("ss:Width") = Points(grid.ColumnWidth(k));
    const auto byRow = grid.CellsByRow();
    for (int r = 0; r < grid.Rows(); ++r) {
        pugi::xml_node row = table.append_child("Row");
        row.append_attribute("ss:Height") = Points(grid.rowHeights[size_t(r)]);
        int expected = 0;
        for (int index : byRow[size_t(r)]) {
            const GridCell& c = grid.cells[size_t(index)];
            pugi::xml_node cell = row.append_child("Cell");
            if (c.column != expected)
                cell.append_attribute("ss:Index") = c.column + 1;
            if (c.columnSpan > 1)
                cell.append_attribute("ss:MergeAcross") = c.columnSpan - 1;
            if (c.rowSpan > 1)
                cell.append_attribute("ss:MergeDown") = c.rowSpan - 1;
            cell.append_attribute("ss:StyleID") =
                (c.number ? NumberCellStyleName(c.style, c.number->decimals) : "s" + QByteArray::number(c.style))
                    .constData();
            pugi::xml_node data = cell.append_child("Data");
            if (c.number) {
                data.append_attribute("ss:Type") = "Number";
                data.text() = NumberValue(c.number->value).constData();
            } else {
                data.append_attribute("ss:Type") = "String";
                data.text() = XmlText(c.text).constData();
            }
            expected = c.column + c.columnSpan;
        }
    }
    return Saved(doc);
}

bool XlsxExport(const PreparedReport& report, const ReportGrid& grid, const QString& path, const QString& tempFolder,
                QString* error)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    QByteArray tmp = QFile::encodeName(tempFolder);
    options.tmpdir = tmp.isEmpty() ? nullptr : tmp.data();
    lxw_workbook* book = workbook_new_opt(file.constData(), &options);
    if (!book) {
        *error = QStringLiteral("Fisierul Excel nu poate fi creat.");
        return false;
    }
    std::vector<lxw_format*> formats;
    std::map<std::pair<int, int>, lxw_format*> numberFormats;
    const auto addFormat = [&](const ItemStyle& s) {
        lxw_format* f = workbook_add_format(book);
        format_set_font_name(f, XmlText(s.font.name).constData());
        format_set_font_size(f, s.font.pixelHeight * 0.75);
        if (s.font.bold)
            format_set_bold(f);
        format_set_align(f, (s.align & Qt::AlignRight)     ? LXW_ALIGN_RIGHT
                            : (s.align & Qt::AlignHCenter) ? LXW_ALIGN_CENTER
                                                           : LXW_ALIGN_LEFT);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    };
    for (const auto& [style, decimals] : NumberStylesOf(grid)) {
        lxw_format* f = addFormat(report.styles[size_t(style)]);
        format_set_num_format(f, NumberFormatCode(decimals).constData());
        numberFormats[{style, decimals}] = f;
    }
    for (const ItemStyle& s : report.styles)
        formats.push_back(addFormat(s));
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Raport");
    for (int k = 0; k < grid.Columns(); ++k)
        worksheet_set_column_pixels(sheet, lxw_col_t(k), lxw_col_t(k), uint32_t(qRound(grid.ColumnWidth(k))), nullptr);
    for (int r = 0; r < grid.Rows(); ++r)
        worksheet_set_row_pixels(sheet, lxw_row_t(r), uint32_t(std::max(1, qRound(grid.rowHeights[size_t(r)]))),
                                 nullptr);
    for (const GridCell& c : grid.cells) {
        const QByteArray text = c.number ? QByteArray() : XmlText(c.text);
        lxw_format* f = c.number ? numberFormats[{c.style, c.number->decimals}] : formats[size_t(c.style)];
        if (c.columnSpan > 1 || c.rowSpan > 1)
            worksheet_merge_range(sheet, lxw_row_t(c.row), lxw_col_t(c.column), lxw_row_t(c.row + c.rowSpan - 1),
                                  lxw_col_t(c.column + c.columnSpan - 1), text.constData(), f);
        // A merged range holds a text; its first cell then gets the number.
        if (c.number)
            worksheet_write_number(sheet, lxw_row_t(c.row), lxw_col_t(c.column), c.number->value, f);
        else if (c.columnSpan == 1 && c.rowSpan == 1)
            worksheet_write_string(sheet, lxw_row_t(c.row), lxw_col_t(c.column), text.constData(), f);
    }
    std::vector<lxw_row_t> breaks;
    for (size_t p = 1; p < grid.pageFirstRow.size(); ++p)
        if (grid.pageFirstRow[p] > 0)
            breaks.push_back(lxw_row_t(grid.pageFirstRow[p]));
    breaks.push_back(0);
    if (breaks.size() > 1)
        worksheet_set_h_pagebreaks(sheet, breaks.data());
    return CloseWorkbookChecked(book, path, tempFolder, error);
}

} // namespace

ExportOutcome ExportLayout(LayoutExport kind, const PreparedReport& report, const std::vector<int>& pages,
                           const QString& path, ReportMonitor* monitor, const QString& tempFolder)
{
    ExportOutcome out;
    if (pages.empty()) {
        out.error = QStringLiteral("Nu este nicio pagina de exportat.");
        return out;
    }
    Ticker ticker(monitor, int(pages.size()));
    if (kind == LayoutExport::Bmp || kind == LayoutExport::Jpeg || kind == LayoutExport::Tiff ||
        kind == LayoutExport::Gif)
        return WritePictures(kind, report, pages, path, ticker);

    PartFile part(path);
    bool ok = false;
    if (kind == LayoutExport::Pdf) {
        QByteArray pdf;
        ok = WritePdf(report, pages, &pdf, ticker, &out.cancelled, &out.error) && part.Write(pdf, &out.error);
    } else {
        const ReportGrid grid = BuildReportGrid(report, pages);
        switch (kind) {
        case LayoutExport::Text:
            ok = part.Write(TextExport(report, grid), &out.error);
            break;
        case LayoutExport::Csv:
            ok = part.Write(CsvExport(grid), &out.error);
            break;
        case LayoutExport::Dbf:
            ok = part.Write(DbfTable(grid), &out.error);
            break;
        case LayoutExport::Html:
            ok = part.Write(HtmlExport(report, grid, QFileInfo(path).completeBaseName(), ticker, &out.cancelled),
                            &out.error);
            break;
        case LayoutExport::Rtf:
            ok = part.Write(RtfExport(report, grid, ticker, &out.cancelled), &out.error);
            break;
        case LayoutExport::ExcelXml:
            ok = part.Write(ExcelXmlExport(report, grid), &out.error);
            break;
        case LayoutExport::Xlsx:
            ok = XlsxExport(report, grid, part.Path(), tempFolder, &out.error);
            break;
        case LayoutExport::Ods:
            ok = WritePackage(part.Path(), "application/vnd.oasis.opendocument.spreadsheet",
                              {{"content.xml", OdsContent(report, grid)},
                               {"META-INF/manifest.xml", Manifest("application/vnd.oasis.opendocument.spreadsheet")}},
                              &out.error);
            break;
        case LayoutExport::Odt:
            ok = WritePackage(part.Path(), "application/vnd.oasis.opendocument.text",
                              {{"content.xml", OdtContent(report, grid)},
                               {"META-INF/manifest.xml", Manifest("application/vnd.oasis.opendocument.text")}},
                              &out.error);
            break;
        default:
            break;
        }
        // The libraries name their own step only.
        if (!ok && !out.cancelled &&
            (kind == LayoutExport::Xlsx || kind == LayoutExport::Ods || kind == LayoutExport::Odt))
            out.error = QStringLiteral("Fisierul %1 nu poate fi scris: %2").arg(path, out.error);
        // The grid formats are written at once; the pages still count for the progress window.
        if (ok && kind != LayoutExport::Html && kind != LayoutExport::Rtf)
            for (size_t i = 0; i < pages.size() && !out.cancelled; ++i)
                if (!ticker.Tick())
                    out.cancelled = true;
    }
    if (out.cancelled || !ok)
        return out;
    if (!part.Commit(&out.error))
        return out;
    out.written = true;
    out.files << path;
    return out;
}
