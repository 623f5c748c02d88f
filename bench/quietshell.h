#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "common/shell.h"

// The Shell of the benchmarks: answers nothing, shows messages on standard error.
class QuietShell : public Shell
{
public:
    void SetStatusText(const QString&) override {}
    void ShowMessage(const QString& text) override { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }
    bool AskYesNo(const QString&, const QString&, bool d) override { return d; }
    void BeginBusy(int) override { m_busy = true; }
    void EndBusy() override { m_busy = false; }
    bool IsBusy() const override { return m_busy; }
    void StepIt() override {}
    void ProcessMessages() override {}
    std::optional<QString> AskPin(const QString&, const QString&) override { return std::nullopt; }
    int PickOption(const QString&, const QStringList&, int) override { return -1; }
    void Notify(const QString&, const QString& text) override
    {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    }

private:
    bool m_busy = false;
};

// The process's peak resident memory in kB (VmHWM), -1 when unknown.
inline long PeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
