/*
 * Turns a report template into the structure the layout walks. Each object gets a style index into
 * a shared, deduplicated style list, and its text is compiled into segments when expressions are
 * allowed. Each page's bands are ordered by their top edge, and each master data band becomes a
 * Section holding the headers, group bands and footers around it. Group conditions are parsed, and
 * the data set name is resolved to a bridge index. Failures are added to `errors` and compiling
 * continues. The compiled objects and bands keep pointers into the template, which must therefore
 * outlive this object.
 */
#include "documents/report/compiledreport.h"

#include <algorithm>

CompiledReport::CompiledReport(const ReportTemplate& templ, const std::vector<ReportBridge>& bridges,
                               std::vector<ItemStyle>& styles)
    : m_styles(styles)
{
    for (size_t i = 0; i < templ.pages.size(); ++i)
        Compile(templ.pages[i], int(i), bridges);
}

int CompiledReport::BridgeIndex(const std::vector<ReportBridge>& bridges, const QString& name)
{
    for (size_t i = 0; i < bridges.size(); ++i)
        if (bridges[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int CompiledReport::StyleOf(const TemplateObject& o)
{
    ItemStyle s;
    s.font = o.font;
    s.align = o.hAlign | o.vAlign;
    s.wordWrap = o.wordWrap;
    s.fill = o.fill;
    s.frameSides = o.frameSides;
    s.frameWidth = o.frameWidth;
    s.frameColor = o.frameColor;
    s.gapX = o.gapX;
    s.gapY = o.gapY;
    // Linear search for an equal style; because styles are only ever appended, indexes handed out
    // earlier stay valid, including those of other reports sharing `styles`.
    for (size_t i = 0; i < m_styles.size(); ++i)
        if (m_styles[i] == s)
            return int(i);
    m_styles.push_back(s);
    return int(m_styles.size() - 1);
}

std::unique_ptr<CompiledBand> CompiledReport::CompileBand(const TemplateBand& band)
{
    auto out = std::make_unique<CompiledBand>();
    out->band = &band;
    for (const TemplateObject& o : band.objects) {
        CompiledObject c;
        c.object = &o;
        c.style = StyleOf(o);
        if (o.type == ObjectType::Memo || o.type == ObjectType::SysMemo) {
            if (o.allowExpressions) {
                QStringList textErrors;
                c.text = CompileText(o.text, &textErrors);
                for (const QString& e : textErrors)
                    errors << QStringLiteral("%1: %2").arg(o.name, e);
            } else {
                TextSegment s;
                s.literal = o.text;
                c.text.push_back(std::move(s));
            }
        }
        // Computed from the template text, not the compiled segments, so it is known before any
        // row is laid out.
        c.measured = (o.type == ObjectType::Memo || o.type == ObjectType::SysMemo) && o.stretch != StretchMode::None &&
                     (o.wordWrap || o.text.contains(QLatin1Char('\n')));
        out->objects.push_back(std::move(c));
    }
    return out;
}

void CompiledReport::Compile(const TemplatePage& templatePage, int index, const std::vector<ReportBridge>& bridges)
{
    Page page;
    page.page = &templatePage;
    page.index = index;
    std::vector<CompiledBand*> ordered;
    for (const TemplateBand& band : templatePage.bands) {
        page.bands.push_back(CompileBand(band));
        // The bands are owned by page.bands through unique_ptr, so these raw pointers stay valid
        // when the Page is moved into `pages`.
        ordered.push_back(page.bands.back().get());
    }
    // stable_sort keeps template order for bands with equal tops, which decides ties in first()
    // and in the section scan below.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CompiledBand* a, const CompiledBand* b) { return a->band->top < b->band->top; });
    auto first = [&](BandKind kind) -> CompiledBand* {
        for (CompiledBand* b : ordered)
            if (b->band->kind == kind)
                return b;
        return nullptr;
    };
    // Only the topmost band of each kind is used; any further one of that kind is ignored here.
    page.title = first(BandKind::ReportTitle);
    page.pageHeader = first(BandKind::PageHeader);
    page.pageFooter = first(BandKind::PageFooter);
    page.summary = first(BandKind::ReportSummary);

    // Each data band takes the headers and groups above it and the footers below it, up to
    // the neighbouring data bands.
    std::vector<size_t> dataAt;
    for (size_t i = 0; i < ordered.size(); ++i)
        if (ordered[i]->band->kind == BandKind::MasterData)
            dataAt.push_back(i);
    for (size_t d = 0; d < dataAt.size(); ++d) {
        // A band lying between data bands d and d+1 is scanned by both sections: as "below" for d
        // and as "above" for d+1. Headers and group headers go to the later one, footers and group
        // footers to the earlier one.
        const size_t from = d == 0 ? 0 : dataAt[d - 1] + 1;
        const size_t to = d + 1 < dataAt.size() ? dataAt[d + 1] : ordered.size();
        Section s;
        s.index = m_sectionCount++;
        s.data = ordered[dataAt[d]];
        std::vector<CompiledBand*> footers;
        for (size_t i = from; i < to; ++i) {
            CompiledBand* b = ordered[i];
            // Bands below this data band but above the next one's header belong to the next.
            const bool above = i < dataAt[d];
            switch (b->band->kind) {
            case BandKind::Header:
                if (above)
                    s.header = b;
                break;
            case BandKind::GroupHeader:
                if (above)
                    s.groupHeaders.push_back(b);
                break;
            case BandKind::GroupFooter:
                if (!above)
                    footers.push_back(b);
                break;
            case BandKind::Footer:
                // Among footers below, the nearest is taken and the rest are ignored.
                if (!above && !s.footer)
                    s.footer = b;
                break;
            default:
                break;
            }
        }
        // The group footer nearest to the data band closes the innermost group.
        const size_t levels = s.groupHeaders.size();
        s.groupFooters.assign(levels, nullptr);
        for (size_t j = 0; j < footers.size() && j < levels; ++j)
            s.groupFooters[levels - 1 - j] = footers[j];
        for (CompiledBand* g : s.groupHeaders) {
            QString error;
            std::unique_ptr<ExprNode> condition = ParseExpression(g->band->condition, &error);
            if (!condition)
                errors << QStringLiteral("%1: conditia \"%2\": %3").arg(g->band->name, g->band->condition, error);
            // A failed condition is still pushed as null, so conditions[i] always belongs to
            // groupHeaders[i].
            s.conditions.push_back(std::move(condition));
        }
        const QString dataSet = s.data->band->dataSet;
        if (!dataSet.isEmpty()) {
            s.bridge = BridgeIndex(bridges, dataSet);
            // The section keeps -1, so the failure shows only in `errors`; an empty data set name
            // is not an error.
            if (s.bridge < 0)
                errors << QStringLiteral("%1: set de date necunoscut %2").arg(s.data->band->name, dataSet);
        }
        page.sections.push_back(std::move(s));
    }
    pages.push_back(std::move(page));
}
