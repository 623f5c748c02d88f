#include "anaf/batchpass.h"

#include <QThread>

#include "anaf/authoritycall.h"
#include "anaf/maincontext.h"
#include "common/appstate.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/tdm.h"

BatchPass::BatchPass(MainContext& main, int maximum, const QString& statusText) : m_main(main)
{
    if (main.Busy())
        return;
    m_started = true;
    m_busy.emplace(main.Ui(), maximum);
    if (!statusText.isEmpty()) {
        ShowStatus(main.Dm(), statusText);
        m_statusShown = true;
    }
}

BatchPass::~BatchPass()
{
    if (!m_started)
        return;
    m_busy.reset();
    if (m_statusShown) {
        try {
            ShowStatus(m_main.Dm(), QString());
        } catch (...) {
        }
    }
}

bool BatchPass::OpenToken()
{
    if (!m_tokenOpened)
        m_tokenOpened = OpenTokenForBatch(m_main);
    return *m_tokenOpened;
}

void BatchPass::Restart(int maximum)
{
    if (m_busy)
        m_busy->Restart(maximum);
}

void BatchPass::End()
{
    if (m_busy)
        m_busy->End();
}

bool BatchPass::ShouldStop() const
{
    return m_main.pendingRequest.load() != 0 || AppState::ApplicationEnding.load();
}

bool BatchPass::WalkKeys(const QVariantList& keys, const std::function<void(const QVariant& key)>& step,
                         const BatchCadence& cadence)
{
    int done = 0;
    for (const QVariant& key : keys) {
        if (ShouldStop())
            return false;
        step(key);
        ++done;
        if (cadence.stepEachRow)
            m_main.Ui().StepIt();
        if (cadence.pumpEvery > 0 && done % cadence.pumpEvery == 0)
            m_main.Ui().ProcessMessages();
        if (cadence.pauseMs > 0)
            QThread::msleep(cadence.pauseMs);
    }
    return true;
}

bool BatchPass::WalkList(Dataset& list, const ListWalk& walk, const std::function<void(Dataset& list)>& step)
{
    DatasetViewGuard guard(list);
    if (walk.endOnFirstRow)
        guard.ReturnToFirstRow();
    if (!list.IsOpen())
        list.Open();
    if (!walk.keepListFilter)
        list.SetFiltered(false);
    const int keyColumn = list.FieldIndex(list.Definition().keyField);
    QVariantList keys;
    keys.reserve(list.RecordCount());
    for (int row = 0; row < list.RecordCount(); ++row) {
        if (!walk.select || walk.select(list, row))
            keys << list.Value(row, keyColumn);
    }
    // Each row is found again by its key through the list's keys: a pass over n rows costs n
    // look-ups, whatever the list's length and order.
    return WalkKeys(
        keys,
        [&](const QVariant& key) {
            if (list.LocateId(key))
                step(list);
        },
        walk.cadence);
}
