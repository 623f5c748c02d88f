// PreviewPDF <file.pdf>: shows one PDF in a window of its own and runs until the window is closed.
// Nothing of the file is run: it is only drawn.
//
// Exit codes: 0 closed; 1 the file could not be opened; 2 wrong arguments.
// TIVRA_SCREENSHOT=<png>: a picture of the window once the pages are drawn, then the end.
// TIVRA_BATCH_MESSAGES=1: a failure goes to standard error instead of a message box.

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

namespace {

constexpr qreal kZoomStep = 1.25;

void Fail(const QString& text)
{
    if (qEnvironmentVariable("TIVRA_BATCH_MESSAGES") == QLatin1String("1"))
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    else
        QMessageBox::critical(nullptr, QStringLiteral("PreviewPDF"), text);
}

class PreviewWindow : public QMainWindow
{
public:
    PreviewWindow(QPdfDocument& document, const QString& path)
    {
        setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - PreviewPDF"));
        m_view = new QPdfView(this);
        m_view->setObjectName(QStringLiteral("view"));
        m_view->setDocument(&document);
        m_view->setPageMode(QPdfView::PageMode::MultiPage);
        m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        setCentralWidget(m_view);

        QToolBar* bar = addToolBar(QStringLiteral("Pagini"));
        bar->setMovable(false);
        AddAction(bar, QStringLiteral("Pagina anterioara"), QStyle::SP_ArrowUp, QKeySequence::MoveToPreviousPage,
                  [this, &document]() { GoTo(m_view->pageNavigator()->currentPage() - 1, document); });
        AddAction(bar, QStringLiteral("Pagina urmatoare"), QStyle::SP_ArrowDown, QKeySequence::MoveToNextPage,
                  [this, &document]() { GoTo(m_view->pageNavigator()->currentPage() + 1, document); });
        m_page = new QLabel(this);
        m_page->setObjectName(QStringLiteral("page"));
        bar->addWidget(m_page);
        bar->addSeparator();
        bar->addAction(QStringLiteral("-"), QKeySequence::ZoomOut, [this]() { Zoom(1 / kZoomStep); });
        bar->addAction(QStringLiteral("+"), QKeySequence::ZoomIn, [this]() { Zoom(kZoomStep); });
        bar->addAction(QStringLiteral("Latime pagina"),
                       [this]() { m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth); });
        bar->addAction(QStringLiteral("Pagina intreaga"),
                       [this]() { m_view->setZoomMode(QPdfView::ZoomMode::FitInView); });
        auto* close = new QAction(this);
        close->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(close, &QAction::triggered, this, &QWidget::close);
        addAction(close);

        connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
                [this, &document](int page) { ShowPage(page, document.pageCount()); });
        ShowPage(0, document.pageCount());
    }

private:
    template <typename F>
    void AddAction(QToolBar* bar, const QString& text, QStyle::StandardPixmap icon, QKeySequence::StandardKey key,
                   F&& slot)
    {
        QAction* action = bar->addAction(style()->standardIcon(icon), text, std::forward<F>(slot));
        action->setShortcut(key);
    }
    void GoTo(int page, const QPdfDocument& document)
    {
        if (page >= 0 && page < document.pageCount())
            m_view->pageNavigator()->jump(page, QPointF(), m_view->zoomFactor());
    }
    void Zoom(qreal factor)
    {
        m_view->setZoomMode(QPdfView::ZoomMode::Custom);
        m_view->setZoomFactor(qBound(0.1, m_view->zoomFactor() * factor, 10.0));
    }
    void ShowPage(int page, int count)
    {
        m_page->setText(QStringLiteral(" Pagina %1 din %2 ").arg(count == 0 ? 0 : page + 1).arg(count));
    }

    QPdfView* m_view = nullptr;
    QLabel* m_page = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("PreviewPDF"));
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "Utilizare: PreviewPDF <fisier.pdf>\n");
        return 2;
    }
    const QString path = args.at(1);

    QPdfDocument document;
    // Only regular files: a FIFO or a device would keep the window from ever showing.
    const QFileInfo info(path);
    if (!info.isFile() || document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) {
        Fail(QStringLiteral("Fisierul PDF nu poate fi deschis:\n") + path);
        return 1;
    }

    PreviewWindow window(document, path);
    window.resize(820, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.resize(window.size().boundedTo(screen->availableGeometry().size() * 0.95));
    window.show();

    const QString shot = qEnvironmentVariable("TIVRA_SCREENSHOT");
    if (!shot.isEmpty()) {
        // Pages are rendered on a worker thread: give them time to arrive before the picture.
        QTimer::singleShot(1500, &window, [&window, shot]() {
            if (!window.grab().save(shot))
                std::fprintf(stderr, "screenshot: cannot write %s\n", shot.toUtf8().constData());
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
