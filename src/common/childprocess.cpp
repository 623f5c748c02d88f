#include "common/childprocess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include "common/deployment.h"
#include "common/shell.h"

namespace {

// What a child starts with: this process's environment without the installation's secrets (a
// program of ours or another's has no business with them), plus what the command adds.
QProcessEnvironment ChildEnvironment(const ChildCommand& command)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : SecretDeploymentVariables())
        environment.remove(name);
    for (auto it = command.environment.constBegin(); it != command.environment.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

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
        if (command.errorOutputLimit <= 0)
            process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.setProcessEnvironment(ChildEnvironment(command));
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

// What the child wrote so far: all of it when asked for, else the head of its error output.
void KeepOutput(QProcess& process, const ChildCommand& command, ChildResult& result)
{
    if (command.captureOutput) {
        result.output += process.readAll();
    } else if (command.errorOutputLimit > 0) {
        const QByteArray piece = process.readAllStandardError();
        const qsizetype room = command.errorOutputLimit - result.errorOutput.size();
        if (room > 0)
            result.errorOutput += piece.left(room);
    }
}

void Kill(QProcess& process, ChildResult& result)
{
    process.kill();
    process.waitForFinished(-1);
    result.killed = true;
}

void Finish(QProcess& process, const ChildCommand& command, ChildResult& result)
{
    KeepOutput(process, command, result);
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
        KeepOutput(process, command, result);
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
        KeepOutput(process, command, result);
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

// ---- RedirectedChild ----

struct RedirectedChild::Exit
{
    std::atomic<bool> done{false};
};

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool MakePipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

// Everything the child needs, prepared before fork: between fork and exec only plain system calls
// run (the parent has other threads, so nothing that may take a lock or allocate).
struct ExecPlan
{
    QByteArray path;
    QByteArray folder;
    std::vector<QByteArray> argStore;
    std::vector<QByteArray> envStore;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

bool PlanExec(const ChildCommand& command, ExecPlan& plan, QString& error)
{
    QString program = command.program;
    if (!program.contains(QLatin1Char('/'))) {
        program = QStandardPaths::findExecutable(program);
        if (program.isEmpty()) {
            error = QStringLiteral("No such program: ") + command.program;
            return false;
        }
    }
    plan.path = QFile::encodeName(program);
    plan.folder = QFile::encodeName(command.workingFolder);
    plan.argStore.push_back(plan.path);
    for (const QString& argument : command.arguments)
        plan.argStore.push_back(argument.toUtf8());
    for (const QString& entry : ChildEnvironment(command).toStringList())
        plan.envStore.push_back(entry.toUtf8());
    for (QByteArray& a : plan.argStore)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (QByteArray& e : plan.envStore)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    return true;
}

[[noreturn]] void ExecChild(const ExecPlan& plan, int stdinFd, int stdoutFd, int errorFd)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A program whose reader has gone gets write errors rather than being killed.
    signal(SIGPIPE, SIG_IGN);
    int failure = 0;
    if (::dup2(stdinFd, 0) < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(stdoutFd, 2) < 0)
        failure = errno;
    else if (!plan.folder.isEmpty() && ::chdir(plan.folder.constData()) != 0)
        failure = errno;
    else {
        ::execve(plan.path.constData(), plan.argv.data(), plan.envp.data());
        failure = errno;
    }
    [[maybe_unused]] ssize_t ignored = ::write(errorFd, &failure, sizeof failure);
    ::_exit(127);
}

// Reads until end of file or until woken; when woken, what the pipe already holds is still read.
void ReadOutput(int fd, int wakeFd, const RedirectedChild::OutputHandler& onOutput)
{
    std::vector<char> buffer(RedirectedChild::kReadPiece + 1);
    // One piece read and handed on (EINTR retried); false at end of file, on an error, or when a
    // non-blocking pipe holds nothing more.
    auto readPiece = [&]() {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), RedirectedChild::kReadPiece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            if (onOutput)
                onOutput(QByteArray(buffer.data(), qsizetype(n)));
            return true;
        }
    };
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            while (readPiece()) {
            }
            break;
        }
        if (fds[0].revents != 0 && !readPiece())
            break;
    }
    ::close(fd);
}

} // namespace

