#include "deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
QString ExecutableFolder()
{
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).absolutePath();
}
} // namespace

QString DeploymentSetting(const QString& name, const QString& defaultValue)
{
    const QByteArray envName = "TIVRA_" + name.toUpper().toUtf8();
    if (qEnvironmentVariableIsSet(envName.constData()))
        return qEnvironmentVariable(envName.constData());
    const QString ini = ExecutableFolder() + QStringLiteral("/tivra.ini");
    if (QFileInfo::exists(ini)) {
        QSettings settings(ini, QSettings::IniFormat);
        const QVariant value = settings.value(name);
        if (value.isValid())
            return value.toString();
    }
    return defaultValue;
}

QString AppDataRoot()
{
    QString root = qEnvironmentVariable("TIVRA_HOME");
    if (root.isEmpty())
        root = ExecutableFolder();
    root = QDir(root).absolutePath();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}
