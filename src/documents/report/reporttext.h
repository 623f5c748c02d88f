#pragma once

#include <array>

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "documents/report/pagemodel.h"

// How a text object's text sits in its box, worked out one way for the layout (how far a
// stretching object grows) and for the painter (what it draws), so paper shows what the layout
// made room for. A wrapping text breaks at blanks and after a hyphen or slash inside a word, and
// inside a word only where the word alone is wider than its box. A text that does not wrap is
// narrowed to its box's width (down to kMinSqueeze). What the box still cannot hold ends in "…":
// a value is never cut without a sign.

// Fonts are sized in pixels of the 1/96-inch space, so the painter's scale carries them to any
// device (a point size would be scaled twice on a printer).
QFont FontFor(const FontSpec& desc);

// The narrowest a line that does not wrap is drawn, as a share of its width.
constexpr double kMinSqueeze = 0.6;

// Widths and line height of one font, in 1/96 inch. Widths are the sums of the characters'
// advances (kerning, as drawn, moves a line's end by a hair, within the object's gaps), cached per
// character: the build measures the texts of every row of a stretched band.
class TextMeasure
{
public:
    explicit TextMeasure(const FontSpec& font);

    // Lines are a line height apart; the text's last line needs the line height less the leading.
    double LineHeight() const { return m_lineHeight; }
    double Leading() const { return m_leading; }
    double Width(QStringView text) const;
    // Each grapheme as far as it matters here: a character with the marks that follow it (or a
    // surrogate pair); returns where the next one starts and adds its width to `width`.
    qsizetype NextCluster(QStringView text, qsizetype at, double& width) const;
    // The lines of `text` in a box `width` wide: one per line break of the text, and with `wrap`
    // as many more as its width needs (a line always holds at least one character).
    QStringList Lines(const QString& text, double width, bool wrap) const;
    // The height of the lines of `text` in a box `width` wide.
    double Height(const QString& text, double width, bool wrap) const;

private:
    double Advance(char32_t c) const;

    QFontMetricsF m_metrics;
    double m_lineHeight = 0;
    double m_leading = 0;
    mutable std::array<float, 0x250> m_latin; // Latin letters with their Romanian diacritics; <0 unknown
    mutable QHash<char32_t, float> m_other;
};

// `line` cut to end in "…" within `width` (a line that already ends in it is cut further).
QString Elided(const TextMeasure& measure, QString line, double width);

// Where the lines of a text object go inside its rectangle.
struct TextPlacement
{
    QStringList lines; // the last one shown ends in "…" when the text did not fit
    QRectF box;        // the object's rectangle less its gaps
    double top = 0;    // of the first line
    double lineHeight = 0;
    double squeeze = 1; // the horizontal scale the lines are drawn at
    bool whole = true;  // every character of the text is shown
};

TextPlacement PlaceText(const TextMeasure& measure, const QString& text, const ItemStyle& style, const QRectF& rect);

// The height a text object needs for all the lines of `text` at its width (gaps included).
double NeededHeight(const TextMeasure& measure, const QString& text, const ItemStyle& style, double width);
