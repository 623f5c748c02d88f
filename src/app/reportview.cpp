#include "app/reportview.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "documents/report/reportpainter.h"

namespace {

// The text items of a page in reading order.
std::vector<int> ReadingOrder(const PreparedPage& page)
{
    std::vector<int> order;
    for (size_t i = 0; i < page.items.size(); ++i)
        if (page.items[i].kind == PageItem::Kind::Text && !page.items[i].text.isEmpty())
            order.push_back(int(i));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const QRectF& ra = page.items[size_t(a)].rect;
        const QRectF& rb = page.items[size_t(b)].rect;
        if (std::fabs(ra.top() - rb.top()) > 0.5)
            return ra.top() < rb.top();
        return ra.left() < rb.left();
    });
    return order;
}

// What one step of a build goes on for: short enough for the window to answer at once.
constexpr int kBuildStepMs = 8;
// How often the pages built join the view while they are out of sight (each time the scroll bar
// is painted again).
constexpr int kPlaceEveryMs = 200;

} // namespace

PreviewView::PreviewView(QWidget* parent) : QAbstractScrollArea(parent)
{
    m_building.setSingleShot(true);
    m_building.setInterval(0);
    connect(&m_building, &QTimer::timeout, this, &PreviewView::BuildStep);
    setObjectName(QStringLiteral("frp"));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(kScrollStep);
    horizontalScrollBar()->setSingleStep(kScrollStep);
}

void PreviewView::SetReport(PreparedReport* report)
{
    m_building.stop();
    m_report = report;
    m_paintedBuilt = false;
    m_current = 0;
    ClearMarks();
    m_search.clear();
    Relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    Q_EMIT CurrentPageChanged(CurrentPage());
}

void PreviewView::BuildStep()
{
    if (!Building() || !isVisible())
        return;
    QElapsedTimer took;
    took.start();
    const bool complete = m_report->BuildMore(m_stepRows);
    // The next step walks as many rows as fit in its time at the pace of this one.
    const qint64 ns = std::max<qint64>(took.nsecsElapsed(), 100000);
    m_stepRows = int(std::clamp<qint64>(qint64(m_stepRows) * kBuildStepMs * 1000000 / ns, 16, 50000));
    // The pages join the view now and then, or at once where the view shows the last ones placed.
    const bool nearEnd = m_contentHeight - verticalScrollBar()->value() < 2 * viewport()->height();
    if (complete || (int(m_tops.size()) != PageCount() &&
                     (nearEnd || !m_sincePlaced.isValid() || m_sincePlaced.elapsed() >= kPlaceEveryMs)))
        PagesAdded(complete);
    if (!complete)
        m_building.start();
}

void PreviewView::BuildAll()
{
    if (!Building())
        return;
    m_building.stop();
    m_report->BuildMore(0);
    PagesAdded(true);
}

void PreviewView::PagesAdded(bool complete)
{
    const int before = int(m_tops.size());
    PlacePages();
    m_sincePlaced.start();
    // The pages shown were laid out without the page count: they are painted again with it.
    // Otherwise only new pages that come into view are painted.
    if (complete || (before < PageCount() && PageTop(before) - verticalScrollBar()->value() < viewport()->height()))
        viewport()->update();
}

void PreviewView::CatchUp()
{
    // The view places the pages it builds now and then; a print, an export or the sort panel may
    // have built the rest behind it.
    if (m_report && int(m_tops.size()) != PageCount())
        PagesAdded(m_report->Complete());
}

void PreviewView::Last()
{
    BuildAll();
    SetCurrentPage(PageCount());
}

double PreviewView::Scale() const
{
    return m_zoom * logicalDpiX() / 96.0;
}

QSize PreviewView::PagePixels(int page) const
{
    const QSizeF size = m_report->PageSize(page) * Scale();
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

int PreviewView::PageTop(int page) const
{
    return page >= 0 && page < int(m_tops.size()) ? m_tops[size_t(page)] : 0;
}

void PreviewView::Relayout()
{
    m_tops.clear();
    m_contentWidth = 0;
    m_contentHeight = kPageGap;
    PlacePages();
}

void PreviewView::PlacePages()
{
    int y = m_contentHeight;
    for (int p = int(m_tops.size()); p < PageCount(); ++p) {
        m_tops.push_back(y);
        const QSize size = PagePixels(p);
        y += size.height() + kPageGap;
        m_contentWidth = std::max(m_contentWidth, size.width() + 2 * kPageGap);
    }
    m_contentHeight = y;
    const QSize view = viewport()->size();
    verticalScrollBar()->setPageStep(view.height());
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - view.height()));
    horizontalScrollBar()->setRange(0, std::max(0, m_contentWidth - view.width()));
}

void PreviewView::SetCurrentPage(int page)
{
    CatchUp();
    // A page the build has not reached yet: it goes on until the page is there.
    if (page > PageCount() && Building()) {
        m_building.stop();
        while (page > PageCount() && !m_report->BuildMore(m_stepRows)) {
        }
        PagesAdded(m_report->Complete());
        if (Building())
            m_building.start();
    }
    if (!PageCount())
        return;
    page = std::clamp(page, 1, PageCount());
    m_navigating = true;
    verticalScrollBar()->setValue(PageTop(page - 1) - kPageGap / 2);
    m_navigating = false;
    if (m_current != page - 1) {
        m_current = page - 1;
        Q_EMIT CurrentPageChanged(CurrentPage());
    }
    viewport()->update();
}

