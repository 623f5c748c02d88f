#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTimer;
class QWebEngineView;

// The OAuth browser window: loads the authorise page out of sight behind a waiting label and
// closes when the authority redirects to the callback address. The callback address itself is
// never loaded: the navigation is caught and refused, and its address kept in FinalURL.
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

    // The process-wide user agent of the embedded browser.
    static const QString kUserAgent;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void FormShow();
    void FormActivate();
    void FormClose();
    void tmTimer();
    void wbDownloadComplete(bool ok);
    bool MatchesCallback(const QString& url) const;
    void CallbackReached(const QString& url);

    QLabel* lb = nullptr;
    QTimer* tm = nullptr;
    QWebEngineView* wb = nullptr;
    bool m_loading = false;
    bool m_callbackReached = false;
};
