#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>

// The part of the report template format (".fr3", an XML file written by the report designer)
// that this program's reports use. Geometry is kept as the templates store it: 1/96 inch for
// positions and sizes, millimetres for the paper and its margins.
//
// Read: the root TfrxReport (version, script language and text, preview zoom, printer, copies),
// its Datasets and Variables lists, TfrxReportPage pages (paper, margins, orientation, font,
// title before header), the bands TfrxReportTitle, TfrxPageHeader, TfrxHeader, TfrxGroupHeader,
// TfrxMasterData, TfrxFooter, TfrxGroupFooter, TfrxPageFooter, TfrxReportSummary, and the
// objects TfrxMemoView, TfrxSysMemoView, TfrxLineView, TfrxShapeView. Every other band or
// object is skipped and named in `skipped`; TfrxDataPage and dialog pages are ignored. Script
// text and event handlers are never run.

struct FontSpec
{
    QString name = QStringLiteral("Arial");
    int pixelHeight = 13; // at 96 dpi
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QColor color = Qt::black;

    bool operator==(const FontSpec&) const = default;
};

enum class FormatKind
{
    Text,
    Numeric,
    DateTime,
    Boolean
};

struct DisplayFormat
{
    FormatKind kind = FormatKind::Text;
    QString formatStr;
    QString decimalSeparator = QStringLiteral(".");
    QString thousandSeparator = QStringLiteral(",");
};

enum class ObjectType
{
    Memo,    // TfrxMemoView: the text objects whose display format the preview sets by Tag
    SysMemo, // TfrxSysMemoView: system texts and aggregates; keeps the template's format
    Line,
    Shape
};

// How an object's height follows its band when the band is stretched (a band that grows with its
// texts): smDontStretch keeps it, smActualHeight lets a text grow to the lines it needs (never
// below its own height), smMaxHeight takes the object down to the band's bottom edge. Both of the
// growing kinds make the band tall enough for their lines: the lines a wrapping text is broken
// into, or those its template text is written on (a text that does not wrap is narrowed to fit).
enum class StretchMode
{
    None,
    ActualHeight,
    MaxHeight
};

// Frame sides, as the templates store them.
enum FrameSide
{
    FrameLeft = 1,
    FrameRight = 2,
    FrameTop = 4,
    FrameBottom = 8
};

struct TemplateObject
{
    ObjectType type = ObjectType::Memo;
    QString name;
    QRectF rect; // relative to the band
    QString text;
    int tag = 0;
    FontSpec font;
    Qt::Alignment hAlign = Qt::AlignLeft;
    Qt::Alignment vAlign = Qt::AlignTop;
    bool wordWrap = true;
    bool hideZeros = false;
    bool allowExpressions = true;
    double gapX = 2;
    double gapY = 1;
    DisplayFormat format;
    int frameSides = 0;
    double frameWidth = 1;
    QColor frameColor = Qt::black;
    QColor fill;           // invalid: transparent
    bool diagonal = false; // lines
    bool ellipse = false;  // shapes
    StretchMode stretch = StretchMode::None;
};

enum class BandKind
{
    ReportTitle,
    PageHeader,
    Header,
    GroupHeader,
    MasterData,
    Footer,
    GroupFooter,
    PageFooter,
    ReportSummary
};

struct TemplateBand
{
    BandKind kind = BandKind::MasterData;
    QString name;
    double top = 0;
    double height = 0;
    QString dataSet;   // MasterData
    QString condition; // GroupHeader
    int rowCount = 0;  // MasterData without a dataset
    bool startNewPage = false;
    bool printOnFirstPage = true;
    bool printOnLastPage = true;
    bool reprintOnNewPage = false;
    // Grows to hold the lines of its stretching objects (see StretchMode); otherwise its height is fixed.
    bool stretched = false;
    std::vector<TemplateObject> objects;
};

struct TemplatePage
{
    QString name;
    double paperWidthMm = 210;
    double paperHeightMm = 297;
    double leftMarginMm = 10;
    double rightMarginMm = 10;
    double topMarginMm = 10;
    double bottomMarginMm = 10;
    bool landscape = false;
    bool titleBeforeHeader = true;
    std::vector<TemplateBand> bands;
};

struct ReportTemplate
{
    QString version;
    QString scriptLanguage;
    double previewZoom = 1;
    QString zoomMode;
    QString printerName;
    int copies = 1;
    QStringList datasetNames;
    QStringList variableNames;
    std::vector<TemplatePage> pages;
    // What the engine leaves out: skipped bands and objects ("TfrxBarCodeView BarCode1"), and the
    // script and event handlers it does not run.
    QStringList skipped;
    QStringList ignored;
};

// Millimetres to the 1/96-inch units of the page model.
inline double MmToUnits(double mm)
{
    return mm * 96.0 / 25.4;
}

// Reads a template. nullopt, with the reason in `error`, for anything that is not a readable
// template (a missing or empty file, broken XML, another root, no report page).
std::optional<ReportTemplate> LoadReportTemplate(const QString& path, QString* error);
std::optional<ReportTemplate> ParseReportTemplate(const QByteArray& bytes, QString* error);
