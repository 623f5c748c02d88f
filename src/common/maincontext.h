#pragma once

#include <atomic>
#include <functional>

#include <QString>

class CertStorage;
class Dataset;
class Shell;
class Tdm;

// What the main window owns that the operations of the subsystems read or change. The window
// fills it in at creation; tests build one around a RecordingShell. Operations that the
// documents describe as taking "the main window" take a MainContext&.
struct MainContext
{
    Tdm* dm = nullptr;
    Shell* shell = nullptr;
    // The window's single PKCS#11 certificate storage, kept open between authority calls.
    CertStorage* certStorage = nullptr;

    // The local request server's mark: the number of requests of other programs that wait for
    // (or run on) the window thread. Long batch loops stop at their next row while it is not 0,
    // so that the busy state ends and the request can run. Only the server writes it.
    std::atomic<int> pendingRequest{0};
    // 1 until the deferred start-up has run, then 0.
    int startupFlag = 1;
    // The PKCS#11 storage address last built by the token access.
    QString tokenUri;
    // Set while an authority call (its PIN prompt, its refresh) runs: calls never nest.
    bool authorityCallRunning = false;
    // Window commands at work that hold no busy state ("Incarca acum", ...): the local request
    // server's work waits for them, so it never runs inside one while it pumps events.
    int commandDepth = 0;

    // The caption of the main window ("Tivra eFactura v1.0") and a way to set another one.
    QString standardCaption;
    std::function<void(const QString&)> setCaption;
    // The status-polling timer (tmStareMesaj): re-armed by every folder scan.
    std::function<void()> startStatusTimer;
    std::function<void()> stopStatusTimer;
    // The e-Transport status check of the current row of a declaration list ("ok" or the errors),
    // filled in by the e-Transport workflow; the status pass runs it for every pending declaration.
    std::function<QString(MainContext&, const QString& uploadIndex, Dataset& declarations)> checkDeclarationStatus;

    Tdm& Dm() const { return *dm; }
    Shell& Ui() const { return *shell; }
    // The busy test that timers and batch commands use.
    bool Busy() const;
};

// Marks a window command at work for as long as it lives (MainContext::commandDepth).
class CommandScope
{
public:
    explicit CommandScope(MainContext& main) : m_main(main) { ++m_main.commandDepth; }
    ~CommandScope() { --m_main.commandDepth; }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    MainContext& m_main;
};
