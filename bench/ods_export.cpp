// The spreadsheet export of an invoice list.
//   bench_ods_export rows DIR N       N generated rows of the nineteen list columns, made on the fly:
//                                      the writer's own time and memory
//   bench_ods_export make DIR N       builds DIR/app_db with N sent invoices (once)
//   bench_ods_export list DIR         the writer over the sent list (the data module alone, no window,
//                                      no progress bar)
//   bench_ods_export window DIR ROUNDS   the "ODS" button of the sent list on the program's main
//                                      window, its busy bar shown, alternating round by round with
//                                      the floor over the same list in the same process
//   bench_ods_export floor DIR N      the floor for "rows": the same cells and column styles written as
//                                      content.xml by plain code and deflated by zlib (level 6) into a
//                                      zip, streamed
//   bench_ods_export floor-list DIR   the floor for "list", over the sent list's rows
// Each run prints the export time, the peak resident memory before the export (data module and
// list loaded) and after it.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "common/heap.h"
#include "common/shell.h"
#include "documents/listexports.h"
#include "documents/ods.h"
#include "documents/sheet.h"
#include "mainwindow.h"
#include "quietshell.h"
#include "storage/tdm.h"
#include "userdata.h"

namespace {

// Rows like the sent list's, made one at a time.
class GeneratedRows : public SheetRows
{
public:
    explicit GeneratedRows(qint64 count) : m_count(count)
    {
        // Dates, numbers, indexes and the partner are texts; tax codes and amounts are numbers.
        const QStringList names = OdsExportFields();
        for (int i = 0; i < names.size(); ++i) {
            const bool text = i <= 1 || (i >= 4 && i <= 8);
            m_fields.push_back({names[i], {}, text ? FieldKind::Text : FieldKind::Float});
        }
    }
    const std::vector<SheetField>& Fields() const override { return m_fields; }
    qint64 RowCount() const override { return m_count; }
    bool NextRow() override { return ++m_row < m_count; }
    QVariant Value(int field) const override
    {
        const qint64 i = m_row;
        switch (field) {
        case 0:
            return QStringLiteral("2024-%1-%2")
                .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                .arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
        case 1:
            return QStringLiteral("FCT%1").arg(i);
        case 2:
            return 12345678;
        case 3:
            return 87654321;
        case 4:
        case 5:
            return QStringLiteral("2024-01-01 10:00:00");
        case 6:
            return QString::number(4000000000LL + i);
        case 7:
            return QString::number(3000000000LL + i);
        case 8:
            return BenchPartnerName(i);
        case 9:
            return 119.6;
        case 10:
        case 13:
            return 100.5;
        case 11:
        case 14:
            return 19.1;
        default:
            return 0.0;
        }
    }

private:
    std::vector<SheetField> m_fields;
    qint64 m_count;
    qint64 m_row = -1;
};

void Report(const char* what, qint64 ms, long before, const QString& target)
{
    std::printf("%s: %lld ms, peak RSS before the export %ld kB, after %ld kB, file %lld bytes\n", what,
                static_cast<long long>(ms), before, PeakRssKb(), static_cast<long long>(QFileInfo(target).size()));
}

int Rows(const QString& dir, qint64 count)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const QString target = QDir(dir).filePath(QStringLiteral("generat.ods"));
    QFile::remove(target);
    GeneratedRows rows(count);
    const long before = PeakRssKb();
    QElapsedTimer timer;
    timer.start();
    const bool ok =
        ExportRowsToOds(dm, target, &rows, OdsExportTitles(InvoiceListKind::Sent), nullptr, OdsExportFormats());
    Report("generated rows", timer.elapsed(), before, target);
    return ok ? 0 : 1;
}

