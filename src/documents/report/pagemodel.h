#pragma once

#include <optional>
#include <vector>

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
    std::vector<PageItem> items;
};

struct PreparedReport
{
    std::vector<ItemStyle> styles;
    std::vector<PreparedPage> pages;
    // Errors met while building (unknown names, failed functions), each once.
    QStringList errors;
    // The build was stopped by the user; `pages` holds what was built until then.
    bool cancelled = false;

    int PageCount() const { return int(pages.size()); }
    // Every text of a page in reading order (top to bottom, then left to right), for tests and search.
    QStringList PageTexts(int page) const;
    // The texts of the items made from the template object `name`, over all pages in order.
    QStringList TextsOf(const QString& name) const;
};
