#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QDateTime>

#include "common/clock.h"

// A pinned clock that a scripted reply moves on from the emulator's thread (EmulatorReply::
// beforeChunk = mover.Step(1000)), so that a reply takes long in the program's time and little in
// real time. When the mover goes away the clock runs again, and no step starts after that, however
// long the emulator goes on sending. For tests without ClockTimers: a step would fire them on the
// emulator's thread.
class ClockMover
{
public:
    explicit ClockMover(const QDateTime& start) { Clock::SetNowForTesting(start); }
    ~ClockMover()
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->moving = false;
        }
        Clock::ResetForTesting();
    }
    ClockMover(const ClockMover&) = delete;
    ClockMover& operator=(const ClockMover&) = delete;

    std::function<void()> Step(qint64 ms) const
    {
        return [state = m_state, ms] {
            const std::lock_guard lock(state->mutex);
            if (state->moving)
                Clock::AdvanceForTesting(ms);
        };
    }

private:
    struct State
    {
        std::mutex mutex;
        bool moving = true;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
