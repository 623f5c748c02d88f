#pragma once

#include <memory>

#include <QDialog>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class RedirectedChild;

// The OAuth browser window: a waiting label while the authorise page loads out of sight, closed
// when the authority redirects to the callback address. The page runs in a program of its own
// (tivra-oauth-browser, started through the child-process runner on each Browse), so that the
// program starts without the web engine. The callback address itself is never loaded: the
// navigation is caught and refused, and its address kept in FinalURL.
class TfWb final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfWb)
public:
    explicit TfWb(QWidget* parent = nullptr);
    ~TfWb() override;

    QString StartURL;
    QString CallbackPrefix;
    QString FinalURL;

    // Shows the window modally for StartURL and returns FinalURL.
    QString Browse(const QString& startUrl, const QString& callbackPrefix);

    // The user agent the browser sends.
    static const QString kUserAgent;
    // The label while the authority's page is awaited.
    static inline const QString kWaiting = QStringLiteral("Se asteapta tokenul!!!");

    QLabel* Label() const { return lb; }
    // The window's size in the design; it grows to show its message whole.
    static constexpr QSize kDesignSize{295, 97};
    // "Renunta": shown once the browser program has ended (or could not start).
    QPushButton* CancelButton() const { return renunta; }

Q_SIGNALS:
    // A page load ended (ok false: it failed, a refused certificate for instance).
    void PageLoaded(const QString& url, bool ok);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void FormActivate();
    void FormClose();
    void tmTimer();
    void wbDownloadComplete(const QString& url, bool ok);
    bool StartBrowser();
    void BrowserLine(const QByteArray& line);
    bool MatchesCallback(const QString& url) const;
    void CallbackReached(const QString& url);
    void BrowserEnded(const QString& text);
    // Sizes the window to its message, wrapped, and to "Renunta" when it shows.
    void FitToMessage();

    QLabel* lb = nullptr;
    QTimer* tm = nullptr;
    QPushButton* renunta = nullptr;
    std::unique_ptr<RedirectedChild> wb; // the browser program while the window is shown
    quint64 m_session = 0;               // lines of an earlier browser are ignored
    QString m_pageUrl;                   // the page's address as last reported
    bool m_loading = false;
    bool m_callbackReached = false;
};
