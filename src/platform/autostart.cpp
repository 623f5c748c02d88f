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
    return EscapeStringValue(quoted);
}

bool EnableAutostart(const QString& name, const QString& program)
{
    if (!QDir().mkpath(AutostartFolder()))
        return false;
    QSaveFile file(AutostartEntryPath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + EscapeStringValue(name) +
                         QStringLiteral("\nExec=") + DesktopExecQuoted(program) +
                         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return WriteAllBytes(file, text.toUtf8(), nullptr) && CommitSaveFile(file);
}

void DisableAutostart(const QString& name)
{
    QFile::remove(AutostartEntryPath(name));
}

bool AutostartEnabled(const QString& name)
{
    return QFile::exists(AutostartEntryPath(name));
}

void SetProgramAutostart(bool on)
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    if (on)
        EnableAutostart(name, QCoreApplication::applicationFilePath());
    else
        DisableAutostart(name);
}
