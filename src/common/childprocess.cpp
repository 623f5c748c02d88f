#include "common/childprocess.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "common/shell.h"

namespace {

void Prepare(QProcess& process, const ChildCommand& command)
{
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingFolder.isEmpty())
        process.setWorkingDirectory(command.workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    if (command.captureOutput) {
        process.setProcessChannelMode(QProcess::MergedChannels);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!command.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = command.environment.constBegin(); it != command.environment.constEnd(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
    }
}

bool Start(QProcess& process, const ChildCommand& command, ChildResult& result)
{
    Prepare(process, command);
    process.start();
    result.started = process.waitForStarted();
    if (!result.started)
        result.errorText = process.errorString();
    return result.started;
}

void Kill(QProcess& process, ChildResult& result)
{
    process.kill();
    process.waitForFinished(-1);
    result.killed = true;
}

void Finish(QProcess& process, const ChildCommand& command, ChildResult& result)
{
    if (command.captureOutput)
        result.output += process.readAll();
    if (result.killed)
        return;
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
}

} // namespace

namespace ChildProcess {

ChildResult RunBlocking(const ChildCommand& command)
{
    ChildResult result;
    QProcess process;
    if (!Start(process, command, result))
        return result;
    QElapsedTimer elapsed;
    elapsed.start();
    // Output is read as it comes, so that a talkative child never blocks on a full pipe.
    for (;;) {
        int wait = 1000;
        if (command.timeLimitMs >= 0)
            wait = int(std::clamp<qint64>(command.timeLimitMs - elapsed.elapsed(), 0, 1000));
        if (process.waitForFinished(wait) || process.state() == QProcess::NotRunning)
            break;
        if (command.captureOutput)
            result.output += process.readAll();
        if (command.timeLimitMs >= 0 && elapsed.elapsed() >= command.timeLimitMs) {
            Kill(process, result);
            break;
        }
    }
    Finish(process, command, result);
    return result;
}

ChildResult RunPumping(const ChildCommand& command, const PumpingWait& wait)
{
    ChildResult result;
    QProcess process;
    const bool started = Start(process, command, result);
    if (wait.afterStart)
        wait.afterStart();
    if (!started)
        return result;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!process.waitForFinished(10)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (command.captureOutput)
            result.output += process.readAll();
        if (command.timeLimitMs >= 0 && elapsed.elapsed() > command.timeLimitMs) {
            Kill(process, result);
            break;
        }
        wait.shell.ProcessMessages();
        if (wait.sliceMs > 0)
            QThread::msleep(wait.sliceMs);
        if (wait.afterSlice)
            wait.afterSlice();
    }
    Finish(process, command, result);
    return result;
}

bool StartDetached(const ChildCommand& command)
{
    QProcess process;
    Prepare(process, command);
    return process.startDetached();
}

} // namespace ChildProcess
