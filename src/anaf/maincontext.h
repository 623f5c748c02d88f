#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include <QString>

class AuthoritySession;
class Dataset;
class Shell;
class Tdm;

// What the main window owns that the operations of the subsystems read or change. The window
// fills it in at creation; tests build one around a data module made with a RecordingShell.
// Operations that the documents describe as taking "the main window" take a MainContext&.
// The window is reached through the data module's Shell: there is one route to it.
// It lives with the authority subsystem, which holds the session's type.
struct MainContext
{
    MainContext();
    ~MainContext();
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    Tdm* dm = nullptr;

    // The local request server's mark: the number of requests of other programs that wait for
    // (or run on) the window thread. Long batch loops stop at their next row while it is not 0,
    // so that the busy state ends and the request can run. Only the server writes it.
    std::atomic<int> pendingRequest{0};
    // 1 until the deferred start-up has run, then 0.
    int startupFlag = 1;
    // Window commands at work that hold no busy state ("Incarca acum", ...): the local request
    // server's work waits for them, so it never runs inside one while it pumps events.
    int commandDepth = 0;
    // The e-Transport status check of the current row of a declaration list ("ok" or the errors),
    // filled in by the e-Transport workflow; the status pass runs it for every pending declaration.
    std::function<QString(MainContext&, const QString& uploadIndex, Dataset& declarations)> checkDeclarationStatus;

    Tdm& Dm() const { return *dm; }
    // The window: status text, busy state, questions, caption, timers (the data module's Shell).
    Shell& Ui() const;
    // The certificate storage, the token's reopen key and the running-call mark.
    AuthoritySession& Authority() const { return *m_authority; }
    // The busy test that timers and batch commands use: the busy bar is shown or an authority call
    // runs.
    bool Busy() const;

    // What a subsystem remembers for as long as this window runs (the intake's rejected files, for
    // one): one object of each type, made on first use, gone with the context.
    template <typename T> T& RunState()
    {
        std::shared_ptr<void>& slot = m_runState[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::unique_ptr<AuthoritySession> m_authority;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_runState;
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
