#pragma once

#include <QString>

// Deployment settings: values that belong to an installation, not to the database
// (authority hosts, OAuth client defaults, download bases, CA file, ...).
// Read from the environment variable TIVRA_<NAME> first, then from "tivra.ini" beside
// the executable, then the default.
QString DeploymentSetting(const QString& name, const QString& defaultValue = QString());

// The data root: TIVRA_HOME when set, else the executable's folder. Ends with "/".
QString AppDataRoot();
