#pragma once

#include <functional>

#include <QDialog>
#include <QElapsedTimer>

#include "documents/report/reportengine.h"

class QLabel;
class QPushButton;

// The progress window of a report build, print or export. Its cancel button asks first
// ("Doriti sa intrerupeti operatiunea?", No by default) and stops the work only on Yes; the
// work then ends with what it has done.
class ReportProgress final : public QDialog, public ReportMonitor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReportProgress)
public:
    // `confirmCancel` asks the question; empty: a message box.
    ReportProgress(QWidget* parent, const QString& caption, std::function<bool()> confirmCancel = {});

    void Started(int total) override;
    bool Continue(int done, int pages) override;
    void Finished() override;

    // The cancel button.
    void CancelBClick();
    bool Terminated() const { return m_terminated; }

    // Called on every Continue (tests press the cancel button from here).
    std::function<void(ReportProgress&, int done)> onStep;

    // The question with a message box of the application: no icon, Yes and No, No the default.
    static bool AskCancel(QWidget* parent);

    QPushButton* CancelB = nullptr;

private:
    QLabel* m_label = nullptr;
    std::function<bool()> m_confirm;
    QElapsedTimer m_sincePump;
    int m_total = 0;
    bool m_terminated = false;
};
