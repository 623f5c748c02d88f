#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "documents/report/pagemodel.h"
#include "documents/report/reportbridge.h"
#include "documents/report/reportexpr.h"
#include "documents/report/reporttemplate.h"

struct CompiledObject
{
    const TemplateObject* object = nullptr;
    std::vector<TextSegment> text;
    int style = 0;
    // A text whose lines a stretched band makes room for: one that stretches and wraps, or whose
    // template text is written on several lines. (A text that does not wrap is otherwise one line,
    // narrowed to fit: the build need not work it out on every row.)
    bool measured = false;
};

struct CompiledBand
{
    const TemplateBand* band = nullptr;
    std::vector<CompiledObject> objects;
};

// A template made ready to be laid out: the texts of its objects and the conditions of its groups
// parsed, its item styles gathered, the bands of each page arranged around their data bands, the
// data bands tied to the report datasets by name. What it meets on the way is in `errors`, in the
// order met.
class CompiledReport
{
public:
    // A master data band with the bands that surround it.
    struct Section
    {
        int index = 0; // among all data bands of the report
        CompiledBand* data = nullptr;
        CompiledBand* header = nullptr;
        CompiledBand* footer = nullptr;
        std::vector<CompiledBand*> groupHeaders; // outermost first
        std::vector<CompiledBand*> groupFooters; // by level, null where a level has none
        std::vector<std::unique_ptr<ExprNode>> conditions;
        int bridge = -1; // -1: no dataset (RowCount rows, or none)
        // Set by the layout: the rows it walks.
        int rows = 0;
    };

    struct Page
    {
        const TemplatePage* page = nullptr;
        int index = 0; // among the template's pages
        std::vector<std::unique_ptr<CompiledBand>> bands;
        CompiledBand* title = nullptr;
        CompiledBand* pageHeader = nullptr;
        CompiledBand* pageFooter = nullptr;
        CompiledBand* summary = nullptr;
        std::vector<Section> sections;
    };

    // The styles of the items are added to `styles` (items refer to them by index).
    CompiledReport(const ReportTemplate& templ, const std::vector<ReportBridge>& bridges,
                   std::vector<ItemStyle>& styles);

    // The report dataset of that name (letter case aside); -1 when there is none.
    static int BridgeIndex(const std::vector<ReportBridge>& bridges, const QString& name);

    std::vector<Page> pages;
    QStringList errors;

private:
    int StyleOf(const TemplateObject& o);
    std::unique_ptr<CompiledBand> CompileBand(const TemplateBand& band);
    void Compile(const TemplatePage& templatePage, int index, const std::vector<ReportBridge>& bridges);

    std::vector<ItemStyle>& m_styles;
    int m_sectionCount = 0;
};
