#include "cashregister/korvelredirect.h"

#include <memory>

#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>

#include "common/define.h"
#include "common/durablefile.h"

TKorvelRedirect::TKorvelRedirect(QObject* owner) : QObject(owner) {}

TKorvelRedirect::~TKorvelRedirect()
{
    StopProcess(); // the reader thread has ended when this returns
    ReportOutputFailure();
    // Every piece went out as it came: nothing is held back to fail at the close.
    m_outputFile.close();
}

QString TKorvelRedirect::OutputFailure() const
{
    std::lock_guard lock(m_outputMutex);
    return m_outputError.isEmpty() ? QString()
                                   : QStringLiteral("Fisierul ") + m_outputFile.fileName() +
                                         QStringLiteral(" nu a putut fi scris: ") + m_outputError;
}

void TKorvelRedirect::ReportOutputFailure()
{
    if (m_outputErrorShown)
        return;
    const QString failure = OutputFailure();
    if (failure.isEmpty())
        return;
    m_outputErrorShown = true;
    Report(failure);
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
    if (!RedirectOutputFile.trimmed().isEmpty()) {
        // The file gets the program's bytes as they come; there is nothing to decode.
        OnReadFromPipe = [this](QObject* sender, const QString& text) { textFromPipe(sender, text); };
        m_child.StartReading([this](const QByteArray& piece) { AppendToOutputFile(piece); });
    } else {
        // One decoder for the whole stream: a character split between two pieces is completed
        // by the next one instead of turning into a replacement character.
        auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
        m_child.StartReading(
            [this, handler = OnReadFromPipe, decoder](const QByteArray& piece) { Deliver(piece, *decoder, handler); });
    }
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

void TKorvelRedirect::Deliver(const QByteArray& piece, QStringDecoder& decoder, const TReadFromPipe& handler)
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
    const QString text = decoder.decode(bytes);
    if (handler)
        handler(QThread::currentThread(), text);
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
    ReportOutputFailure();
}

void TKorvelRedirect::textFromPipe(QObject* /*sender*/, const QString& text)
{
    AppendToOutputFile(text.toUtf8());
}

void TKorvelRedirect::AppendToOutputFile(const QByteArray& bytes)
{
    // Once a write failed the rest is not written: the file would have a hole.
    if (RedirectOutputFile.trimmed().isEmpty() || !OutputFailure().isEmpty())
        return;
    QString error;
    if (!m_outputFile.isOpen()) {
        // The first output of the component: the file is made anew, an older one emptied.
        std::lock_guard lock(m_outputMutex);
        m_outputFile.setFileName(RedirectOutputFile);
        if (!m_outputFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            error = m_outputFile.errorString();
    }
    // Unbuffered: the piece is in the file when this returns, for whoever reads it meanwhile.
    if (error.isEmpty() && WriteAllBytes(m_outputFile, bytes, &error))
        return;
    {
        std::lock_guard lock(m_outputMutex);
        m_outputError = error.isEmpty() ? m_outputFile.errorString() : error;
    }
    // Said at once on the component's own thread (this is the reader's); a component gone by then
    // has said it on its way out.
    QMetaObject::invokeMethod(
        this, [this]() { ReportOutputFailure(); }, Qt::QueuedConnection);
}
