/*
 * Manages a desktop entry in the user's XDG autostart folder under the generic config location.
 * EnableAutostart writes the entry through QSaveFile so a half-written file never replaces an
 * existing one. DisableAutostart removes it, and AutostartEnabled checks that it exists.
 * SetProgramAutostart names the entry after the running executable and calls one of the first two.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/define.h"
#include "common/durablefile.h"

namespace {
QString AutostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

// The escapes of a desktop-entry string value.
QString EscapeStringValue(const QString& text)
{
    // Only backslash, newline, tab and carriage return are escaped; every other character is
    // copied.
    QString out;
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}
} // namespace

QString AutostartEntryPath(const QString& name)
{
    return AutostartFolder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

QString DesktopExecQuoted(const QString& program)
{
    // Inside a quoted argument, ", `, $ and \ take a backslash; % is doubled so that it is no
    // field code; then the whole value gets the string escapes of the file format.
    QString quoted = QStringLiteral("\"");
    for (QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // For example, /opt/a$b/100% gives "/opt/a\$b/100%%" and then "/opt/a\\$b/100%%", the string
    // escape doubling the added backslash.
    return EscapeStringValue(quoted);
}

bool EnableAutostart(const QString& name, const QString& program, QString* error)
{
    const QString folder = AutostartFolder();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Folderul %1 nu poate fi creat").arg(folder);
        return false;
    }
    QSaveFile file(AutostartEntryPath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + EscapeStringValue(name) +
                         QStringLiteral("\nExec=") + DesktopExecQuoted(program) +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    QString reason;
    if (WriteAllBytes(file, text.toUtf8(), &reason) && CommitSaveFile(file, &reason))
        return true;
    // Discards the temporary file, leaving any previous entry as it was.
    file.cancelWriting();
    if (error)
        *error = file.fileName() + QStringLiteral(": ") + reason;
    return false;
}

bool DisableAutostart(const QString& name, QString* error)
{
    QFile entry(AutostartEntryPath(name));
    // exists() follows links, so a dangling link reads as absent; the isSymLink test keeps such a
    // link from being skipped, so it is removed too. When nothing is there at all, the call counts
    // as done.
    if (!QFileInfo(entry.fileName()).exists() && !QFileInfo(entry.fileName()).isSymLink())
        return true;
    if (entry.remove())
        return true;
    if (error)
        *error = entry.fileName() + QStringLiteral(": ") + entry.errorString();
    return false;
}

bool AutostartEnabled(const QString& name)
{
    // Follows links, so a dangling link counts as not enabled.
    return QFile::exists(AutostartEntryPath(name));
}

QString SetProgramAutostart(bool on)
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // For example, "app.EXE" becomes "app"; the case of the suffix does not matter.
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    QString error;
    const bool done =
        on ? EnableAutostart(name, QCoreApplication::applicationFilePath(), &error) : DisableAutostart(name, &error);
    // Empty on success, else the reason.
    return done ? QString() : error;
}
