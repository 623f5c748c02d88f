#pragma once

#include <QString>
#include <QStringList>

// Deployment settings: values that belong to an installation, not to the database
// (authority hosts, OAuth client defaults, download bases, CA file, ...).
// Read from the environment variable TIVRA_<NAME> first, then from "tivra.ini" beside
// the executable, then the default.
QString DeploymentSetting(const QString& name, const QString& defaultValue = QString());

// The data root: TIVRA_HOME when set, else the executable's folder. Ends with "/".
QString AppDataRoot();

// One deployment setting, declared once with its type and the value an installation that does
// not set it gets.
template <typename T> struct DeploymentKey
{
    const char* name;
    T defaultValue;
};

// The environment variables of the deployment settings that are secrets (the OAuth client
// secret): no other program started by this one gets them.
QStringList SecretDeploymentVariables();

// The text as set (also when set empty), else the default.
QString ReadDeployment(const DeploymentKey<QString>& key);
// A number; the default when unset or not a number.
int ReadDeployment(const DeploymentKey<int>& key);
double ReadDeployment(const DeploymentKey<double>& key);
// "1" (blanks around it ignored) is yes, any other text no; the default when unset.
bool ReadDeployment(const DeploymentKey<bool>& key);

namespace DeploymentKeys {
// The authority: the API host of bearer-token calls, the web-service host of certificate calls
// (both on port 443), the OAuth host.
inline const DeploymentKey<QString> ApiHost{"api_host", QStringLiteral("api.anaf.ro")};
inline const DeploymentKey<QString> WsHost{"ws_host", QStringLiteral("webservicesp.anaf.ro")};
inline const DeploymentKey<QString> OAuthHost{"oauth_host", QStringLiteral("logincert.anaf.ro")};
// Certificate calls stay at TLS 1.2 (cards without RSA-PSS).
inline const DeploymentKey<bool> CapTls12{"cap_tls12", false};
// The maker's OAuth client registration; empty until configured.
inline const DeploymentKey<QString> OAuthClientId{"oauth_client_id", QString()};
inline const DeploymentKey<QString> OAuthClientSecret{"oauth_client_secret", QString()};
inline const DeploymentKey<QString> OAuthCallbackUrl{"oauth_callback_url", QString()};
// HTTPS: a CA file trusted instead of the system store, "host:port:to-host:to-port" connection
// redirects (tests point the client at the emulator), seconds without progress before a call fails.
inline const DeploymentKey<QString> CaFile{"ca_file", QString()};
// The OAuth window's browser program, started for each authorisation; empty: "tivra-oauth-browser"
// beside the executable.
inline const DeploymentKey<QString> OAuthBrowser{"oauth_browser", QString()};
inline const DeploymentKey<QString> ConnectTo{"connect_to", QString()};
inline const DeploymentKey<int> StallSeconds{"stall_seconds", 5};
// The Java tools: where they are downloaded from, their SHA-256 manifest, which Java runs them
// ("system" or "download"; "java": a program path), how long one run may take.
inline const DeploymentKey<QString> DownloadBase{"download_base", QString()};
inline const DeploymentKey<QString> ToolsManifest{"tools_manifest", QStringLiteral("duk/manifest.sha256")};
inline const DeploymentKey<QString> JavaRuntime{"java_runtime", QStringLiteral("system")};
inline const DeploymentKey<QString> Java{"java", QString()};
inline const DeploymentKey<double> ToolTimeoutSeconds{"tool_timeout_seconds", 600};
// The port of the local request server.
inline const DeploymentKey<int> LocalPort{"local_port", 31039};
// The update check: the maker's update hosts (none: no check at all), their port, this
// installation's id in the identity record, the public key (PEM; relative to the executable's
// folder) that signs the update bundles.
inline const DeploymentKey<QString> UpdateHost{"update_host", QString()};
inline const DeploymentKey<QString> UpdateHostSecondary{"update_host_secondary", QString()};
inline const DeploymentKey<int> UpdatePort{"update_port", 31038};
inline const DeploymentKey<QString> InstallationId{"installation_id", QString()};
inline const DeploymentKey<QString> UpdatePublicKey{"update_public_key", QString()};
} // namespace DeploymentKeys
