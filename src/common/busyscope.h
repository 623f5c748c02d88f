#pragma once

#include "common/shell.h"

// Holds the window's busy state for as long as it lives: BeginBusy when made, EndBusy exactly once
// on whatever path the scope is left (a return, an exception), unless End() came first. The busy
// state is not counted, so a scope is meant for a command that checked the busy state before.
class BusyScope
{
public:
    BusyScope(Shell& shell, int maximum) : m_shell(&shell) { m_shell->BeginBusy(maximum); }
    ~BusyScope() { End(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // A new maximum, the bar back at 0 (BeginBusy while busy does just that).
    void Restart(int maximum)
    {
        if (m_shell)
            m_shell->BeginBusy(maximum);
    }
    // Ends the busy state now, for work that must follow with the system free.
    void End()
    {
        if (!m_shell)
            return;
        Shell* shell = m_shell;
        m_shell = nullptr;
        shell->EndBusy();
    }
    bool Active() const { return m_shell != nullptr; }

private:
    Shell* m_shell;
};
