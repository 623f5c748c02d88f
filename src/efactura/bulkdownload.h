#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

struct MainContext;
class Dataset;
class Tdm;

// "Descarca toate" and the download step of every synchronisation: brings one invoice list (the
// sent list qFacturi or the received list qFactPrimite) up to date with the archives the authority
// keeps. Received rows without a date or number are first completed from their stored XML; rows
// whose kept archive vanished step back (sent 7 -> 3 and 13 -> 12, received 3 or 6 -> 0) and keep
// their stored file (it may be the last copy of the invoice); then the rows of the last 60 days
// that still need it are downloaded (a row with its file stored gets only its archive back). Every loop stops before
// its next row while a local request is pending. Does nothing while the system is busy; holds the busy state otherwise.
void DownloadAllArchives(MainContext& main, Dataset& list);

// The first day whose uploads the download walk takes (60 days before `today`).
QDate DownloadWindowStart(const QDate& today);

// Whether the company keeps the archive of download id `downloadId` ("<id>.zip" or
// "descarcare_<id>.zip") in the "Arhive" folder of any of its folders of that side (FindKeptArchive).
bool KeptArchiveExists(Tdm& dm, bool sent, const QString& taxCode, const QString& downloadId);
// The same in the company's folders already looked up (ArchiveCompanyFolders).
bool KeptArchiveIn(const QStringList& companyFolders, const QString& downloadId);

// "Descarca toate" under either list: unless busy, the download, then the list read again.
void DownloadAllCommand(MainContext& main, Dataset& list);
