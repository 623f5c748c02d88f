/*
 * Reads a report template from XML, gzip-compressed or plain, into a ReportTemplate of pages that
 * hold bands, which in turn hold drawing and text objects. ParseReportTemplate unpacks the input
 * if needed, parses it with pugixml, checks the root element, reads the report-wide settings and
 * walks the children. ReadPage, ReadBand and ReadObject each go one level down and pass fonts
 * along, so an object starts from its band's font, which starts from its page's. Every attribute
 * reader falls back to a default when an attribute is missing or unreadable, so a bad value never
 * ends the parse. Unknown elements go to report.skipped; event handlers, scripts and unsupported
 * stretch modes go to report.ignored.
 */
#include "documents/report/reporttemplate.h"

#include <cmath>
#include <limits>

#include <QFile>
#include <QHash>

#include <pugixml.hpp>
#include <zlib.h>

namespace {

// A template is a few hundred kilobytes at most; anything far larger is not one of ours.
constexpr qint64 kMaxTemplateBytes = 32 * 1024 * 1024;

QString Attr(const pugi::xml_node& node, const char* name)
{
    return QString::fromUtf8(node.attribute(name).value());
}

bool HasAttr(const pugi::xml_node& node, const char* name)
{
    // Tells an absent attribute from an empty one, which Attr alone cannot.
    return !node.attribute(name).empty();
}

// Designers on a comma locale store "13,22834646"; others "75.59055".
double Number(const pugi::xml_node& node, const char* name, double fallback)
{
    if (!HasAttr(node, name))
        return fallback;
    QString text = Attr(node, name).trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    // NaN and infinities also give the fallback.
    return ok && std::isfinite(value) ? value : fallback;
}

// A whole number that fits an int; anything else is the fallback.
int Integer(const pugi::xml_node& node, const char* name, int fallback)
{
    // Truncates toward zero, so "-2.7" gives -2; a value outside int range, such as "3e10", gives
    // the fallback.
    const double value = std::trunc(Number(node, name, fallback));
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return int(value);
}

bool Flag(const pugi::xml_node& node, const char* name, bool fallback)
{
    if (!HasAttr(node, name))
        return fallback;
    // A present attribute counts as true only if it reads "True" in any case; "1" or "yes" read as
    // false.
    return Attr(node, name).compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// A stored colour: 0x00BBGGRR; negative numbers are system colours (window text and the like,
// all drawn black here); 0x1FFFFFFF is "none".
QColor Colour(const pugi::xml_node& node, const char* name, const QColor& fallback)
{
    if (!HasAttr(node, name))
        return fallback;
    const QString text = Attr(node, name).trimmed();
    bool ok = false;
    // A number is tried first; the names below are looked up only when the text is not a number.
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        static const QHash<QString, QColor> named{{QStringLiteral("clBlack"), Qt::black},
                                                  {QStringLiteral("clWhite"), Qt::white},
                                                  {QStringLiteral("clRed"), QColor(255, 0, 0)},
                                                  {QStringLiteral("clGreen"), QColor(0, 128, 0)},
                                                  {QStringLiteral("clBlue"), QColor(0, 0, 255)},
                                                  {QStringLiteral("clSilver"), QColor(192, 192, 192)},
                                                  {QStringLiteral("clGray"), QColor(128, 128, 128)},
                                                  {QStringLiteral("clNavy"), QColor(0, 0, 128)},
                                                  {QStringLiteral("clNone"), QColor()},
                                                  {QStringLiteral("clWindowText"), Qt::black}};
        // An unknown name gives the fallback; clNone gives an invalid colour, which the painter
        // treats as no colour.
        return named.value(text, fallback);
    }
    if (value == 0x1FFFFFFF)
        return QColor();
    if (value < 0)
        return Qt::black;
    // The low byte is red: 255 gives (255, 0, 0) and 0xFF0000 gives blue; any bits above the low
    // 24 are masked away.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

void ReadFont(const pugi::xml_node& node, FontSpec& font)
{
    if (HasAttr(node, "Font.Name"))
        font.name = Attr(node, "Font.Name");
    if (HasAttr(node, "Font.Height")) {
        // Negative: a character height in pixels; positive: a cell height (close enough here).
        const int h = Integer(node, "Font.Height", -13);
        // Zero leaves the inherited height; INT_MIN is left out because std::abs cannot negate it.
        // -13 gives 13 pixels.
        if (h != 0 && h != std::numeric_limits<int>::min())
            font.pixelHeight = std::abs(h);
    } else if (HasAttr(node, "Font.Size")) {
        // Points become pixels at 96 per inch, rounded: 10 pt gives 13.33 + 0.5, which is 13. A
        // negative or too large result leaves the height as it was.
        const double pixels = Number(node, "Font.Size", 10) * 96.0 / 72.0 + 0.5;
        if (pixels >= 0 && pixels <= std::numeric_limits<int>::max())
            font.pixelHeight = int(pixels);
    }
    if (HasAttr(node, "Font.Style")) {
        // Bits 1, 2, 4 and 8; a style of 3 is bold italic. Without the attribute, the inherited
        // flags stay.
        const int style = Integer(node, "Font.Style", 0);
        font.bold = style & 1;
        font.italic = style & 2;
        font.underline = style & 4;
        font.strikeOut = style & 8;
    }
    font.color = Colour(node, "Font.Color", font.color);
}

QRectF Geometry(const pugi::xml_node& node)
{
    return QRectF(Number(node, "Left", 0), Number(node, "Top", 0), Number(node, "Width", 0), Number(node, "Height", 0));
}

QString MemoText(const pugi::xml_node& node)
{
    // The first of these attributes that is present wins, in this order, even if it is empty.
    for (const char* name : {"Text", "Memo.UTF8W", "Memo.UTF8", "Memo.Text"})
        if (HasAttr(node, name))
            return Attr(node, name);
    // Some designers write the text as a child element.
    if (pugi::xml_node memo = node.child("Memo"))
        return QString::fromUtf8(memo.text().get());
    return QString();
}

FormatKind KindOf(const QString& text)
{
    if (text == QLatin1String("fkNumeric"))
        return FormatKind::Numeric;
    if (text == QLatin1String("fkDateTime"))
        return FormatKind::DateTime;
    if (text == QLatin1String("fkBoolean"))
        return FormatKind::Boolean;
    return FormatKind::Text;
}

void NoteEvents(const pugi::xml_node& node, QStringList& ignored)
{
    for (const pugi::xml_attribute& a : node.attributes()) {
        const QString name = QString::fromUtf8(a.name());
        // Any attribute starting with "On" that has a value counts as an event handler and is
        // noted as "Name.Attribute", e.g. "Memo1.OnBeforePrint".
        if (name.startsWith(QLatin1String("On")) && a.value()[0] != '\0')
            ignored << QStringLiteral("%1.%2").arg(Attr(node, "Name"), name);
    }
}

TemplateObject ReadObject(const pugi::xml_node& node, ObjectType type, const FontSpec& parentFont)
{
    TemplateObject o;
    o.type = type;
    o.name = Attr(node, "Name");
    o.rect = Geometry(node);
    o.tag = Integer(node, "Tag", 0);
    // The object starts from a copy of the band's font; its own Font.* attributes then override it
    // one by one.
    o.font = parentFont;
    ReadFont(node, o.font);
    // Read as the side bit set that the painter tests.
    o.frameSides = Integer(node, "Frame.Typ", 0);
    o.frameWidth = Number(node, "Frame.Width", 1);
    o.frameColor = Colour(node, "Frame.Color", Qt::black);
    // Without Color the fill stays invalid, which means no fill.
    o.fill = Colour(node, "Color", QColor());
    // Lines and shapes return before any text field is read, so those fields keep TemplateObject's
    // defaults.
    if (type == ObjectType::Line) {
        o.diagonal = Flag(node, "Diagonal", false);
        return o;
    }
    if (type == ObjectType::Shape) {
        o.ellipse = Attr(node, "Shape") == QLatin1String("skEllipse");
        return o;
    }
    o.text = MemoText(node);
    const QString h = Attr(node, "HAlign");
    // A missing or unknown alignment is left; a missing or unknown vertical alignment is top.
    o.hAlign = h == QLatin1String("haRight")    ? Qt::AlignRight
               : h == QLatin1String("haCenter") ? Qt::AlignHCenter
               : h == QLatin1String("haBlock")  ? Qt::AlignJustify
                                                : Qt::AlignLeft;
    const QString v = Attr(node, "VAlign");
    o.vAlign = v == QLatin1String("vaBottom")   ? Qt::AlignBottom
               : v == QLatin1String("vaCenter") ? Qt::AlignVCenter
                                                : Qt::AlignTop;
    // Word wrap and expressions are on unless the template turns them off.
    o.wordWrap = Flag(node, "WordWrap", true);
    o.hideZeros = Flag(node, "HideZeros", false);
    o.allowExpressions = Flag(node, "AllowExpressions", true);
    o.gapX = Number(node, "GapX", 2);
    o.gapY = Number(node, "GapY", 1);
    o.format.kind = KindOf(Attr(node, "DisplayFormat.Kind"));
    o.format.formatStr = Attr(node, "DisplayFormat.FormatStr");
    // The separators are set only when present, so the format's own defaults stay otherwise.
    if (HasAttr(node, "DisplayFormat.DecimalSeparator"))
        o.format.decimalSeparator = Attr(node, "DisplayFormat.DecimalSeparator");
    if (HasAttr(node, "DisplayFormat.ThousandSeparator"))
        o.format.thousandSeparator = Attr(node, "DisplayFormat.ThousandSeparator");
    return o;
}

std::optional<BandKind> BandKindOf(const char* element)
{
    // Built once; an element name not in this table gives nullopt, and the caller notes it as
    // skipped.
    static const QHash<QString, BandKind> kinds{
        {QStringLiteral("TfrxReportTitle"), BandKind::ReportTitle},
        {QStringLiteral("TfrxPageHeader"), BandKind::PageHeader},
        {QStringLiteral("TfrxHeader"), BandKind::Header},
        {QStringLiteral("TfrxGroupHeader"), BandKind::GroupHeader},
        {QStringLiteral("TfrxMasterData"), BandKind::MasterData},
        {QStringLiteral("TfrxFooter"), BandKind::Footer},
        {QStringLiteral("TfrxGroupFooter"), BandKind::GroupFooter},
        {QStringLiteral("TfrxPageFooter"), BandKind::PageFooter},
        {QStringLiteral("TfrxReportSummary"), BandKind::ReportSummary},
    };
    const auto it = kinds.constFind(QString::fromUtf8(element));
    if (it == kinds.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<ObjectType> ObjectTypeOf(const char* element)
{
    const QByteArray name(element);
    if (name == "TfrxMemoView")
        return ObjectType::Memo;
    if (name == "TfrxSysMemoView")
        return ObjectType::SysMemo;
    if (name == "TfrxLineView")
        return ObjectType::Line;
    if (name == "TfrxShapeView")
        return ObjectType::Shape;
    return std::nullopt;
}

QString Describe(const pugi::xml_node& node)
{
    const QString name = Attr(node, "Name");
    // Element name, plus the Name attribute when there is one, so that skipped entries can be
    // found in the template.
    return name.isEmpty() ? QString::fromUtf8(node.name())
                          : QStringLiteral("%1 %2").arg(QString::fromUtf8(node.name()), name);
}

TemplateBand ReadBand(const pugi::xml_node& node, BandKind kind, const FontSpec& pageFont, ReportTemplate& report)
{
    TemplateBand band;
    band.kind = kind;
    band.name = Attr(node, "Name");
    band.top = Number(node, "Top", 0);
    band.height = Number(node, "Height", 0);
    // DataSetName is taken over DataSet when both are present.
    band.dataSet = Attr(node, HasAttr(node, "DataSetName") ? "DataSetName" : "DataSet");
    band.condition = Attr(node, "Condition");
    band.rowCount = Integer(node, "RowCount", 0);
    band.startNewPage = Flag(node, "StartNewPage", false);
    band.printOnFirstPage = Flag(node, "PrintOnFirstPage", true);
    band.printOnLastPage = Flag(node, "PrintOnLastPage", true);
    band.reprintOnNewPage = Flag(node, "ReprintOnNewPage", false);
    band.stretched = Flag(node, "Stretched", false);
    NoteEvents(node, report.ignored);
    FontSpec bandFont = pageFont;
    // The band keeps the page font unless it says ParentFont="False".
    if (!Flag(node, "ParentFont", true))
        ReadFont(node, bandFont);
    for (const pugi::xml_node& child : node.children()) {
        // Text and comment nodes between elements are passed over without a note.
        if (child.type() != pugi::node_element)
            continue;
        const std::optional<ObjectType> type = ObjectTypeOf(child.name());
        if (!type) {
            report.skipped << Describe(child);
            continue;
        }
        NoteEvents(child, report.ignored);
        // An object with its own font says so with ParentFont="False"; many templates just write it.
        band.objects.push_back(ReadObject(child, *type, bandFont));
        // smDontStretch, a missing mode and any unknown one keep TemplateObject's default stretch;
        // only the unknown ones are noted.
        const QString stretch = Attr(child, "StretchMode");
        if (stretch == QLatin1String("smActualHeight"))
            band.objects.back().stretch = StretchMode::ActualHeight;
        else if (stretch == QLatin1String("smMaxHeight"))
            band.objects.back().stretch = StretchMode::MaxHeight;
        else if (!stretch.isEmpty() && stretch != QLatin1String("smDontStretch"))
            report.ignored << QStringLiteral("%1: StretchMode %2").arg(Attr(child, "Name"), stretch);
    }
    return band;
}

TemplatePage ReadPage(const pugi::xml_node& node, ReportTemplate& report)
{
    TemplatePage page;
    page.name = Attr(node, "Name");
    // Without size attributes a page is A4 portrait, 210 by 297 mm, with 10 mm margins.
    page.paperWidthMm = Number(node, "PaperWidth", 210);
    page.paperHeightMm = Number(node, "PaperHeight", 297);
    page.leftMarginMm = Number(node, "LeftMargin", 10);
    page.rightMarginMm = Number(node, "RightMargin", 10);
    page.topMarginMm = Number(node, "TopMargin", 10);
    page.bottomMarginMm = Number(node, "BottomMargin", 10);
    page.landscape = Attr(node, "Orientation") == QLatin1String("poLandscape");
    // Swaps only sizes stored portrait-shaped: 210 x 297 with poLandscape becomes 297 x 210, while
    // a stored 297 x 210 stays as it is.
    if (page.landscape && page.paperWidthMm < page.paperHeightMm)
        std::swap(page.paperWidthMm, page.paperHeightMm);
    page.titleBeforeHeader = Flag(node, "TitleBeforeHeader", true);
    // The page font starts from FontSpec's defaults, not from any report-wide font.
    FontSpec font;
    ReadFont(node, font);
    NoteEvents(node, report.ignored);
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::optional<BandKind> kind = BandKindOf(child.name());
        if (!kind) {
            report.skipped << Describe(child);
            continue;
        }
        page.bands.push_back(ReadBand(child, *kind, font, report));
    }
    return page;
}

// Templates may be stored gzip-compressed.
std::optional<QByteArray> Gunzip(const QByteArray& packed)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper; the zeroed stream lets
    // zlib use its default allocators.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    int rc = Z_OK;
    // Each pass fills up to 64 KiB of buffer; Z_OK goes on, Z_STREAM_END appends the last chunk
    // and ends the loop, and any other code breaks before appending.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // Unpacked output past the template cap ends the loop as an error, whatever the packed
        // size was.
        if (out.size() > kMaxTemplateBytes) {
            rc = Z_MEM_ERROR;
            break;
        }
    }
    inflateEnd(&stream);
    // Truncated or corrupt data, or output over the cap, all give nullopt.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<ReportTemplate> ParseReportTemplate(const QByteArray& input, QString* error)
{
    // The reason is stored only when the caller passed somewhere to put it.
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QByteArray bytes = input;
    // These two bytes open every gzip stream; any other input is parsed as XML as it is.
    if (bytes.startsWith("\x1f\x8b")) {
        std::optional<QByteArray> plain = Gunzip(bytes);
        if (!plain)
            return fail(QStringLiteral("compressed template cannot be read"));
        bytes = *plain;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
    if (!parsed)
        return fail(
            QStringLiteral("XML: %1 at offset %2").arg(QString::fromUtf8(parsed.description())).arg(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    // Any other root element is refused before any field is read.
    if (QByteArray(root.name()) != "TfrxReport")
        return fail(QStringLiteral("not a report template (root %1)").arg(QString::fromUtf8(root.name())));

    ReportTemplate report;
    report.version = Attr(root, "Version");
    report.scriptLanguage = Attr(root, "ScriptLanguage");
    report.previewZoom = Number(root, "PreviewOptions.Zoom", 1);
    report.zoomMode = Attr(root, "PreviewOptions.ZoomMode");
    report.printerName = Attr(root, "PrintOptions.Printer");
    // Zero or negative copies become 1.
    report.copies = std::max(1, Integer(root, "PrintOptions.Copies", 1));
    // simplified() collapses whitespace, so "begin\n  end." matches the empty program below.
    const QString script = Attr(root, "ScriptText.Text").simplified();
    // An empty program ("begin end.") is what the designer writes for every template.
    if (!script.isEmpty() && script != QLatin1String("begin end.") && script != QLatin1String("{ } { }"))
        report.ignored << QStringLiteral("ScriptText");
    NoteEvents(root, report.ignored);

    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const QByteArray name(child.name());
        // Names are collected in document order, with no check for duplicates.
        if (name == "Datasets") {
            for (const pugi::xml_node& item : child.children("item"))
                report.datasetNames << Attr(item, HasAttr(item, "DataSetName") ? "DataSetName" : "DataSet");
        } else if (name == "Variables") {
            for (const pugi::xml_node& item : child.children("item"))
                report.variableNames << Attr(item, "Name");
        } else if (name == "TfrxReportPage") {
            report.pages.push_back(ReadPage(child, report));
        } else if (name == "TfrxDataPage" || name == "Style" || name == "StyleSheet") {
            // Design-time only.
        } else {
            report.skipped << Describe(child);
        }
    }
    // A template without a report page is refused, even if everything else parsed.
    if (report.pages.empty())
        return fail(QStringLiteral("the template has no report page"));
    report.skipped.removeDuplicates();
    report.ignored.removeDuplicates();
    return report;
}

std::optional<ReportTemplate> LoadReportTemplate(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    // The size is checked before reading; for a gzip file the unpacked size is capped again in
    // Gunzip.
    if (file.size() > kMaxTemplateBytes) {
        if (error)
            *error = QStringLiteral("the file is too large for a template");
        return std::nullopt;
    }
    return ParseReportTemplate(file.readAll(), error);
}
