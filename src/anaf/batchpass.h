#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QVariant>
#include <QVariantList>

#include "common/busyscope.h"

struct MainContext;
class Dataset;

// How a walk paces itself after each row.
struct BatchCadence
{
    bool stepEachRow = true; // advance the progress bar by one
    int pumpEvery = 0;       // let the window handle its events after every n-th row (0: never)
    int pauseMs = 0;         // then pause this long (0: no pause)
};

// Which rows of a list a walk takes.
struct ListWalk
{
    // false: the list's own filter (the filter boxes, the sent list's status limit) is off during
    // the walk, so rows it hides are walked too; true: only the rows it shows are walked.
    bool keepListFilter = false;
    // The pass's own condition over a row of the list as it is seen by the walk; every row when empty.
    std::function<bool(const Dataset& list, int row)> select;
    // Afterwards the list is back on the row that was current before (the first row when there
    // was none); true: on the first row.
    bool endOnFirstRow = false;
    BatchCadence cadence;
};

// One batch pass of the window thread (uploads, status checks, message lists, downloads, bulk
// conversions, exports): it does nothing while the system is busy, else holds the busy state from
// its start to its end; it opens the token at most once; it walks rows by the keys collected before
// the walk, so that rows a step changes or hides are neither skipped nor taken twice; it stops
// before the next row while a local request is pending or the application is ending; and it puts
// back each list's view however the walk ends (an exception included, which then goes on to the
// caller).
class BatchPass
{
public:
    // Takes the busy state with `maximum` and shows `statusText` (when not empty), unless the
    // system is busy: then Started() is false and the pass must do nothing.
    BatchPass(MainContext& main, int maximum, const QString& statusText = QString());
    // Ends the busy state (unless End() came first) and clears the status text it showed.
    ~BatchPass();
    BatchPass(const BatchPass&) = delete;
    BatchPass& operator=(const BatchPass&) = delete;

    bool Started() const { return m_started; }

    // The token pre-opening for the whole pass (OpenTokenForBatch): true in bearer mode or when the
    // selected token's certificate opened. Asked again, it answers without opening a second time.
    bool OpenToken();

    // A new progress maximum, the bar back at 0.
    void Restart(int maximum);
    // Ends the busy state before the pass object does, e.g. for a pass that must follow.
    void End();

    // A local request is pending, or the application is ending: no further row may start.
    bool ShouldStop() const;

    // Walks `keys` in order: before each, stops when ShouldStop(); after each, paces by `cadence`.
    // True when every key was walked.
    bool WalkKeys(const QVariantList& keys, const std::function<void(const QVariant& key)>& step,
                  const BatchCadence& cadence);
    // Walks the rows of `list` that `walk` chooses, in the list's order: the keys are collected
    // first, then each row is made current by its key and handed to `step`. A row that is gone
    // from the list by its turn is passed over. True when every chosen row was walked.
    bool WalkList(Dataset& list, const ListWalk& walk, const std::function<void(Dataset& list)>& step);

private:
    MainContext& m_main;
    bool m_started = false;
    bool m_statusShown = false;
    std::optional<BusyScope> m_busy;
    std::optional<bool> m_tokenOpened;
};
