#include "cashregister/korvelredirect.h"

#include <QProcess>
#include <QThread>

#include "common/define.h"

TKorvelRedirect::TKorvelRedirect(QObject* owner) : QObject(owner) {}

TKorvelRedirect::~TKorvelRedirect()
{
    StopProcess(); // the reader thread has ended when this returns
    m_outputFile.close();
}

void TKorvelRedirect::Report(const QString& message)
{
    if (OnShowMessageX)
        OnShowMessageX(message);
    else
        ShowCommonMessage(message);
}

bool TKorvelRedirect::StartProcess(const QString& program, const QStringList& arguments, const QString& workingFolder)
{
    StopProcess();
    switch (m_child.OpenPipes()) {
    case RedirectedChild::PipeFailure::Output:
        Report(QStringLiteral("Stdout pipe creation failed\n"));
        return false;
    case RedirectedChild::PipeFailure::Input:
        Report(QStringLiteral("Stdin pipe creation failed\n"));
        return false;
    case RedirectedChild::PipeFailure::None:
        break;
    }
    ChildCommand command;
    command.program = program;
    command.arguments = arguments;
    command.workingFolder = workingFolder;
    if (!CreateChildProcess(command)) {
        Report(QStringLiteral("Create process failed"));
        return false;
    }
    TReadFromPipe handler = OnReadFromPipe;
    if (!RedirectOutputFile.trimmed().isEmpty()) {
        OnReadFromPipe = [this](QObject* sender, const QString& text) { textFromPipe(sender, text); };
        handler = OnReadFromPipe;
    }
    m_child.StartReading([this, handler](const QByteArray& piece) { Deliver(piece, handler); });
    m_started = true;
    return true;
}

bool TKorvelRedirect::StartProcess(const QString& program, const QString& arguments)
{
    return StartProcess(program, QProcess::splitCommand(arguments));
}

bool TKorvelRedirect::CreateChildProcess(const ChildCommand& command)
{
    if (m_child.Spawn(command))
        return true;
    Report(QStringLiteral("CreateProcess failed"));
    return false;
}

void TKorvelRedirect::Deliver(const QByteArray& piece, const TReadFromPipe& handler)
{
    // A piece is taken up to its first zero byte; one that starts with zero carries nothing.
    QByteArray bytes = piece;
    const qsizetype zero = bytes.indexOf('\0');
    if (zero == 0)
        return;
    if (zero > 0)
        bytes.truncate(zero);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (handler)
        handler(QThread::currentThread(), QString::fromUtf8(bytes));
}

qint64 TKorvelRedirect::WriteToPipe(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    return m_child.Write(bytes);
}

bool TKorvelRedirect::IsAlive() const
{
    return m_child.IsRunning();
}

qint64 TKorvelRedirect::pid() const
{
    return m_child.ProcessId();
}

qint64 TKorvelRedirect::childProcess() const
{
    return m_child.ProcessId();
}

void TKorvelRedirect::StopProcess()
{
    if (!m_started)
        return;
    m_child.Stop();
    m_started = false;
}

void TKorvelRedirect::textFromPipe(QObject* /*sender*/, const QString& text)
{
    if (RedirectOutputFile.trimmed().isEmpty())
        return;
    if (!m_outputFile.isOpen()) {
        m_outputFile.setFileName(RedirectOutputFile);
        if (!m_outputFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
    }
    m_outputFile.write(text.toUtf8());
    m_outputFile.flush();
}