int Make(const QString& dir, int invoices)
{
    QDir().mkpath(dir);
    QuietShell shell;
    Tdm dm({}, shell, dir);
    if (dm.db.Scalar("select count(*) from facturi").toInt() >= invoices)
        return 0;
    dm.db.Execute("PRAGMA synchronous=0");
    Transaction tx(dm.db);
    for (int i = 1; i <= invoices; ++i)
        dm.db.Execute(
            "insert into facturi (id,tip,cif,cifcl,data_f,numar_f,idincarcare,id_anaf,adaugat,incarcat,status,"
            "cod,partener,total0,vftva19,vtva19,moneda,sters) values (:id,0,12345678,87654321,:d,:n,:u,:a,"
            "'2024-01-01 10:00:00','2024-01-01 10:05:00',3,'380',:p,0,100.5,19.1,'RON',:x)",
            {{"id", i},
             {"d", QStringLiteral("2024-%1-%2")
                       .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                       .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))},
             {"n", QStringLiteral("FCT%1").arg(i)},
             {"u", QString::number(4000000000LL + i)},
             {"a", QString::number(3000000000LL + i)},
             {"p", BenchPartnerName(i)},
             {"x", BenchRowDeleted(i) ? 1 : 0}});
    tx.Commit();
    return 0;
}

int List(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const QString target = QDir(dir).filePath(QStringLiteral("lista.ods"));
    QFile::remove(target);
    shell.BeginBusy(1);
    const long before = PeakRssKb();
    QElapsedTimer timer;
    timer.start();
    const bool ok = ExportDatasetToOds(dm, target, &dm.qFacturi, OdsExportFields(),
                                       OdsExportTitles(InvoiceListKind::Sent), nullptr, OdsExportFormats());
    Report("sent list", timer.elapsed(), before, target);
    return ok ? 0 : 1;
}

