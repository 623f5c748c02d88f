#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "documents/report/reporttemplate.h"

// The built report: pages of positioned items in 1/96 inch, every text final. The preview, the
// printer, the PDF and picture writers paint it; the table-like exports and the search read it.

// How an item looks; items share styles by index.
struct ItemStyle
{
    FontSpec font;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    QColor fill;
    int frameSides = 0;
    double frameWidth = 1;
    QColor frameColor = Qt::black;
    double gapX = 2;
    double gapY = 1;

    bool operator==(const ItemStyle&) const = default;
};

// A number as a text shows it: its value and its count of decimals.
struct ShownNumber
{
    double value = 0;
    int decimals = 0;
};

struct PageItem
{
    enum class Kind : quint8
    {
        Text, // a memo: frame and fill of its style, then its text
        Line, // from the rect's top-left to its bottom-right (a horizontal line has height 0)
        Rect,
        Ellipse
    };
    Kind kind = Kind::Text;
    int style = 0;
    QRectF rect;
    QString text;
    QString name; // the template object it came from
    // A text that shows one number in a number format: the number as shown (for the spreadsheets).
    std::optional<ShownNumber> number;
};

struct PreparedPage
{
    QSizeF size; // paper size
    bool landscape = false;
    QMarginsF margins; // of the paper, as the template sets them
    std::vector<PageItem> items;
};

// Sees a build run, or the laying out of the first page shown, and may stop it.
class ReportMonitor
{
public:
    virtual ~ReportMonitor() = default;
    virtual void Started(int totalRows) { Q_UNUSED(totalRows); }
    // Called every few rows (and steps of a total); false stops the build, which keeps the pages
    // built so far.
    virtual bool Continue(int rowsDone, int pagesDone) = 0;
    virtual void Finished() {}
};

// Lays a report's pages out when they are asked for (see ReportEngine::Prepare), from a build
// that may still be going on.
class PageSource
{
public:
    virtual ~PageSource() = default;
    // Every page: a build still going on is walked to its end first.
    virtual int PageCount() = 0;
    // The pages that can be laid out now: those the build has gone past, all once it is complete.
    virtual int PagesSoFar() const = 0;
    virtual bool Complete() const = 0;
    // Walks a build still going on for about `rows` more rows (to its end for 0) under `monitor`;
    // false when the monitor stopped it.
    virtual bool BuildMore(int rows, ReportMonitor* monitor) = 0;
    // Of a page among PagesSoFar().
    virtual QSizeF PageSize(int page) const = 0;
    virtual std::shared_ptr<const PreparedPage> Page(int page) = 0;
    // Lays `page` out as Page does, under a monitor that may stop it; false when stopped.
    virtual bool LayOut(int page, ReportMonitor* monitor) = 0;
    virtual QStringList Errors() const = 0;
};

// A built report: its pages, each laid out when it is first asked for (and laid out again should
// it have been let go since), or given whole. Copies share the pages.
//
// A report prepared with its first pages only (ReportEngine::Prepare) has those at hand at once;
// BuildMore walks the rest in steps, and anything that asks for the whole report (PageCount, a
// page past those built) walks it to its end first. Until then the page count reads as empty on
// the pages laid out; they are laid out again, with it, when next asked for.
class PreparedReport
{
public:
    PreparedReport() = default;
    PreparedReport(std::vector<ItemStyle> itemStyles, std::shared_ptr<PageSource> source, bool wasCancelled);

    std::vector<ItemStyle> styles;
    // The build was stopped by the user; the report holds the pages built until then.
    bool cancelled = false;

    // Every page of the report (the build first walked to its end).
    int PageCount() const;
    // The pages at hand without building further: all of them once the build is complete.
    int PagesSoFar() const;
    bool Complete() const;
    // Goes on with the build for about `rows` more rows (0: to its end) under `monitor`, which may
    // stop it as it stops a build: the report then ends with the pages built so far and counts as
    // cancelled. True once the build is complete.
    bool BuildMore(int rows, ReportMonitor* monitor = nullptr);
    // Page `page` (0-based); null out of range. Laying it out may be what this call costs.
    std::shared_ptr<const PreparedPage> Page(int page) const;
    // The paper of page `page`, without laying the page out.
    QSizeF PageSize(int page) const;
    // Lays page `page` out (it is then at hand) under `monitor`, which may stop it as it stops a
    // build: the report then ends with that page, as far as it got, and counts as cancelled. For
    // the first page shown, whose texts may cost what the build did not. False when stopped.
    bool LayOut(int page, ReportMonitor* monitor);
    // A page laid out by the caller, after the others.
    void AddPage(PreparedPage page);
    // Lays every page out and keeps them all: what the report shows no longer depends on the
    // lists it was built over (which may then change).
    void LayOutAll();

    // Errors met while building (unknown names, failed functions), each once: those of the build
    // and of the pages laid out so far.
    QStringList Errors() const;
    // Every text of a page in reading order (top to bottom, then left to right), for tests and search.
    QStringList PageTexts(int page) const;
    // The texts of the items made from the template object `name`, over all pages in order.
    QStringList TextsOf(const QString& name) const;

private:
    std::vector<std::shared_ptr<const PreparedPage>> m_pages; // pages given whole (or all laid out)
    std::shared_ptr<PageSource> m_source;
    QStringList m_errors; // once the pages no longer come from the source
};
