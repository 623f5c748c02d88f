#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "storage/database.h"
#include "storage/dataset.h"
#include "storage/secretstore.h"

class ListLoad;
class Shell;
struct LogTarget;

// The data module: the connection to "app_db", every dataset over it, the working folders, the
// authority environment, the current OAuth access token and the last import error.
class Tdm
{
public:
    // Runs the whole start-up sequence: environment, folders, connection, schema, lists.
    // `args` are the program's own arguments (without the program name). `appFolder` is the data
    // root (TIVRA_HOME or the executable's folder). A failed connection shows
    // "Eroare interna!!!" and the reason, sets ConnectFailed() and asks the application to end.
    // With ListOpening::InBackground the invoice and declaration lists are still being read on
    // other threads when the constructor returns (the caller builds and shows its windows
    // meanwhile). The sent invoices (the list the window opens on) are read first; the other lists
    // wait for ReleaseLists() (the window asks for it once it has painted), FinishOpeningLists() or
    // the Open() of one of them. Each list opens by itself, on this thread's event loop, as soon as
    // it has been read (Dataset::Loading() until then); FinishOpeningList(list) waits for one list
    // and FinishOpeningLists() for all of them, and WhenListsOpen() has work wait for them without
    // holding this thread.
    enum class ListOpening
    {
        Now,
        InBackground
    };
    Tdm(const QStringList& args, Shell& shell, const QString& appFolder, ListOpening lists = ListOpening::Now);
    ~Tdm();
    void FinishOpeningLists();
    // Waits for one list of the background read and opens it, leaving the others where they are.
    void FinishOpeningList(Dataset& list);
    // Opens `list` now if the background read has it ready, without waiting for it: a window about
    // to paint shows its rows in that paint. Whether it opened.
    bool OpenListIfRead(Dataset& list);
    // The lists held back for the window's first frame are read now, in the background, and the
    // sent list opens if it was read meanwhile (HoldSentList).
    void ReleaseLists();
    // The sent list, read in the background, waits for ReleaseLists() (or work that waits for it) to
    // open: a window shows its first frame as soon as it is built, whatever the size of the list,
    // and the rows in the next.
    void HoldSentList();
    // Runs `then` once every list of the start-up's read is open: at once when none is still being
    // read, else on this thread's event loop after the last has opened (by itself, or through
    // FinishOpeningLists) and the windows' pending paints, the lists held back being read now.
    // Nothing runs once `context` is gone.
    void WhenListsOpen(QObject* context, std::function<void()> then);
    // The same for one list of that read.
    void WhenListOpen(const Dataset& list, QObject* context, std::function<void()> then);
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Folders; every folder path uses "/" and AppFolder/ReportsFolder end with "/".
    QString AppFolder;
    QString ReportsFolder;
    // Where the report template `name` is read from: the data root's "Rapoarte" when it holds
    // it, else the "Rapoarte" beside the executable (the templates the installation brings).
    QString ReportTemplatePath(const QString& name) const;
    QString DataFolder;
    QString TempFolder;
    QString EFacturaFolder;
    QString ETransportFolder;
    QString Environment; // "test" or "prod"
    QString AccessToken;
    QString LastError;

    Database db;
    Shell& shell;

    bool IsConnected() const { return db.IsOpen(); }
    // What the log writes through (storage/log.h): WriteLog(dm, ...) takes the data module.
    operator LogTarget();
    bool ConnectFailed() const { return m_connectFailed; }

    void UpgradeSchema();
    void BeginTransaction() { db.BeginTransaction(); }
    void EndTransaction() { db.EndTransaction(); }
    void RollbackTransaction() { db.RollbackTransaction(); }

    // A new, empty temporary file in TempFolder ("norv*.tmp" unless another suffix is given).
    QString MakeTempFileName(const QString& suffix = QStringLiteral(".tmp")) const;

    // The sent list's own rule, added to whatever filter it gets: invoices of other programs
    // (status above 11) stay hidden unless "descarca_facturi_alte_programe" shows them.
    void AddSentListRule(DatasetFilter& filter);
    // The sent list's filter at the start and when its tab shows: the rule alone.
    void ApplySentListDefaultFilter();

    const SecretStore& Secrets() const { return *m_secrets; }

    // Lists (datasets). Opened at construction: the invoice and declaration lists; the others by
    // their users.
    Dataset qFacturi;
    Dataset qFactPrimite;
    Dataset qAvize;
    Dataset qAvizeCorectii;
    Dataset qAvizeStergeri;
    Dataset qAvizeMod;
    Dataset qCifuri;
    Dataset qToken;
    Dataset qryEncCnf;
    Dataset qLogError;

    // The environment rule of the command line: "test" as the first or second argument.
    static QString EnvironmentFromArgs(const QStringList& args);

private:
    void CreateFolders();
    void Connect();
    // Says once, at the start, which encrypted values this installation's key cannot open.
    void TellUnreadableSecrets();
    void MoveLegacyCompany();

    std::unique_ptr<SecretStore> m_secrets;
    bool m_connectFailed = false;
    // Hands the work of WhenListsOpen and WhenListOpen whose lists are open to the event loop.
    void ListsOpened();

    bool m_listsInBackground = false;
    // Opens the sent list if it was read while held, and holds it no longer.
    void ReleaseSentList();
    bool m_sentHeld = false;          // the sent list opens at ReleaseLists()
    bool m_sentReadWhileHeld = false; // and has been read meanwhile
    std::unique_ptr<ListLoad> m_listLoad;
    struct ListsWaiter
    {
        const Dataset* list; // none: every list
        QPointer<QObject> context;
        std::function<void()> then;
    };
    std::vector<ListsWaiter> m_whenListsOpen;
};
