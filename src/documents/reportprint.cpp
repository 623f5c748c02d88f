#include "documents/reportprint.h"

#include <algorithm>

#include <QPageLayout>
#include <QPainter>
#include <QPrinterInfo>
#include <QRegularExpression>

#include "documents/report/reportengine.h"
#include "documents/report/reportpainter.h"

std::vector<int> ParsePageList(const QString& text, int pageCount)
{
    std::vector<int> out;
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+)\\s*(-\\s*(\\d*)\\s*)?$"));
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = part.match(piece);
        if (!m.hasMatch())
            continue;
        const int from = m.captured(1).toInt();
        int to = from;
        if (m.capturedLength(2))
            to = m.captured(3).isEmpty() ? pageCount : m.captured(3).toInt();
        for (int p = from; p <= to && p <= pageCount; ++p)
            if (p >= 1)
                out.push_back(p - 1);
    }
    return out;
}

std::vector<int> PagesToPrint(const PrintSettings& settings, int pageCount, int currentPage)
{
    std::vector<int> pages;
    switch (settings.range) {
    case PrintSettings::Range::All:
        for (int p = 0; p < pageCount; ++p)
            pages.push_back(p);
        break;
    case PrintSettings::Range::Pages:
        pages = ParsePageList(settings.pages, pageCount);
        break;
    case PrintSettings::Range::Current:
        if (currentPage >= 1 && currentPage <= pageCount)
            pages.push_back(currentPage - 1);
        break;
    }
    if (settings.which != PrintSettings::Which::All) {
        const int keep = settings.which == PrintSettings::Which::Odd ? 0 : 1;
        std::erase_if(pages, [keep](int p) { return p % 2 != keep; });
    }
    if (settings.reverse)
        std::reverse(pages.begin(), pages.end());
    return pages;
}

bool SelectPrinter(QPrinter& printer, const QString& name)
{
    const QStringList installed = QPrinterInfo::availablePrinterNames();
    if (!name.isEmpty() && installed.contains(name)) {
        printer.setPrinterName(name);
        return true;
    }
    const QPrinterInfo fallback = QPrinterInfo::defaultPrinter();
    if (!fallback.isNull()) {
        printer.setPrinterName(fallback.printerName());
        return true;
    }
    if (!installed.isEmpty()) {
        printer.setPrinterName(installed.front());
        return true;
    }
    return false;
}

QPageLayout PageLayoutFor(const PreparedPage& page)
{
    // The page model keeps the paper as it lies; the printer wants portrait dimensions and an orientation.
    const double w = page.size.width() * 25.4 / 96.0;
    const double h = page.size.height() * 25.4 / 96.0;
    const bool landscape = w > h;
    const QPageSize size(landscape ? QSizeF(h, w) : QSizeF(w, h), QPageSize::Millimeter, QString(),
                         QPageSize::FuzzyOrientationMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

bool PrintReport(const PreparedReport& report, QPrinter& printer, const PrintSettings& settings,
                 const std::vector<int>& pages, ReportMonitor* monitor, QString* error)
{
    if (pages.empty()) {
        if (error)
            *error = QStringLiteral("Nu este nicio pagina de tiparit.");
        return false;
    }
    std::vector<int> sequence;
    const int copies = std::max(1, settings.copies);
    if (settings.collate) {
        for (int c = 0; c < copies; ++c)
            sequence.insert(sequence.end(), pages.begin(), pages.end());
    } else {
        for (int p : pages)
            sequence.insert(sequence.end(), size_t(copies), p);
    }
    // Our own loop makes the copies; the driver prints each sheet once.
    printer.setCopyCount(1);
    printer.setDuplex(settings.duplex);
    printer.setFullPage(true);
    printer.setPageLayout(PageLayoutFor(*report.Page(sequence.front())));
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error)
            *error = QStringLiteral("Imprimanta \"%1\" nu poate fi folosita.").arg(printer.printerName());
        return false;
    }
    if (monitor)
        monitor->Started(int(sequence.size()));
    int done = 0;
    for (size_t i = 0; i < sequence.size(); ++i) {
        if (i > 0) {
            printer.setPageLayout(PageLayoutFor(*report.Page(sequence[i])));
            printer.newPage();
        }
        painter.save();
        const double scale = printer.resolution() / 96.0;
        painter.scale(scale, scale);
        PaintPage(painter, report, sequence[i]);
        painter.restore();
        ++done;
        if (monitor && !monitor->Continue(done, done))
            break;
    }
    painter.end();
    if (monitor)
        monitor->Finished();
    return true;
}
