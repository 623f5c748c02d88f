/*
 * Resolves installation settings by name. An environment variable TIVRA_<NAME> wins, then a key in
 * tivra.ini beside the executable, then the caller's default. The typed ReadDeployment overloads
 * all go through DeploymentSetting and parse its text, taking the key's default when the text does
 * not parse.
 */
#include "deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
QString ExecutableFolder()
{
    // Without a QCoreApplication instance, the current folder stands in for the executable's
    // folder.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).absolutePath();
}

QString VariableName(const QString& name)
{
    // For example, "api_host" gives "TIVRA_API_HOST".
    return QStringLiteral("TIVRA_") + name.toUpper();
}
} // namespace

QString DeploymentSetting(const QString& name, const QString& defaultValue)
{
    const QByteArray envName = VariableName(name).toUtf8();
    // A variable set to the empty text still counts as set and hides the ini value.
    if (qEnvironmentVariableIsSet(envName.constData()))
        return qEnvironmentVariable(envName.constData());
    const QString ini = ExecutableFolder() + QStringLiteral("/tivra.ini");
    if (QFileInfo::exists(ini)) {
        QSettings settings(ini, QSettings::IniFormat);
        const QVariant value = settings.value(name);
        // An absent key gives an invalid QVariant, so only then does the default apply; a key set
        // empty returns empty.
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

QStringList SecretDeploymentVariables()
{
    return {VariableName(QString::fromLatin1(DeploymentKeys::OAuthClientSecret.name))};
}

QString ReadDeployment(const DeploymentKey<QString>& key)
{
    return DeploymentSetting(QString::fromLatin1(key.name), key.defaultValue);
}

int ReadDeployment(const DeploymentKey<int>& key)
{
    bool ok = false;
    // No default is passed, so an unset value is empty and fails toInt; " 7 " gives 7, "abc" the
    // key's default.
    const int value = DeploymentSetting(QString::fromLatin1(key.name)).trimmed().toInt(&ok);
    return ok ? value : key.defaultValue;
}

double ReadDeployment(const DeploymentKey<double>& key)
{
    bool ok = false;
    const double value = DeploymentSetting(QString::fromLatin1(key.name)).trimmed().toDouble(&ok);
    return ok ? value : key.defaultValue;
}

bool ReadDeployment(const DeploymentKey<bool>& key)
{
    // The default is passed as "1" or "0", so an unset key passes the same test; "yes" or "true"
    // reads as false.
    const QString value = DeploymentSetting(QString::fromLatin1(key.name), key.defaultValue ? "1" : "0");
    return value.trimmed() == QLatin1String("1");
}
