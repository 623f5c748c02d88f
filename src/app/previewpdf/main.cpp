// PreviewPDF <file.pdf>: shows one PDF in a window of its own and runs until the window is closed.
// Nothing of the file is run: it is only drawn.
//
// What showing one PDF may take is bounded: the address space the program has once started and
// 512 MB more, and 30 s of processor time (a page is drawn in a fraction of a second; a picture
// the PDF asks to draw at gigapixels took a gigabyte and minutes). Past either the program stops,
// and shows why in a message of its own (it starts itself afresh for that, the bounds lifted).
//
// Exit codes: 0 closed; 1 the file could not be opened; 2 wrong arguments; 3 stopped past a bound.
// TIVRA_SCREENSHOT=<png>: a picture of the window once the pages are drawn, then the end.
// TIVRA_BATCH_MESSAGES=1: a failure goes to standard error instead of a message box.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QFile>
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

constexpr rlim_t kMemoryHeadroom = rlim_t(512) << 20;
constexpr rlim_t kProcessorSeconds = 30;
// How the program, stopped past a bound, starts itself again to say so.
constexpr const char* kStoppedFlag = "--oprit";

// The arguments of that start, made before any bound can be passed: a signal handler only runs it.
struct StoppedStart
{
    std::string path;
    char* time[5] = {};
    char* memory[5] = {};
};
StoppedStart g_stopped;

[[noreturn]] void OnBoundPassed(int signal)
{
    char* const* arguments = signal == SIGXCPU ? g_stopped.time : g_stopped.memory;
    const char said[] = "PreviewPDF: limita depasita\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, said, sizeof said - 1);
    execv("/proc/self/exe", arguments);
    _exit(3);
}

// The address space in use now, from /proc/self/status ("VmSize: <n> kB"); 0 when unknown.
rlim_t AddressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
    return 0;
}

// Bounds this process as the head of the file says, and stops it past them: a signal from the
// processor time limit, or from what fails when memory runs out (an abort, a fault), starts the
// program afresh to say so. The soft limits alone are lowered: the new start lifts them again.
void BoundShowing(const QString& path)
{
    g_stopped.path = QFile::encodeName(path).toStdString();
    static char program[] = "PreviewPDF";
    static char flag[] = "--oprit";
    static char time[] = "timp";
    static char memory[] = "memorie";
    char* file = g_stopped.path.data();
    char* const timeArguments[5] = {program, flag, time, file, nullptr};
    char* const memoryArguments[5] = {program, flag, memory, file, nullptr};
    std::memcpy(g_stopped.time, timeArguments, sizeof timeArguments);
    std::memcpy(g_stopped.memory, memoryArguments, sizeof memoryArguments);

    // The handler runs on a stack of its own: the fault may be the stack's.
    static std::vector<char> handlerStack(size_t(1) << 16);
    stack_t stack = {};
    stack.ss_sp = handlerStack.data();
    stack.ss_size = handlerStack.size();
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_handler = OnBoundPassed;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGXCPU, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGTRAP})
        sigaction(signal, &action, nullptr);

    rlimit limit = {};
    if (const rlim_t used = AddressSpaceInUse(); used > 0 && getrlimit(RLIMIT_AS, &limit) == 0) {
        limit.rlim_cur = std::min(limit.rlim_max, used + kMemoryHeadroom);
        setrlimit(RLIMIT_AS, &limit);
    }
    rusage usage = {};
    if (getrusage(RUSAGE_SELF, &usage) == 0 && getrlimit(RLIMIT_CPU, &limit) == 0) {
        const rlim_t spent = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
        limit.rlim_cur = std::min(limit.rlim_max, spent + kProcessorSeconds);
        setrlimit(RLIMIT_CPU, &limit);
    }
}

// The bounds of the stopped start lifted (only the soft limits were lowered).
void LiftBounds()
{
    for (const int resource : {RLIMIT_AS, RLIMIT_CPU}) {
        rlimit limit = {};
        if (getrlimit(resource, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(resource, &limit);
        }
    }
}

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
    if (argc == 4 && std::strcmp(argv[1], kStoppedFlag) == 0)
        LiftBounds();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("PreviewPDF"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String(kStoppedFlag)) {
        const bool time = args.at(2) == QLatin1String("timp");
        Fail(QStringLiteral("Fisierul PDF nu poate fi afisat: ") +
             (time ? QStringLiteral("desenarea lui a depasit %1 s de procesor").arg(kProcessorSeconds)
                   : QStringLiteral("desenarea lui a depasit %1 MB de memorie").arg(kMemoryHeadroom >> 20)) +
             QStringLiteral("\n") + args.at(3));
        return 3;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "Utilizare: PreviewPDF <fisier.pdf>\n");
        return 2;
    }
    const QString path = args.at(1);

    BoundShowing(path);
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
