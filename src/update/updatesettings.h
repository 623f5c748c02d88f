#pragma once

#include <QString>

// Where the update server is and what this installation trusts: deployment settings, read on the
// window thread before a check or a download starts.
struct UpdateSettings
{
    QString primaryHost;    // "update_host": the maker's update host; empty: no update check at all
    QString secondaryHost;  // "update_host_secondary": asked when the first one does not answer
    quint16 port = 31038;   // "update_port"
    QString installationId; // "installation_id": sent in the identity record (at most 10 characters)
    QString publicKeyPath;  // "update_public_key": PEM public key that signs the update bundles
    int stallMs = 5000;     // "stall_seconds": a server silent for this long counts as gone

    static UpdateSettings FromDeployment();
};
