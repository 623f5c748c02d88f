#pragma once

#include "common/shell.h"

// A Shell that shows nothing and answers every question with its default.
class QuietShell final : public Shell
{
public:
    void SetStatusText(const QString&) override {}
    void ShowMessage(const QString&) override {}
    bool AskYesNo(const QString&, const QString&, bool defaultYes) override { return defaultYes; }
    void BeginBusy(int) override { m_busy = true; }
    void EndBusy() override { m_busy = false; }
    bool IsBusy() const override { return m_busy; }
    void StepIt() override {}
    void ProcessMessages() override {}
    std::optional<QString> AskPin(const QString&, const QString&) override { return std::nullopt; }
    int PickOption(const QString&, const QStringList&, int) override { return -1; }
    void Notify(const QString&, const QString&) override {}

private:
    bool m_busy = false;
};