void PreviewView::SetZoom(double zoom)
{
    zoom = std::clamp(std::round(zoom * 100.0) / 100.0, kMinZoom, kMaxZoom);
    if (zoom == m_zoom)
        return;
    // The point at the middle of the view stays where it is.
    const double half = viewport()->height() / 2.0;
    const double at = m_contentHeight > 0 ? (verticalScrollBar()->value() + half) / m_contentHeight : 0;
    const double across =
        m_contentWidth > 0 ? (horizontalScrollBar()->value() + viewport()->width() / 2.0) / m_contentWidth : 0;
    m_zoom = zoom;
    Relayout();
    m_navigating = true;
    verticalScrollBar()->setValue(int(at * m_contentHeight - half));
    horizontalScrollBar()->setValue(int(across * m_contentWidth - viewport()->width() / 2.0));
    m_navigating = false;
    UpdateCurrentFromScroll();
    viewport()->update();
}

void PreviewView::ZoomToPageWidth()
{
    if (!PageCount())
        return;
    const double width = m_report->PageSize(0).width() * logicalDpiX() / 96.0;
    SetZoom((viewport()->width() - 2 * kPageGap) / width);
}

void PreviewView::ZoomToWholePage()
{
    if (!PageCount())
        return;
    const QSizeF size = m_report->PageSize(0) * (logicalDpiX() / 96.0);
    SetZoom(std::min((viewport()->width() - 2 * kPageGap) / size.width(),
                     (viewport()->height() - 2 * kPageGap) / size.height()));
}

void PreviewView::ScrollStep(int dx, int dy)
{
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx * kScrollStep);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy * kScrollStep);
}

QPoint PreviewView::ScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void PreviewView::UpdateCurrentFromScroll()
{
    if (m_navigating || !PageCount())
        return;
    CatchUp();
    const int y = verticalScrollBar()->value();
    int page = 0;
    for (int p = 0; p < PageCount(); ++p)
        if (PageTop(p) - kPageGap <= y + 1)
            page = p;
    if (page != m_current) {
        m_current = page;
        Q_EMIT CurrentPageChanged(CurrentPage());
    }
}

void PreviewView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    UpdateCurrentFromScroll();
    viewport()->update();
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mousePressEvent(event);
    Q_EMIT Clicked();
}

void PreviewView::paintEvent(QPaintEvent* event)
{
    if (!PageCount())
        return;
    if (int(m_tops.size()) != PageCount())
        PlacePages();
    // The build ended behind the view (a print, an export): the pages shown now have the page count.
    const bool built = !Building();
    if (built && !m_paintedBuilt && event->rect() != viewport()->rect())
        viewport()->update();
    m_paintedBuilt = built;
    QPainter painter(viewport());
    const int sx = horizontalScrollBar()->value();
    const int sy = verticalScrollBar()->value();
    const int viewHeight = viewport()->height();
    const int viewWidth = viewport()->width();
    const double scale = Scale();
    for (int p = 0; p < PageCount(); ++p) {
        const QSize size = PagePixels(p);
        const int top = PageTop(p) - sy;
        if (top > viewHeight)
            break;
        if (top + size.height() < 0)
            continue;
        // Pages narrower than the view are centred.
        const int left = (m_contentWidth <= viewWidth ? (viewWidth - size.width()) / 2 : kPageGap) -
                         (m_contentWidth <= viewWidth ? 0 : sx);
        const QRect pageRect(left, top, size.width(), size.height());
        painter.fillRect(pageRect.translated(3, 3), QColor(0, 0, 0, 60));
        painter.fillRect(pageRect, Qt::white);
        painter.save();
        painter.setClipRect(pageRect);
        painter.translate(left, top);
        painter.scale(scale, scale);
        PaintPage(painter, *m_report, p);
        if (p == m_markPage)
            PaintMarks(painter, {m_markRect});
        painter.restore();
        painter.setPen(QColor(120, 120, 120));
        painter.drawRect(pageRect.adjusted(0, 0, -1, -1));
    }
    // The first pages are on screen: the rest of the build may go on.
    if (Building() && !m_building.isActive())
        m_building.start();
    Q_EMIT PagesLaidOut();
}

void PreviewView::ClearMarks()
{
    m_markPage = -1;
    m_markRect = QRectF();
    viewport()->update();
}

bool PreviewView::SearchFrom(int page, int position)
{
    struct Told
    {
        PreviewView* view;
        ~Told() { Q_EMIT view->PagesLaidOut(); }
    } told{this};
    CatchUp();
    for (int p = page; p < PageCount(); ++p) {
        const std::shared_ptr<const PreparedPage> laidOut = m_report->Page(p);
        const PreparedPage& pg = *laidOut;
        const std::vector<int> order = ReadingOrder(pg);
        for (int k = (p == page ? position : 0); k < int(order.size()); ++k) {
            const PageItem& item = pg.items[size_t(order[size_t(k)])];
            if (!item.text.contains(m_search, Qt::CaseInsensitive))
                continue;
            m_searchPage = p;
            m_searchItem = k;
            m_markPage = p;
            m_markRect = item.rect;
            // Bring the found text into view.
            const int y = PageTop(p) + int(item.rect.top() * Scale());
            const int viewHeight = viewport()->height();
            if (y < verticalScrollBar()->value() + kPageGap || y > verticalScrollBar()->value() + viewHeight - 40)
                verticalScrollBar()->setValue(y - viewHeight / 3);
            UpdateCurrentFromScroll();
            viewport()->update();
            return true;
        }
    }
    return false;
}

bool PreviewView::Find(const QString& text, bool fromFirst)
{
    ClearMarks();
    m_search = text;
    m_searchPage = -1;
    m_searchItem = -1;
    if (text.isEmpty() || !PageCount())
        return false;
    // A search goes through the whole report.
    BuildAll();
    return SearchFrom(fromFirst ? 0 : m_current, 0);
}

bool PreviewView::FindNext()
{
    if (m_search.isEmpty() || m_searchPage < 0)
        return false;
    return SearchFrom(m_searchPage, m_searchItem + 1);
}
