#pragma once

#include <exception>
#include <utility>

#include <QString>

#include "app/startup.h"
#include "anaf/maincontext.h"
#include "storage/tdm.h"

// Handlers never let an exception reach the event loop: it is shown as the loop would show it.
template <typename F> void Guarded(F&& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        Startup::ShowExceptionBox(QString::fromUtf8(e.what()));
    } catch (...) {
        Startup::ShowExceptionBox(QString());
    }
}

// A window command: it holds the command mark for as long as it runs (a local request waits until
// it has returned, also while it asks a question or shows a window), and never lets an exception
// reach the event loop. Whether it may run while the system is busy is left to each handler.
// The window shows before its lists have been read: a command clicked meanwhile waits for them, as
// the deferred start-up does, and never acts on a list read in part.
template <typename F> void GuardedCommand(MainContext& context, F&& work)
{
    CommandScope scope(context);
    if (context.dm)
        Guarded([&context]() { context.dm->FinishOpeningLists(); });
    Guarded(std::forward<F>(work));
}