// The floor: what the export has to do and nothing more, written plainly. Each cell is read from
// the same source as the program reads it (a list's packed row as it lies in memory, else its
// value), its text made (numbers with up to 15 significant digits, texts as UTF-8 with & < > "
// escaped) and looked at once for whether it reads as a number; the columns carry the default
// cell styles the program gives them (codes whole, amounts with two decimals), the cells none.
// The markup goes into a buffer that zlib deflates at its default level 6 with the CRC taken as it
// goes, into one zip entry whose sizes are written into its header at the end, and the zip's
// directory.
class FloorZip
{
public:
    explicit FloorZip(const QString& path) : m_file(std::fopen(QFile::encodeName(path).constData(), "wb"))
    {
        deflateInit2(&m_z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        char header[30] = "PK\3\4\x14\0\0\x08\x08\0";
        header[26] = 11; // the name's length
        std::fwrite(header, 1, 30, m_file);
        std::fwrite("content.xml", 1, 11, m_file);
        m_out.resize(256 << 10);
    }
    ~FloorZip()
    {
        Deflate(nullptr, 0, Z_FINISH);
        deflateEnd(&m_z);
        const auto put32 = [](unsigned char* at, uLong v) {
            for (int i = 0; i < 4; ++i)
                at[i] = (unsigned char)((v >> (8 * i)) & 0xff);
        };
        unsigned char sizes[12];
        put32(sizes, m_crc);
        put32(sizes + 4, m_compressed);
        put32(sizes + 8, m_size);
        std::fseek(m_file, 14, SEEK_SET);
        std::fwrite(sizes, 1, 12, m_file);
        std::fseek(m_file, 0, SEEK_END);
        unsigned char central[46] = {'P', 'K', 1, 2, 0x14, 3, 0x14, 0, 0, 8, 8, 0};
        std::memcpy(central + 16, sizes, 12);
        central[28] = 11;
        std::fwrite(central, 1, 46, m_file);
        std::fwrite("content.xml", 1, 11, m_file);
        unsigned char end[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0};
        put32(end + 12, 57);
        put32(end + 16, 41 + m_compressed);
        std::fwrite(end, 1, 22, m_file);
        std::fclose(m_file);
    }
    void Write(const std::string& bytes)
    {
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
        m_size += bytes.size();
        Deflate(bytes.data(), bytes.size(), Z_NO_FLUSH);
    }

private:
    void Deflate(const char* data, size_t size, int flush)
    {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = uInt(size);
        int result = Z_OK;
        do {
            m_z.next_out = m_out.data();
            m_z.avail_out = uInt(m_out.size());
            result = deflate(&m_z, flush);
            const size_t made = m_out.size() - m_z.avail_out;
            std::fwrite(m_out.data(), 1, made, m_file);
            m_compressed += made;
        } while (m_z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }

    std::FILE* m_file;
    z_stream m_z{};
    std::vector<unsigned char> m_out;
    uLong m_crc = crc32(0, nullptr, 0);
    uLong m_size = 0;
    uLong m_compressed = 0;
};

// A cell of digits: a number cell whose value and paragraph are `text`.
void FloorNumberCell(std::string& out, const char* text, size_t size)
{
    out += "<table:table-cell office:value-type=\"float\" office:value=\"";
    out.append(text, size);
    out += "\"><text:p>";
    out.append(text, size);
    out += "</text:p></table:table-cell>";
}

// A text cell, or a number cell when its column shows the number as the text is written (by
// the cell rule's test, for an ASCII text).
void FloorTextCell(std::string& out, const char* bytes, size_t size, bool ascii, OdsNumberFormat format)
{
    if (ascii && ShowsAsWritten(bytes, qsizetype(size), format)) {
        FloorNumberCell(out, bytes, size);
        return;
    }
    out += "<table:table-cell office:value-type=\"string\"><text:p>";
    for (size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    out += "</text:p></table:table-cell>";
}

// A cell read as the program reads it: from the list's packed row where it is held there, else
// from its value.
void FloorCell(std::string& out, const SheetRows& rows, int field, FieldKind kind, OdsNumberFormat format)
{
    const SheetCell cell = rows.Cell(field);
    char number[32];
    std::to_chars_result made{};
    // An identifier column's cells are texts.
    const bool text = format == OdsNumberFormat::Text;
    switch (cell.kind) {
    case SheetCell::Kind::Null:
        out += !text && (kind == FieldKind::Float || kind == FieldKind::Int32)
                   ? "<table:table-cell office:value-type=\"float\" office:value=\"\"><text:p></text:p>"
                     "</table:table-cell>"
                   : "<table:table-cell office:value-type=\"string\"><text:p></text:p></table:table-cell>";
        return;
    case SheetCell::Kind::Int:
        made = std::to_chars(number, number + sizeof number, cell.integer);
        if (text)
            FloorTextCell(out, number, size_t(made.ptr - number), false, format);
        else
            FloorNumberCell(out, number, size_t(made.ptr - number));
        return;
    case SheetCell::Kind::Real:
        made = std::to_chars(number, number + sizeof number, cell.real, std::chars_format::general, 15);
        if (text)
            FloorTextCell(out, number, size_t(made.ptr - number), false, format);
        else
            FloorNumberCell(out, number, size_t(made.ptr - number));
        return;
    case SheetCell::Kind::Ascii:
    case SheetCell::Kind::Utf8:
        FloorTextCell(out, cell.bytes, size_t(cell.size), cell.kind == SheetCell::Kind::Ascii, format);
        return;
    case SheetCell::Kind::Value:
        break;
    }
    const QVariant value = rows.Value(field);
    switch (value.typeId()) {
    case QMetaType::Double:
        made = std::to_chars(number, number + sizeof number, value.toDouble(), std::chars_format::general, 15);
        FloorNumberCell(out, number, size_t(made.ptr - number));
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
        made = std::to_chars(number, number + sizeof number, value.toLongLong());
        FloorNumberCell(out, number, size_t(made.ptr - number));
        return;
    default: {
        const QByteArray bytes = value.toString().toUtf8();
        FloorTextCell(out, bytes.constData(), size_t(bytes.size()), true, format);
        return;
    }
    }
}

// The columns as the program writes them: each with the default style of its cells (whole codes,
// amounts with two decimals, general texts), and those styles.
std::string FloorColumns(const std::vector<SheetField>& fields)
{
    std::string out = "<office:automatic-styles><number:number-style style:name=\"N20\"><number:number "
                      "number:decimal-places=\"0\" number:min-integer-digits=\"1\"/></number:number-style>"
                      "<number:number-style style:name=\"N21\"><number:number number:decimal-places=\"2\" "
                      "number:min-integer-digits=\"1\"/></number:number-style><style:style style:name=\"ce1\" "
                      "style:family=\"table-cell\" style:data-style-name=\"N20\"/><style:style style:name=\"ce2\" "
                      "style:family=\"table-cell\" style:data-style-name=\"N21\"/></office:automatic-styles>"
                      "<office:body><office:spreadsheet><table:table table:name=\"Export\">";
    const OdsNumberFormats formats = OdsExportFormats();
    for (size_t p = 0; p < fields.size(); ++p) {
        const OdsNumberFormat format = p < formats.size() ? formats[p] : OdsNumberFormat::General;
        out += format == OdsNumberFormat::Whole
                   ? "<table:table-column table:style-name=\"co3\" table:default-cell-style-name=\"ce1\"/>"
                   : (format == OdsNumberFormat::Amount
                          ? "<table:table-column table:style-name=\"co3\" table:default-cell-style-name=\"ce2\"/>"
                          : "<table:table-column table:style-name=\"co1\" table:default-cell-style-name=\"Default\"/>");
    }
    return out;
}

qint64 Floor(SheetRows& rows, const QString& target)
{
    QElapsedTimer timer;
    timer.start();
    {
        FloorZip zip(target);
        std::string out;
        out.reserve(300 << 10);
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content>";
        const std::vector<SheetField>& fields = rows.Fields();
        out += FloorColumns(fields);
        const int count = int(fields.size());
        OdsNumberFormats formats = OdsExportFormats();
        formats.resize(fields.size(), OdsNumberFormat::General);
        while (rows.NextRow()) {
            out += "<table:table-row table:style-name=\"ro1\">";
            for (int p = 0; p < count; ++p)
                FloorCell(out, rows, p, fields[size_t(p)].kind, formats[size_t(p)]);
            out += "</table:table-row>";
            if (out.size() >= (256 << 10)) {
                zip.Write(out);
                out.clear();
            }
        }
        out += "</table:table></office:spreadsheet></office:body></office:document-content>\n";
        zip.Write(out);
    }
    return timer.elapsed();
}

int FloorRows(const QString& dir, qint64 count)
{
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(QStringLiteral("floor.zip"));
    GeneratedRows rows(count);
    const long before = PeakRssKb();
    const qint64 ms = Floor(rows, target);
    Report("floor, generated rows", ms, before, target);
    return 0;
}

int FloorList(const QString& dir)
{
    QuietShell shell;
    Tdm dm({}, shell, dir);
    const QString target = QDir(dir).filePath(QStringLiteral("floor.zip"));
    DatasetRows rows(dm.db, dm.qFacturi, OdsExportFields());
    const long before = PeakRssKb();
    const qint64 ms = Floor(rows, target);
    Report("floor, sent list", ms, before, target);
    return 0;
}

// The "ODS" button under the sent list of the main window: from the save dialog's answer (the
// name typed, OK pressed) to the "Export incheiat!!!" box, the window's busy bar moving as it goes.
// Each round runs the floor over the same rows too, the two in turns, so that both see the same
// machine; their ratio per round and the medians and minimums over the rounds are printed.
int PressButton(const QString& dir, int rounds)
{
    BenchMainWindow main(dir);
    if (!main.WaitUntilIdle())
        return 1;
    Tdm& dm = main.Dm();
    const QString target = QDir(dir).filePath(QStringLiteral("lista_buton.ods"));
    const QString floorTarget = QDir(dir).filePath(QStringLiteral("floor.zip"));
    QElapsedTimer clock;
    clock.start();
    qint64 accepted = -1, finished = -1;
    double acceptedCpu = 0, finishedCpu = 0;
    QString message;
    WhenShown answers([&](QWidget* shown) {
        if (auto* dialog = qobject_cast<QFileDialog*>(shown); dialog && dialog->objectName() == "sdODS") {
            QTimer::singleShot(0, dialog, [&, dialog]() {
                FillSaveDialog(*dialog, target);
                acceptedCpu = ThreadCpuMs();
                accepted = clock.nsecsElapsed();
                static_cast<QDialog*>(dialog)->accept();
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(shown)) {
            finished = clock.nsecsElapsed();
            finishedCpu = ThreadCpuMs();
            message = box->text();
            QTimer::singleShot(0, box, [box]() { box->accept(); });
        }
    });

    const int rows = dm.qFacturi.RecordCount();
    const long before = PeakRssKb();
    std::vector<double> button, floorMs, ratios, buttonCpu, floorCpu;
    for (int round = 0; round < rounds; ++round) {
        // The floor first in even rounds, the button first in odd ones.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                DatasetRows list(dm.db, dm.qFacturi, OdsExportFields());
                const double cpu = ThreadCpuMs();
                floorMs.push_back(double(Floor(list, floorTarget)));
                floorCpu.push_back(ThreadCpuMs() - cpu);
                continue;
            }
            QFile::remove(target);
            accepted = finished = -1;
            main.Click("Button44");
            if (accepted < 0 || finished < 0 || message != QLatin1String("Export incheiat!!!")) {
                std::fprintf(stderr, "the export did not end as expected: %s\n", message.toUtf8().constData());
                return 1;
            }
            button.push_back(double(finished - accepted) / 1e6);
            buttonCpu.push_back(finishedCpu - acceptedCpu);
        }
        ratios.push_back(button.back() / floorMs.back());
        std::printf("round %d: button %.0f ms (cpu %.0f ms), floor %.0f ms (cpu %.0f ms), ratio %.2f (cpu %.2f)\n",
                    round + 1, button.back(), buttonCpu.back(), floorMs.back(), floorCpu.back(), ratios.back(),
                    buttonCpu.back() / floorCpu.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const QString platform = QGuiApplication::platformName();
    std::printf("%d rows, %s: button median %.0f ms, min %.0f ms; floor median %.0f ms, min %.0f ms; peak RSS before "
                "the exports %ld kB, after %ld kB, file %lld bytes\n",
                rows, qPrintable(platform), median(button), low(button), median(floorMs), low(floorMs), before,
                PeakRssKb(), static_cast<long long>(QFileInfo(target).size()));
    std::printf("FIGURE|\"ODS\" button of the sent list, %d rows, window's busy bar, %s, against a streaming zlib "
                "writer over the same rows|median %.0f ms, min %.0f ms against %.0f / %.0f ms: %.2fx (min %.2fx; "
                "median of the rounds' ratios %.2fx; cpu %.2fx), %d rounds, peak memory %ld MB before, %ld MB after\n",
                rows, qPrintable(platform), median(button), low(button), median(floorMs), low(floorMs),
                median(button) / median(floorMs), low(button) / low(floorMs), median(ratios),
                median(buttonCpu) / median(floorCpu), rounds, before / 1024, PeakRssKb() / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // What the program's main() does first.
    ConfigureHeap();
    const bool window = argc >= 2 && std::strcmp(argv[1], "window") == 0;
    // Only the window needs a display.
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<TivraApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = app->arguments();
    if (window && args.size() >= 3)
        return PressButton(args[2], args.size() > 3 ? args[3].toInt() : 10);
    if (args.size() >= 4 && args[1] == QLatin1String("rows"))
        return Rows(args[2], args[3].toLongLong());
    if (args.size() >= 3 && args[1] == QLatin1String("make"))
        return Make(args[2], args.size() > 3 ? args[3].toInt() : 100000);
    if (args.size() >= 3 && args[1] == QLatin1String("list"))
        return List(args[2]);
    if (args.size() >= 4 && args[1] == QLatin1String("floor"))
        return FloorRows(args[2], args[3].toLongLong());
    if (args.size() >= 3 && args[1] == QLatin1String("floor-list"))
        return FloorList(args[2]);
    std::fprintf(stderr,
                 "usage: bench_ods_export rows DIR N | make DIR [N] | list DIR | floor DIR N | floor-list DIR | "
                 "window DIR [ROUNDS]\n");
    return 2;
}
