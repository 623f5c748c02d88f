#include "update/updatesettings.h"

#include <QCoreApplication>
#include <QDir>

#include "common/deployment.h"

UpdateSettings UpdateSettings::FromDeployment()
{
    UpdateSettings settings;
    settings.primaryHost = DeploymentSetting(QStringLiteral("update_host")).trimmed();
    settings.secondaryHost = DeploymentSetting(QStringLiteral("update_host_secondary")).trimmed();
    bool ok = false;
    const int port = DeploymentSetting(QStringLiteral("update_port")).toInt(&ok);
    if (ok && port > 0 && port < 65536)
        settings.port = quint16(port);
    settings.installationId = DeploymentSetting(QStringLiteral("installation_id")).trimmed();
    QString key = DeploymentSetting(QStringLiteral("update_public_key")).trimmed();
    // A relative key path belongs to the installation, like tivra.ini beside the executable.
    if (!key.isEmpty() && QDir::isRelativePath(key) && QCoreApplication::instance())
        key = QDir(QCoreApplication::applicationDirPath()).filePath(key);
    settings.publicKeyPath = key;
    const int stall = DeploymentSetting(QStringLiteral("stall_seconds")).toInt(&ok);
    if (ok && stall > 0)
        settings.stallMs = stall * 1000;
    return settings;
}
