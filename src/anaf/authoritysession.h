#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "anaf/certstorage.h"

// A token refresh that failed, remembered so that the calls after it neither ask the authority
// again nor tell the user again while nothing has changed. It holds until the stored client data
// or token change (or "Autorizare" is used) or a refresh works; its back-off, counted on the
// monotonic clock (a wall clock set back must not stretch it), lets a new request go a minute
// after the first failure, twice as long after each further one, at most an hour.
struct TokenRefreshHold
{
    QByteArray credentials; // a digest of the stored client data and token that failed (no secret)
    int failures = 0;       // consecutive failures with them
    qint64 until = 0;       // Clock::MonotonicMSecs() before which no new refresh request goes out
    QString reason;         // why the latest request failed: the authority's words, or the transfer's
    QString reasonKind;     // the kind of that failure; another kind is reported again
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
    // A command the user has just started is at work (UserCommandMark): a held refresh is tried once
    // at once for it, and its refusal is shown by the command (commandRefusal), not by a box of its own.
    bool userCommand = false;
    bool userRefreshTried = false;
    QString commandRefusal;
};

// Marks, for as long as it lives, a command the user has just started that shows the results of its
// authority calls itself ("Incarca acum", "Verifica status", "Descarca toate", "Actualizare", the
// e-Transport uploads, status checks and confirmations): a token refresh held back after a failure
// is tried once at once for it, since the user has just acted, and a refusal is left to the command
// to show (CommandTokenRefusal), with its reason and where to act.
class UserCommandMark
{
public:
    explicit UserCommandMark(AuthoritySession& session) : m_session(session), m_outer(!session.userCommand)
    {
        if (!m_outer)
            return;
        m_session.userCommand = true;
        m_session.userRefreshTried = false;
        m_session.commandRefusal.clear();
    }
    ~UserCommandMark()
    {
        if (!m_outer)
            return;
        m_session.userCommand = false;
        m_session.userRefreshTried = false;
        m_session.commandRefusal.clear();
    }
    UserCommandMark(const UserCommandMark&) = delete;
    UserCommandMark& operator=(const UserCommandMark&) = delete;

private:
    AuthoritySession& m_session;
    bool m_outer;
};

// Marks an authority call (or a token refresh made for one) as running for as long as it lives,
// so that nothing pumped meanwhile (a timer, the PIN prompt's events) can start a second one.
class AuthorityCallMark
{
public:
    explicit AuthorityCallMark(AuthoritySession& session) : m_session(session) { m_session.callRunning = true; }
    ~AuthorityCallMark() { m_session.callRunning = false; }
    AuthorityCallMark(const AuthorityCallMark&) = delete;
    AuthorityCallMark& operator=(const AuthorityCallMark&) = delete;

private:
    AuthoritySession& m_session;
};
