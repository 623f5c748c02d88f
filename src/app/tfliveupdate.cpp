#include "app/tfliveupdate.h"

#include <atomic>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "app/startup.h"
#include "common/appstate.h"
#include "common/define.h"
#include "common/shell.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "update/updatedownload.h"
#include "update/updateprotocol.h"

namespace {
const QString kDownloadCaption = QStringLiteral("  Descărcare actualizare  ");
// How often the window shows how far the download has come.
constexpr int kProgressMs = 50;

// The description comes from the update server: its HTML is shown, but nothing it names is loaded
// (pictures, style sheets, local files or remote ones) and its links lead nowhere.
class OfferDocument final : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl&) override
    {
        // A picture must be given, or the text layer would read the named file itself.
        if (type == QTextDocument::ImageResource) {
            QImage nothing(1, 1, QImage::Format_ARGB32);
            nothing.fill(Qt::transparent);
            return nothing;
        }
        return {};
    }
};

QString VersionText(const UpdateVersion& version)
{
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

// Whole megabytes, rounded up (`up`) or down.
QString Megabytes(qint64 bytes, bool up)
{
    constexpr qint64 kMb = 1024 * 1024;
    return QString::number((bytes + (up ? kMb - 1 : 0)) / kMb);
}

QFont TahomaPx(int pixels, bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QPushButton* BarButton(const QString& name, const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setFont(TahomaPx(16, true));
    button->setFixedSize(163, 33);
    return button;
}
} // namespace

TfLiveUpdate::TfLiveUpdate(Tdm& dm, Shell& shell, QWidget* parent) : QDialog(parent), m_dm(dm), m_shell(shell)
{
    setObjectName(QStringLiteral("fLiveUpdate"));
    setWindowTitle(QStringLiteral("fLiveUpdate"));
    setFont(TahomaPx(11, false));
    resize(818, 464);
    Terminate = []() {
        AppState::ApplicationEnding = true;
        QCoreApplication::exit(0);
    };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pansus = new QWidget(this);
    pansus->setObjectName(QStringLiteral("pansus"));
    auto* upper = new QVBoxLayout(pansus);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(0);
    desc = new QTextEdit(pansus);
    desc->setObjectName(QStringLiteral("desc"));
    desc->setDocument(new OfferDocument(desc));
    desc->setReadOnly(true);
    // Selectable, and no more: a link in the description is never opened.
    desc->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    upper->addWidget(desc, 1);

    Panel1 = new QWidget(pansus);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(64);
    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(24, 16, 23, 15);
    Button1 = BarButton(QStringLiteral("Button1"), QStringLiteral("Descarcă"), Panel1);
    Button2 = BarButton(QStringLiteral("Button2"), QStringLiteral("Renunţă"), Panel1);
    keyNote = new QLabel(Panel1);
    keyNote->setObjectName(QStringLiteral("keyNote"));
    keyNote->setWordWrap(true);
    keyNote->setTextFormat(Qt::PlainText);
    // Hidden, it still holds the buttons at the two ends of the bar.
    QSizePolicy notePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    notePolicy.setRetainSizeWhenHidden(true);
    keyNote->setSizePolicy(notePolicy);
    keyNote->hide();
    bar->addWidget(Button1, 0, Qt::AlignTop);
    bar->addSpacing(12);
    bar->addWidget(keyNote, 1);
    bar->addSpacing(12);
    bar->addWidget(Button2, 0, Qt::AlignTop);
    upper->addWidget(Panel1);
    root->addWidget(pansus, 1);

    panjos = new QWidget(this);
    panjos->setObjectName(QStringLiteral("panjos"));
    panjos->setFixedHeight(22);
    auto* lower = new QHBoxLayout(panjos);
    lower->setContentsMargins(0, 0, 0, 0);
    desclb = new QLabel(kDownloadCaption, panjos);
    desclb->setObjectName(QStringLiteral("desclb"));
    desclb->setFont(TahomaPx(13, true));
    pb = new QProgressBar(panjos);
    pb->setObjectName(QStringLiteral("pb"));
    pb->setTextVisible(false);
    lower->addWidget(desclb);
    lower->addWidget(pb, 1);
    root->addWidget(panjos);
    panjos->hide();

    connect(Button1, &QPushButton::clicked, this, [this]() { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this]() { Button2Click(); });

    // A download cut short by the end of the process is not taken up again: its bytes go.
    RemoveUnfinishedDownload(DownloadFolder());
}

QString TfLiveUpdate::InstallerParameters(const QString& appFolder)
{
    QString folder = appFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QStringLiteral("/DIR=\"") + folder + QStringLiteral("\"  /SILENT");
}

void TfLiveUpdate::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TfLiveUpdate::FormShow()
{
    pansus->setEnabled(true);
    Button2->setEnabled(true);
    panjos->hide();
    pb->setRange(0, 100);
    pb->setValue(0);
    desclb->setText(kDownloadCaption);
    m_host = UpdateHostName;
    desc->setHtml(Description.trimmed().isEmpty() ? QString() : NewlinesToHtmlBreaks(Description));

    // Without the installation's key nothing downloaded could ever run: say so instead of offering it.
    const UpdateKey key = UpdateKey::Load(UpdateSettings::FromDeployment().publicKeyPath);
    Button1->setEnabled(key.IsUsable());
    keyNote->setVisible(!key.IsUsable());
    keyNote->setText(key.IsUsable()
                         ? QString()
                         : QStringLiteral("Actualizarea nu poate fi descarcata: ") + key.Problem() + QLatin1Char('.'));
}

void TfLiveUpdate::Button1Click()
{
    const UpdateSettings settings = UpdateSettings::FromDeployment();
    const UpdateKey key = UpdateKey::Load(settings.publicKeyPath);
    if (!key.IsUsable())
        return;
    const DownloadResult result = RunDownload(settings, key);
    if (AppState::ApplicationEnding.load() || m_stop.load()) {
        // Ended or closed meanwhile: nothing is handed over and nothing more is said.
        if (result.end == DownloadEnd::Ready)
            QFile::remove(result.installerPath);
        close();
        return;
    }
    if (result.end == DownloadEnd::Ready)
        HandOver(result);
    else
        ReportFailure(result);
}

QString TfLiveUpdate::DownloadFolder() const
{
    return m_dm.TempFolder + QStringLiteral("/update");
}

namespace {
// What the download reports from its own thread, for the window to show.
struct DownloadProgress
{
    std::atomic<qint64> size{-1};
    std::atomic<qint64> arrived{0};
    std::atomic<bool> received{false};

    void ShowOn(QProgressBar* bar, QLabel* caption) const
    {
        // Until the server has said how much comes, the bar shows that the download is waiting.
        if (size.load() < 0 && !received.load()) {
            bar->setRange(0, 0);
            return;
        }
        if (size.load() >= 0 && bar->maximum() != int(size.load())) {
            bar->setRange(0, int(size.load()));
            bar->setValue(0);
        }
        if (received.load()) {
            bar->setValue(bar->maximum());
            caption->setText(QStringLiteral("Descarcare terminata"));
        } else if (size.load() >= 0) {
            bar->setValue(int(arrived.load()));
        }
    }
};
} // namespace

DownloadResult TfLiveUpdate::RunDownload(const UpdateSettings& settings, const UpdateKey& key)
{
    DownloadProgress progress;
    // "Renunţă" stays: it stops the download at any moment.
    Button1->setEnabled(false);
    panjos->show();
    m_downloading = true;
    m_stop = false;
    progress.ShowOn(pb, desclb);

    DownloadObserver observer;
    observer.started = [&progress](qint64 bytes) { progress.size = bytes; };
    observer.advanced = [&progress](qint64 bytes) { progress.arrived += bytes; };
    observer.received = [&progress]() { progress.received = true; };
    observer.freeBytes = FreeBytes;
    observer.stop = &m_stop;

    DownloadResult result;
    const QString host = m_host;
    const QString folder = DownloadFolder();
    const UpdateVersion version = Version;
    std::unique_ptr<QThread> worker(
        QThread::create([&]() { result = DownloadUpdate(settings, host, version, folder, key, observer); }));
    QEventLoop loop;
    QTimer ticks;
    connect(&ticks, &QTimer::timeout, this, [&]() { progress.ShowOn(pb, desclb); });
    // Queued: a download that ends before the loop runs still ends it.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    ticks.start(kProgressMs);
    worker->start();
    loop.exec();
    // The loop also ends when the application does; the download then sees that within a moment.
    worker->wait();
    ticks.stop();
    progress.ShowOn(pb, desclb);
    m_downloading = false;
    return result;
}

namespace {
// What the user is told of a download that ended without an installer, and the log row that keeps
// it; nothing for a download the user stopped.
struct Failure
{
    QString message;
    QString logged;
};

Failure FailureOf(const DownloadResult& result, const QString& host, const QString& folder,
                  const UpdateVersion& running)
{
    const auto said = [](const QString& text) { return Failure{text, text}; };
    const QString notDownloaded = QStringLiteral(" Actualizarea nu a fost descarcata.");
    const QString noSpace =
        QStringLiteral("Actualizarea nu incape pe disc: sunt necesari %1 MB in %2, sunt liberi %3 MB.")
            .arg(Megabytes(result.needed, true), folder, Megabytes(result.available, false));
    switch (result.end) {
    case DownloadEnd::Ready:
    case DownloadEnd::Stopped:
        return {};
    case DownloadEnd::NoConnection:
        return said(QStringLiteral("Serverul de actualizari %1 nu poate fi contactat.").arg(host) + notDownloaded);
    case DownloadEnd::Refused:
        return said(QStringLiteral("Serverul de actualizari %1 a refuzat descarcarea.").arg(host) + notDownloaded);
    case DownloadEnd::Stalled:
        return said(QStringLiteral("Serverul de actualizari %1 nu a mai trimis nimic timp de %2 s.")
                        .arg(host, QString::number(result.stallMs / 1000.0, 'g', 3)) +
                    notDownloaded);
    case DownloadEnd::NotOffered:
        return said(QStringLiteral("Serverul de actualizari %1 nu a trimis actualizarea.").arg(host) + notDownloaded);
    case DownloadEnd::NoFolder:
        return said(QStringLiteral("Folderul de descarcare %1 nu poate fi creat: %2.").arg(folder, result.error) +
                    notDownloaded);
    case DownloadEnd::BadData:
    case DownloadEnd::FileError:
        // The usual words, and what actually went wrong.
        return said(QStringLiteral("Date incorecte\n") + result.error);
    case DownloadEnd::DiskFull:
        return said(QStringLiteral("Date incorecte\n") + result.error + QLatin1Char('\n') + noSpace);
    case DownloadEnd::TooLarge:
        return said(QStringLiteral("Actualizarea oferita (%1 MB) depaseste limita de %2 MB si nu a fost descarcata.")
                        .arg(Megabytes(result.offered, true), Megabytes(UpdateProtocol::kMaxProgramBytes, false)));
    case DownloadEnd::NoSpace:
        return said(noSpace);
    case DownloadEnd::DigestMismatch:
        return said(QStringLiteral("Actualizarea descarcata nu corespunde sumei de control trimise de server si a "
                                   "fost stearsa. Mai incercati!"));
    case DownloadEnd::BadSignature:
        return said(
            QStringLiteral("Actualizarea descarcata nu este semnata cu cheia acestei instalari si a fost stearsa."));
    case DownloadEnd::OtherProduct:
        return said(QStringLiteral("Actualizarea descarcata este pentru alt produs (%1) si a fost stearsa.")
                        .arg(result.bundle.product));
    case DownloadEnd::NotNewer:
        return said(QStringLiteral("Actualizarea descarcata (versiunea %1) nu este mai noua decat aceasta versiune "
                                   "(%2) si a fost stearsa.")
                        .arg(VersionText(result.bundle.version), VersionText(running)));
    case DownloadEnd::ConnectionDied:
        return {QStringLiteral("Conexiunea a murit, mai incercati!!!   ") + result.error, result.error};
    }
    return said(QStringLiteral("Actualizarea nu a fost descarcata."));
}
} // namespace

void TfLiveUpdate::ReportFailure(const DownloadResult& result)
{
    const Failure failure = FailureOf(result, m_host, DownloadFolder(), Version);
    if (!failure.message.isEmpty()) {
        WriteLog(m_dm, LogCategory::ErrorUnlisted, failure.logged);
        m_shell.ShowMessage(failure.message);
    }
    close();
}

void TfLiveUpdate::HandOver(const DownloadResult& result)
{
    DownloadPath = result.installerPath;
    Startup::RunAfterExitParameters = InstallerParameters(QCoreApplication::applicationDirPath());
    Startup::RunAfterExitFile = DownloadPath;
    m_shell.ShowMessage(QStringLiteral("Aplicatia se va opri"));
    m_dm.db.Close();
    done(QDialog::Accepted);
    if (Terminate)
        Terminate();
}

void TfLiveUpdate::Button2Click()
{
    close();
}

void TfLiveUpdate::StopDownload()
{
    m_stop = true;
    // Taken: the window closes as soon as the download has let go (a moment).
    Button2->setEnabled(false);
}

void TfLiveUpdate::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_downloading)
            StopDownload();
        else
            Button2Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfLiveUpdate::closeEvent(QCloseEvent* event)
{
    // A download in progress is stopped; once it has let go of its file and its connection (a
    // moment later) it closes the window itself.
    if (m_downloading) {
        StopDownload();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfLiveUpdate::reject()
{
    if (m_downloading)
        StopDownload();
    else
        QDialog::reject();
}