RedirectedChild::RedirectedChild() = default;

RedirectedChild::~RedirectedChild()
{
    Stop();
    ReleaseReaper();
}

void RedirectedChild::CloseFds()
{
    CloseFd(m_inWrite);
    CloseFd(m_inRead);
    CloseFd(m_outRead);
    CloseFd(m_outWrite);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void RedirectedChild::ReleaseReaper()
{
    if (!m_reaper.joinable())
        return;
    // A program still running is reaped by its waiting thread whenever it ends.
    if (m_exit && m_exit->done)
        m_reaper.join();
    else
        m_reaper.detach();
}

RedirectedChild::PipeFailure RedirectedChild::OpenPipes()
{
    Stop();
    int out[2];
    if (!MakePipe(out))
        return PipeFailure::Output;
    m_outRead = out[0];
    m_outWrite = out[1];
    int in[2];
    if (!MakePipe(in))
        return PipeFailure::Input;
    m_inRead = in[0];
    m_inWrite = in[1];
    // The reader waits on this one too, so that Stop() can wake it.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return PipeFailure::Output;
    }
    return PipeFailure::None;
}

bool RedirectedChild::Spawn(const ChildCommand& command, QString* errorText)
{
    auto fail = [&](const QString& reason) {
        if (errorText)
            *errorText = reason;
        return false;
    };
    if (m_inRead < 0 || m_outWrite < 0)
        return fail(QStringLiteral("The pipes are not open"));
    ExecPlan plan;
    QString error;
    if (!PlanExec(command, plan, error)) {
        CloseFds();
        return fail(error);
    }
    int report[2];
    if (!MakePipe(report))
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    const pid_t pid = ::fork();
    if (pid == 0)
        ExecChild(plan, m_inRead, m_outWrite, report[1]);
    ::close(report[1]);
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        return fail(QString::fromLocal8Bit(std::strerror(e)));
    }
    // The report pipe closes on a successful exec; a failed one sends its errno.
    int childErrno = 0;
    ssize_t n;
    do
        n = ::read(report[0], &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        CloseFds(); // nothing can use them now
        return fail(QString::fromLocal8Bit(std::strerror(childErrno)));
    }
    CloseFd(m_inRead);
    CloseFd(m_outWrite);
    ReleaseReaper();
    m_pid = pid;
    m_exit = std::make_shared<Exit>();
    m_reaper = std::thread([pid, state = m_exit]() {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        state->done = true;
    });
    return true;
}

void RedirectedChild::StartReading(OutputHandler onOutput)
{
    if (m_outRead < 0 || m_wake[0] < 0 || m_reader.joinable())
        return;
    const int fd = m_outRead;
    m_outRead = -1; // the reader closes it
    m_reader = std::thread(ReadOutput, fd, m_wake[0], std::move(onOutput));
}

qint64 RedirectedChild::Write(const QByteArray& bytes)
{
    if (m_inWrite < 0)
        return 0;
    // A program that has gone must not take this process down with SIGPIPE: the signal is held
    // back for this thread during the write and a pending one is taken away afterwards.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    qint64 written = 0;
    bool broken = false;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_inWrite, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            broken = errno == EPIPE;
            break;
        }
        written += n;
    }
    if (broken) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

bool RedirectedChild::IsRunning() const
{
    return m_exit && !m_exit->done;
}

void RedirectedChild::Stop()
{
    if (m_reader.joinable()) {
        if (m_wake[1] >= 0) {
            const char wake = 1;
            [[maybe_unused]] ssize_t ignored = ::write(m_wake[1], &wake, 1);
        }
        m_reader.join();
    }
    CloseFds();
}
