#include "documents/report/reporttext.h"

#include <algorithm>

namespace {

// Widths are sums of floating-point advances: a hair over the box still fits.
constexpr double kTolerance = 0.01;

const QString& EllipsisMark()
{
    static const QString mark(QChar(0x2026));
    return mark;
}

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Inside a word a line may end after a hyphen or a slash ("FACT-", "FV/2024/"), not after a
// minus sign or a slash standing alone.
bool BreaksAfter(QStringView text, qsizetype at)
{
    const QChar c = text[at];
    const bool mark = c == QLatin1Char('-') || c == QLatin1Char('/') || c == QChar(0x2010) || c == QChar(0x2013);
    return mark && at > 0 && at + 1 < text.size() && text[at - 1].isLetterOrNumber() && text[at + 1].isLetterOrNumber();
}

// `text` less its last grapheme (a character with its marks, or a surrogate pair).
void ChopCluster(QString& text)
{
    qsizetype k = text.size() - 1;
    while (k > 0 && (text[k].isMark() || text[k].isLowSurrogate()))
        --k;
    text.truncate(std::max<qsizetype>(0, k));
}

} // namespace

QString Elided(const TextMeasure& measure, QString line, double width)
{
    while (!line.isEmpty() && (IsBlank(line.back()) || measure.Width(line + EllipsisMark()) > width + kTolerance))
        ChopCluster(line);
    return line + EllipsisMark();
}

QFont FontFor(const FontSpec& desc)
{
    QFont font(desc.name);
    font.setPixelSize(std::max(1, desc.pixelHeight));
    font.setBold(desc.bold);
    font.setItalic(desc.italic);
    font.setUnderline(desc.underline);
    font.setStrikeOut(desc.strikeOut);
    // Metrics that do not follow the screen's hinting keep the layout the same on every device.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

TextMeasure::TextMeasure(const FontSpec& font)
    : m_metrics(FontFor(font)), m_lineHeight(m_metrics.lineSpacing()), m_leading(m_metrics.leading())
{
    m_latin.fill(-1);
}

double TextMeasure::Advance(char32_t c) const
{
    if (c < m_latin.size()) {
        float& known = m_latin[c];
        if (known < 0)
            known = float(m_metrics.horizontalAdvance(QChar(char16_t(c))));
        return known;
    }
    const auto it = m_other.constFind(c);
    if (it != m_other.constEnd())
        return *it;
    const float advance = float(m_metrics.horizontalAdvance(QString::fromUcs4(&c, 1)));
    m_other.insert(c, advance);
    return advance;
}

qsizetype TextMeasure::NextCluster(QStringView text, qsizetype at, double& width) const
{
    qsizetype next = at + 1;
    // Most characters: a Latin letter whose advance is known, with no mark after it (there is no
    // mark below U+0300).
    const char16_t first = text[at].unicode();
    if (first < m_latin.size() && m_latin[first] >= 0 && (next == text.size() || text[next].unicode() < 0x300)) {
        width += m_latin[first];
        return next;
    }
    char32_t c = text[at].unicode();
    if (text[at].isHighSurrogate() && next < text.size() && text[next].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text[at], text[next]);
        ++next;
    }
    width += Advance(c);
    while (next < text.size() && text[next].isMark()) {
        width += Advance(text[next].unicode());
        ++next;
    }
    return next;
}

double TextMeasure::Width(QStringView text) const
{
    // The sum of the advances of its characters (the build measures every row: kept lean).
    double width = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < m_latin.size() && m_latin[c] >= 0) {
            width += m_latin[c];
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            width += Advance(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            width += Advance(c);
        }
    }
    return width;
}

