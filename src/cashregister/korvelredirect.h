#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include "common/childprocess.h"

// Receives the messages of the cash-register components; without one they go to the
// application's message hook (a message box in the application).
using TFOnShowMessageX = std::function<void(const QString& Mesaj)>;

// Runs a console program with its standard input and output redirected: what the program writes
// (standard output and standard error) arrives piece by piece through OnReadFromPipe, raised on
// the reader thread, or is appended to RedirectOutputFile; WriteToPipe feeds its input.
// Stopping (or destroying the component) only closes the pipes; the program is not killed.
class TKorvelRedirect : public QObject
{
    Q_OBJECT
public:
    // Raised on the reader thread with that thread as `sender`; one trailing line feed of a piece
    // is left out. The output is read as UTF-8, one stream: a character that the pipe splits
    // between two pieces arrives whole with the later one. A handler that touches windows or
    // shared data must synchronise itself.
    using TReadFromPipe = std::function<void(QObject* sender, const QString& text)>;

    explicit TKorvelRedirect(QObject* owner = nullptr);
    ~TKorvelRedirect() override;

    TReadFromPipe OnReadFromPipe;
    // When not blank at start, the component writes the output to this file itself, byte for byte
    // as the program wrote it, and OnReadFromPipe is replaced. The file is created at the first
    // output (an older one replaced) and stays open until the component goes: each piece is in it
    // as soon as it arrives, and later starts append. Once the program has ended its last piece
    // may still be on the way; StopProcess hands over what the pipe holds first. A write that
    // fails ends the writing (the file would have a hole): the failure with its cause goes to
    // OnShowMessageX once, as soon as it happens, on the thread the component belongs to (queued
    // there: a caller that waits while handling its events hears of it during the wait, before
    // the program has ended; one that does not may ask OutputFailure). Should that thread not
    // have handled its events by then, StopProcess (or the component's end) says it instead.
    QString RedirectOutputFile;
    TFOnShowMessageX OnShowMessageX;

    // Starts `program` with its arguments, one by one and never through a shell, in
    // `workingFolder` (empty: the current one). A running redirection is stopped first.
    bool StartProcess(const QString& program, const QStringList& arguments, const QString& workingFolder = QString());
    // The same with the arguments given as one text, split the way a command line is (quotes
    // group, nothing else is interpreted).
    bool StartProcess(const QString& program, const QString& arguments);
    // The process step of StartProcess, once the pipes exist.
    bool CreateChildProcess(const ChildCommand& command);
    // Writes `text` and a line feed (unless it ends with one) to the program's input, as UTF-8;
    // returns the bytes written. An empty text writes nothing and returns 0.
    qint64 WriteToPipe(const QString& text);
    // True while the started program runs; false before any start and once it has ended.
    bool IsAlive() const;
    qint64 pid() const;
    // The program's process id (this platform names a process by it).
    qint64 childProcess() const;
    void StopProcess();
    // Why the output file could not be written, as OnShowMessageX is told ("" while it could); any
    // thread may ask.
    QString OutputFailure() const;
    // The component's own output handler: appends `text` to RedirectOutputFile (as UTF-8).
    void textFromPipe(QObject* sender, const QString& text);

private:
    void Report(const QString& message);
    void Deliver(const QByteArray& piece, QStringDecoder& decoder, const TReadFromPipe& handler);
    void AppendToOutputFile(const QByteArray& bytes);
    void ReportOutputFailure();

    RedirectedChild m_child;
    bool m_started = false;
    // Opened and written only by the reader (one at a time); closed once the last reader has ended.
    QFile m_outputFile;
    mutable std::mutex m_outputMutex;
    QString m_outputError;           // why the output file could not be written (reader, under the mutex)
    bool m_outputErrorShown = false; // that reason went to OnShowMessageX (the component's thread)
};
