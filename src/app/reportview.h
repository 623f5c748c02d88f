#pragma once

#include <vector>

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QRectF>
#include <QTimer>

#include "documents/report/pagemodel.h"

// The page view of the report preview: the built pages one under the other, zoomed, with the
// marks of a text search. Pages are painted through the report painter.
//
// A report whose build stopped at its first pages (ReportEngine::Prepare) is shown at once; once
// the view has painted, and while it is shown, the build goes on between the window's events, a
// few milliseconds at a time, and the pages join the view as they come. The last page and a
// search take the whole report.
class PreviewView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr double kZoomStep = 0.1;
    static constexpr double kMinZoom = 0.3;
    static constexpr double kMaxZoom = 8.0;
    static constexpr int kScrollStep = 20;
    static constexpr int kPageGap = 10;

    explicit PreviewView(QWidget* parent = nullptr);

    // Shows `report` (kept by the caller, which detaches it before it changes) from its first page.
    void SetReport(PreparedReport* report);
    const PreparedReport* Report() const { return m_report; }
    // The pages shown: those built so far.
    int PageCount() const { return m_report ? m_report->PagesSoFar() : 0; }
    // The report's build goes on in steps (it did not end with the pages shown first).
    bool Building() const { return m_report && !m_report->Complete(); }

    // 1-based; the page at the top of the view (0 without pages).
    int CurrentPage() const { return PageCount() ? m_current + 1 : 0; }
    void SetCurrentPage(int page);
    void First() { SetCurrentPage(1); }
    void Prior() { SetCurrentPage(CurrentPage() - 1); }
    void Next() { SetCurrentPage(CurrentPage() + 1); }
    void Last();

    double Zoom() const { return m_zoom; }
    void SetZoom(double zoom);
    void ZoomIn() { SetZoom(m_zoom + kZoomStep); }
    void ZoomOut() { SetZoom(m_zoom - kZoomStep); }
    // The width of the first page fills the view.
    void ZoomToPageWidth();
    void ZoomToWholePage();
    // One scroll step in a direction (-1 or 1 on each axis).
    void ScrollStep(int dx, int dy);
    QPoint ScrollPosition() const;

    // Finds `text` (any letter case) in the page texts, from the first page or from the current
    // one; the found text is marked and scrolled into view. False when there is none.
    bool Find(const QString& text, bool fromFirst);
    bool FindNext();
    void ClearMarks();
    // The marked item: page (0-based) and rectangle, or page -1.
    int MarkedPage() const { return m_markPage; }
    QRectF MarkedRect() const { return m_markRect; }

Q_SIGNALS:
    void Clicked();
    void CurrentPageChanged(int page);
    // Pages were painted or searched (and so laid out).
    void PagesLaidOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Goes on with the report's build for one step, the pages built joining the view.
    void BuildStep();
    // Walks the report's build to its end at once (the whole report is asked for).
    void BuildAll();
    // The report has more pages, or has ended its build (which fills in the page count).
    void PagesAdded(bool complete);
    // Places the pages the report has built since the view last placed them.
    void CatchUp();
    double Scale() const; // device pixels per 1/96 inch
    QSize PagePixels(int page) const;
    int PageTop(int page) const;
    void Relayout();
    // Places the pages after those placed so far (the pages above keep their places).
    void PlacePages();
    void UpdateCurrentFromScroll();
    bool SearchFrom(int page, int item);

    PreparedReport* m_report = nullptr;
    QTimer m_building;           // the next step of the build, once the window has painted
    int m_stepRows = 250;        // rows a step walks, following what the last one took
    QElapsedTimer m_sincePlaced; // the pages built last joined the view
    bool m_paintedBuilt = false; // the last paint showed the report whole (its page count)
    double m_zoom = 1.0;
    int m_current = 0;
    bool m_navigating = false;
    std::vector<int> m_tops; // page tops in content pixels
    int m_contentWidth = 0;
    int m_contentHeight = 0;
    // Search state: the text and the position of the last found item in reading order.
    QString m_search;
    int m_searchPage = -1;
    int m_searchItem = -1;
    int m_markPage = -1;
    QRectF m_markRect;
};
