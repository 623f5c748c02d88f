#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// Ends the event loop once `window` (or a widget in it) has painted for the first time: the paint
// is handled and its frame flushed before the queued exit runs. From the process start to here is
// what the user waits for. The page faults taken until then are printed on stderr (what the
// process does after it, ending, is not part of the start).
class ExitAfterFirstPaint : public QObject
{
public:
    // With `ready`, the first paint that comes once it answers true counts (the list's rows shown).
    explicit ExitAfterFirstPaint(QWidget* window, std::function<void()> atPaint = {}, std::function<void()> atExit = {},
                                 std::function<bool()> ready = {})
        : m_window(window), m_atPaint(std::move(atPaint)), m_atExit(std::move(atExit)), m_ready(std::move(ready))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window() == m_window && (!m_ready || m_ready())) {
            m_seen = true;
            if (m_atPaint)
                m_atPaint();
            QTimer::singleShot(0, qApp, [this] {
                // The frame is out: the time the process that started this one reads beside its
                // own start (the same clock), without the process's ending.
                timespec now = {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::fprintf(stderr, "clock at the first paint: %.3f ms\n",
                             double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6);
                rusage usage = {};
                getrusage(RUSAGE_SELF, &usage);
                std::fprintf(stderr, "page faults to the first paint: %ld\n", usage.ru_minflt + usage.ru_majflt);
                // The peak resident memory until the frame is out (getrusage's maximum, in kB).
                std::fprintf(stderr, "peak memory at the first paint: %ld kB\n", usage.ru_maxrss);
                timespec cpu = {};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
                std::fprintf(stderr, "window thread's cpu to the first paint: %.1f ms\n",
                             double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6);
                if (m_atExit)
                    m_atExit();
                // The process ends here: what a program does after its first frame (reading on,
                // tearing down) is not part of its start.
                std::fflush(nullptr);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    QWidget* m_window;
    std::function<void()> m_atPaint;
    std::function<void()> m_atExit;
    std::function<bool()> m_ready;
    bool m_seen = false;
};
