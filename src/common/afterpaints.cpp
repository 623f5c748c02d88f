#include "common/afterpaints.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {
// Owned by the context: goes with it, and runs the work when its event comes.
class AfterPaints : public QObject
{
public:
    AfterPaints(QObject* context, std::function<void()> work) : QObject(context), m_work(std::move(work)) {}

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return;
        const std::function<void()> work = std::move(m_work);
        deleteLater();
        work();
    }

private:
    std::function<void()> m_work;
};
} // namespace

void RunAfterPaints(QObject* context, std::function<void()> work)
{
    QCoreApplication::postEvent(new AfterPaints(context, std::move(work)), new QEvent(QEvent::User),
                                Qt::LowEventPriority - 1);
}
