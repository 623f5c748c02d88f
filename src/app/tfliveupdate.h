#pragma once

#include <atomic>
#include <functional>

#include <QDialog>
#include <QString>

#include "update/updatecheck.h"
#include "update/updatedownload.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class Shell;
class Tdm;

// The update window: what a newer version brings and, on "Descarcă", the download of its signed
// installer, which then runs once the application has ended. The update check shows it modally.
// The download runs on a thread of its own while the window keeps handling its events; "Renunţă",
// Escape, closing the window or ending the application ("Inchide aplicatia" in the tray) stops it
// at any moment (also while the server has not answered yet), and nothing of it stays.
class TfLiveUpdate final : public QDialog
{
    Q_OBJECT
public:
    TfLiveUpdate(Tdm& dm, Shell& shell, QWidget* parent = nullptr);

    // The description of the offered update, set by the update check before the window is shown.
    QString Description;
    // The installer being downloaded (set by the download).
    QString DownloadPath;
    // Ends the application after a successful download; tests replace it.
    std::function<void()> Terminate;
    // The free bytes where the download goes (tests pretend a full disk); unset: the disk's own.
    std::function<qint64(const QString& folder)> FreeBytes;
    // The running version, which the update server compares (the main window's own).
    UpdateVersion Version{TIVRA_VERSION_MAJOR, TIVRA_VERSION_MINOR};

    // Components, by their design names.
    QWidget* pansus = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* Button1 = nullptr; // "Descarcă"
    QPushButton* Button2 = nullptr; // "Renunţă"
    QTextEdit* desc = nullptr;
    QLabel* keyNote = nullptr; // why nothing can be downloaded, when that is so
    QWidget* panjos = nullptr;
    QLabel* desclb = nullptr;
    QProgressBar* pb = nullptr;

    void FormShow();
    void Button1Click();
    void Button2Click();
    bool Downloading() const { return m_downloading; }

    // The parameters handed to the installer: /DIR="<application folder>/"  /SILENT.
    static QString InstallerParameters(const QString& appFolder);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The download, on a thread of its own while the window shows how far it has come.
    DownloadResult RunDownload(const UpdateSettings& settings, const UpdateKey& key);
    // A download that ended without an installer: the user is told why (unless they stopped it),
    // the log keeps it, and the window closes.
    void ReportFailure(const DownloadResult& result);
    // The verified installer runs once the application has ended, which it then does.
    void HandOver(const DownloadResult& result);
    QString DownloadFolder() const;
    // Asks the download under way to stop; it closes the window once it has let go.
    void StopDownload();

    Tdm& m_dm;
    Shell& m_shell;
    QString m_host;
    bool m_downloading = false;
    std::atomic<bool> m_stop{false};
};
