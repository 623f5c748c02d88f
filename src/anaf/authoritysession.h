#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "anaf/certstorage.h"

// A token refresh that failed, remembered so that the calls after it neither ask the authority
// again nor tell the user again while nothing has changed. It holds until the stored client data
// or token change (or "Autorizare" is used), or until its back-off passes: a minute after the
// first failure, twice as long after each further one, at most an hour.
struct TokenRefreshHold
{
    QByteArray credentials; // a digest of the stored client data and token that failed (no secret)
    int failures = 0;       // consecutive failures with them
    QDateTime until;        // no new refresh request before this moment
};

// What the program keeps between authority calls: the window's one certificate storage (kept
// open from one call to the next; its Tag is the chosen certificate, -1 for none), the reopen key
// of the token last opened, the mark of a running call, so that calls never nest, and a failed
// token refresh while it holds. Reached from the operations through MainContext::Authority().
class AuthoritySession
{
public:
    AuthoritySession() = default;
    ~AuthoritySession() { certStorage.Close(); }
    AuthoritySession(const AuthoritySession&) = delete;
    AuthoritySession& operator=(const AuthoritySession&) = delete;

    // Drops the chosen certificate and the reopen key, as after the storage was closed.
    void ForgetToken()
    {
        certStorage.Tag = -1;
        tokenUri.clear();
    }

    CertStorage certStorage;
    // The PKCS#11 storage address last built by the token access (never the PIN).
    QString tokenUri;
    // Set while an authority call (its PIN prompt, its refresh) runs.
    bool callRunning = false;
    // The last failed token refresh, while it holds (oauth2.h, TokenRefreshHeld).
    std::optional<TokenRefreshHold> refreshHold;
};
