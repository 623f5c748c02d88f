#pragma once

#include <functional>

class QObject;

// Runs `work` on the thread of `context` once the events posted before it have been handled and
// so have the windows' pending paints (which Qt posts at its low priority): work that can wait lets
// what the user is about to see be drawn first. Must be called on that thread; nothing runs once
// `context` is gone.
void RunAfterPaints(QObject* context, std::function<void()> work);
