#pragma once

#include <QByteArray>
#include <QString>

#include "update/hostprobe.h"
#include "update/updatesettings.h"

// The update host to talk to: the maker's update host at start, then whichever host answered the
// probe of the last check. Written on the window thread only (when a check has ended).
inline QString UpdateHostName;

// The version that the identity record announces.
struct UpdateVersion
{
    int major = 0;
    int minor = 0;
};

struct UpdateCheckResult
{
    bool found = false;     // a description came: an update is offered
    QByteArray description; // as the server sent it
    QString answeringHost;  // the host that answered the probe; empty when none did
    // No answer came: no host answered the probe, or the server could not be reached, went silent
    // or closed before the exchange was through. A frame of its own (no update to offer) is an
    // answer.
    bool failed = false;
};

// The update check, run on its own thread: probes the maker's host, else the secondary one;
// when `talkToServer` (the "descarca_actualizari" setting) holds, asks the answering host for the
// description of an offered update. Touches no window, dataset or setting. Every failure ends it
// quietly with what it has found so far.
UpdateCheckResult RunUpdateCheck(const UpdateSettings& settings, bool talkToServer, const UpdateVersion& version,
                                 const HostProbe& probe);

// The description of an offered update as text: UTF-8 when its bytes are valid UTF-8, else the
// Windows code page of Romanian (1250), in which older servers send it.
QString DecodeUpdateDescription(const QByteArray& bytes);
