#pragma once

#include <QString>

#include "anaf/certstorage.h"

// What the program keeps between authority calls: the window's one certificate storage (kept
// open from one call to the next; its Tag is the chosen certificate, -1 for none), the reopen key
// of the token last opened, and the mark of a running call, so that calls never nest. Reached
// from the operations through MainContext::Authority().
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
    // The passes under way (AuthorityPassScope) and whether a failed token refresh was reported
    // in the outermost one: a pass reports it once, not once per row.
    int passDepth = 0;
    bool refreshFailureReported = false;
};

// One pass of many authority calls (a batch pass, a synchronisation) for as long as it lives.
// Passes nest: the outermost one counts.
class AuthorityPassScope
{
public:
    explicit AuthorityPassScope(AuthoritySession& session) : m_session(session)
    {
        if (m_session.passDepth++ == 0)
            m_session.refreshFailureReported = false;
    }
    ~AuthorityPassScope()
    {
        if (--m_session.passDepth == 0)
            m_session.refreshFailureReported = false;
    }
    AuthorityPassScope(const AuthorityPassScope&) = delete;
    AuthorityPassScope& operator=(const AuthorityPassScope&) = delete;

private:
    AuthoritySession& m_session;
};