namespace {

// Calls `line(start, end)` for each line of one paragraph (a text without line breaks) wrapped at
// `width`; blanks where a line was broken belong to neither line.
template <typename Line>
void BreakParagraph(const TextMeasure& measure, QStringView text, double width, const Line& line)
{
    const qsizetype n = text.size();
    if (n == 0) {
        line(0, 0);
        return;
    }
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        double lineWidth = 0;
        qsizetype breakAt = -1; // where the next line may start
        qsizetype j = i;
        bool full = false;
        while (j < n) {
            double w = 0;
            const qsizetype after = measure.NextCluster(text, j, w);
            if (IsBlank(text[j])) {
                // Blanks may stand past the edge: a line broken there does not show them.
                lineWidth += w;
                j = after;
                breakAt = j;
                continue;
            }
            if (j > start && lineWidth + w > width + kTolerance) {
                full = true;
                break;
            }
            lineWidth += w;
            if (BreaksAfter(text, j))
                breakAt = after;
            j = after;
        }
        qsizetype end = full && breakAt > start ? breakAt : j;
        i = end;
        while (end > start && IsBlank(text[end - 1]))
            --end;
        line(start, end);
        while (full && i < n && IsBlank(text[i]))
            ++i;
    }
}

// Calls `line(start, end)` for each line of `text` (indexes into it).
template <typename Line>
void BreakText(const TextMeasure& measure, QStringView text, double width, bool wrap, const Line& line)
{
    qsizetype start = 0;
    while (true) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QStringView paragraph = text.mid(start, end - start);
        if (!wrap || measure.Width(paragraph) <= width + kTolerance)
            line(start, end);
        else
            BreakParagraph(measure, paragraph, width,
                           [&](qsizetype from, qsizetype to) { line(start + from, start + to); });
        if (end == text.size())
            break;
        start = end + 1;
    }
}

} // namespace

QStringList TextMeasure::Lines(const QString& text, double width, bool wrap) const
{
    QStringList out;
    BreakText(*this, text, width, wrap, [&](qsizetype start, qsizetype end) { out << text.mid(start, end - start); });
    return out;
}

double TextMeasure::Height(const QString& text, double width, bool wrap) const
{
    if (text.isEmpty())
        return 0;
    qsizetype lines = 0;
    BreakText(*this, text, width, wrap, [&](qsizetype, qsizetype) { ++lines; });
    return double(lines) * m_lineHeight - m_leading;
}

TextPlacement PlaceText(const TextMeasure& measure, const QString& text, const ItemStyle& style, const QRectF& rect)
{
    TextPlacement p;
    p.box = rect.adjusted(style.gapX, style.gapY, -style.gapX, -style.gapY);
    p.lineHeight = measure.LineHeight();
    const double width = std::max(0.0, p.box.width());
    p.lines = measure.Lines(text, width, style.wordWrap);
    if (!style.wordWrap) {
        // A line that does not wrap is narrowed to its box; past the narrowest it ends in "…".
        double widest = 0;
        for (const QString& line : p.lines)
            widest = std::max(widest, measure.Width(line));
        if (widest > width + kTolerance) {
            p.squeeze = std::max(kMinSqueeze, width / widest);
            for (QString& line : p.lines)
                if (measure.Width(line) * p.squeeze > width + kTolerance) {
                    line = Elided(measure, line, width / p.squeeze);
                    p.whole = false;
                }
        }
    }
    // The lines the box has room for, at least one; the last shown tells that more was there.
    const double leading = measure.Leading();
    const qsizetype room =
        std::max<qsizetype>(1, qsizetype((p.box.height() + leading + kTolerance) / std::max(1.0, p.lineHeight)));
    if (p.lines.size() > room) {
        p.lines.resize(room);
        p.lines.back() = Elided(measure, p.lines.back(), width / p.squeeze);
        p.whole = false;
    }
    const double height = double(p.lines.size()) * p.lineHeight - leading;
    p.top = p.box.top();
    if (height < p.box.height()) {
        if (style.align & Qt::AlignBottom)
            p.top = p.box.bottom() - height;
        else if (style.align & Qt::AlignVCenter)
            p.top += (p.box.height() - height) / 2;
    }
    return p;
}

double NeededHeight(const TextMeasure& measure, const QString& text, const ItemStyle& style, double width)
{
    if (text.isEmpty())
        return 0;
    return measure.Height(text, width - 2 * style.gapX, style.wordWrap) + 2 * style.gapY;
}
