#pragma once

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

// Runs the event loop for `ms`, or until `done` holds; returns whether it held.
inline bool Pump(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done && done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done && done();
}
