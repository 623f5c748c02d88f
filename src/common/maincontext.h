#pragma once

#include <atomic>
#include <memory>

class AuthoritySession;
class Shell;
class Tdm;

// What the main window owns that the operations of the subsystems read or change. The window
// fills it in at creation; tests build one around a data module made with a RecordingShell.
// Operations that the documents describe as taking "the main window" take a MainContext&.
// The window is reached through the data module's Shell: there is one route to it.
// Its functions are built with src/anaf, where the authority session lives.
struct MainContext
{
    MainContext();
    ~MainContext();
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    Tdm* dm = nullptr;

    // The local request server's pending-request mark: long batch loops stop at their next row
    // while it is not 0.
    std::atomic<int> pendingRequest{0};
    // 1 until the deferred start-up has run, then 0.
    int startupFlag = 1;

    Tdm& Dm() const { return *dm; }
    // The window: status text, busy state, questions, caption, timers (the data module's Shell).
    Shell& Ui() const;
    // The certificate storage, the token's reopen key and the running-call mark.
    AuthoritySession& Authority() const { return *m_authority; }
    // The busy test that timers and batch commands use: the busy bar is shown or an authority call
    // runs.
    bool Busy() const;

private:
    std::unique_ptr<AuthoritySession> m_authority;
};
