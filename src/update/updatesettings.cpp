#include "update/updatesettings.h"

#include <QCoreApplication>
#include <QDir>

#include "common/deployment.h"

UpdateSettings UpdateSettings::FromDeployment()
{
    UpdateSettings settings;
    settings.primaryHost = ReadDeployment(DeploymentKeys::UpdateHost).trimmed();
    settings.secondaryHost = ReadDeployment(DeploymentKeys::UpdateHostSecondary).trimmed();
    const int port = ReadDeployment(DeploymentKeys::UpdatePort);
    settings.port = quint16(port > 0 && port < 65536 ? port : DeploymentKeys::UpdatePort.defaultValue);
    settings.installationId = ReadDeployment(DeploymentKeys::InstallationId).trimmed();
    QString key = ReadDeployment(DeploymentKeys::UpdatePublicKey).trimmed();
    // A relative key path belongs to the installation, like tivra.ini beside the executable.
    if (!key.isEmpty() && QDir::isRelativePath(key) && QCoreApplication::instance())
        key = QDir(QCoreApplication::applicationDirPath()).filePath(key);
    settings.publicKeyPath = key;
    const int stall = ReadDeployment(DeploymentKeys::StallSeconds);
    settings.stallMs = (stall > 0 ? stall : DeploymentKeys::StallSeconds.defaultValue) * 1000;
    return settings;
}
