#include "efactura/intake.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "anaf/maincontext.h"
#include "common/busyscope.h"
#include "common/define.h"
#include "common/shell.h"
#include "common/xmlns.h"
#include "efactura/importsent.h"
#include "efactura/invoiceparser.h"
#include "efactura/upload.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/invoicetools.h"

namespace {

const QString kAnswerSuffix = QStringLiteral("_raspuns.txt");

// A stored file whose path ends with this file's name (a LIKE pattern: "%" and "_" in the name
// match as wildcards, ASCII letters without regard to case) and whose MD5 matches. The crc index
// keeps this one lookup whatever the size of the store.
bool IsKnownFile(Tdm& dm, const QString& path)
{
    const QString md5 = FileMd5Hex(dm, path);
    if (md5.isEmpty())
        return false;
    const QVariant id =
        dm.db.Scalar(QStringLiteral("select id from fisiere where crc=:crc and cale like '%' || :name"),
                     {{QStringLiteral("crc"), md5}, {QStringLiteral("name"), QFileInfo(path).fileName()}});
    return id.isValid();
}

QString ExistingFile(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

// Where the scan finds the answer of a file: the watched folder itself, then the "raspuns"
// sub-folder of the file's own folder.
QString ScanAnswerFile(const QString& watched, const QString& path)
{
    const QFileInfo info(path);
    return ExistingFile({watched + QLatin1Char('/') + info.fileName() + kAnswerSuffix,
                         info.absolutePath() + QStringLiteral("/raspuns/") + info.fileName() + kAnswerSuffix});
}

// What a file looks like from outside: its size and modification time. A refusal is remembered
// with it (and with the file's MD5 where the scan read it), so a changed file is reported again.
QString FileStamp(const QString& path)
{
    const QFileInfo info(path);
    return QString::number(info.size()) + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// The files refused while the program runs, each reported once (the alert and its "Eroare" journal
// row) while it stays as it was: the scan runs at the start, at every save of the settings and at
// every synchronisation, and an unchanged refused file would otherwise be reported at each.
struct Refusal
{
    QString stamp;       // the file when it was refused
    QString text;        // what it was refused with
    QString answerStamp; // a validator's rejection: the answer file it left ("" otherwise)
    quint64 scan = 0;    // the last scan that met it
};
struct IntakeRefusals
{
    QHash<QString, Refusal> byPath;
    quint64 scan = 0; // the scan under way
};
IntakeRefusals& Refusals(MainContext& main)
{
    return main.RunState<IntakeRefusals>();
}

// Refuses a file: reported unless the same refusal of the same file was reported already.
void RefuseFile(MainContext& main, const QString& path, const QString& stamp, const QString& text,
                const QString& answerStamp = QString())
{
    IntakeRefusals& refusals = Refusals(main);
    Refusal& known = refusals.byPath[path];
    const bool reported = known.scan != 0 && known.stamp == stamp && known.text == text;
    known = {stamp, text, answerStamp, refusals.scan};
    if (!reported)
        NotifyFileError(main, text, path);
}

// A file the validator rejected, unchanged, with the answer file it left untouched: it is not
// validated again. The validator writes its answers inside the watched tree, so each rejection
// sets the watcher off again; this keeps the watcher and the scan from feeding each other.
bool RejectedAlready(MainContext& main, const QString& path, const QString& stamp, const QString& answerFile)
{
    IntakeRefusals& refusals = Refusals(main);
    const auto known = refusals.byPath.find(path);
    if (known == refusals.byPath.end() || known->answerStamp.isEmpty() || known->stamp != stamp ||
        known->answerStamp != FileStamp(answerFile))
        return false;
    known->scan = refusals.scan;
    return true;
}

// Takes in the bytes the validator passed (or that a positive answer file vouches for).
void AcceptFile(MainContext& main, const QString& path, const QByteArray& bytes, const QString& stamp)
{
    Tdm& dm = main.Dm();
    dm.LastError.clear();
    if (ImportSentInvoiceBytes(dm, path, bytes)) {
        Refusals(main).byPath.remove(path);
        return;
    }
    RefuseFile(main, path, stamp,
               dm.LastError.trimmed().isEmpty() ? QStringLiteral("Eroare adaugare fisier") : dm.LastError);
}

// One listed file of the scan; true when it was accepted. `stamp` describes the file as listed.
// The file is read once here: the validator judges these bytes and these bytes are stored, so a
// file replaced meanwhile never goes in with the verdict on another.
bool TakeInFile(MainContext& main, const QString& watched, const QString& path, const QString& stamp)
{
    Tdm& dm = main.Dm();
    const QString answerFile = ScanAnswerFile(watched, path);
    QString answer;
    if (!answerFile.isEmpty()) {
        answer = ReadAnswerFile(answerFile);
        if (!IsPositiveAnswer(answer) && RejectedAlready(main, path, stamp, answerFile))
            return false;
    }
    QByteArray bytes;
    if (QString error; !ReadLimitedFile(path, bytes, error)) {
        RefuseFile(main, path, stamp, kXmlFileErrorText + error);
        return false;
    }
    if (answerFile.isEmpty())
        answer = ValidateInvoiceBytes(dm, path, bytes, true);
    if (IsPositiveAnswer(answer)) {
        AcceptFile(main, path, bytes, stamp);
        return true;
    }

    answer = ValidateInvoiceBytes(dm, path, bytes, true);
    if (IsPositiveAnswer(answer)) {
        AcceptFile(main, path, bytes, stamp);
        return true;
    }
    const QString left = ScanAnswerFile(watched, path);
    RefuseFile(main, path, stamp, answer, left.isEmpty() ? QString() : FileStamp(left));
    return false;
}

const QString& TooLargeText()
{
    static const QString text = kXmlFileErrorText + FileTooLargeReason();
    return text;
}

// The "*.xml" names of the folder (any letter case), every kind of entry but folders, by name.
QStringList XmlFilesOf(const QString& folder)
{
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("*.xml")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    dir.setSorting(QDir::Name);
    return dir.entryList();
}

const QString& NotRegularText()
{
    static const QString text =
        kXmlFileErrorText + QStringLiteral("Nu este un fisier obisnuit (dispozitiv, FIFO sau socket)");
    return text;
}

// The "*.xml" names of the folder (any letter case) that are regular files, links followed, by
// name. FIFOs, sockets and devices (or links to them) go to `special`, by name: the scan must
// never open them. Broken links and folders are left out. Read from the folder's entries: their
// type says "regular file" for nearly every name, so only links (and file systems that give no
// type) cost a look at the file itself.
QStringList RegularXmlFilesOf(const QString& folder, QStringList* special)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < 4 || ::strcasecmp(entry->d_name + length - 4, ".xml") != 0)
            continue;
        mode_t type = DTTOIF(entry->d_type);
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info = {};
            type = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 ? info.st_mode & S_IFMT : 0;
        }
        if (type == S_IFREG)
            names << QFile::decodeName(entry->d_name);
        else if (special && type != 0 && type != S_IFDIR)
            *special << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    if (special)
        std::sort(special->begin(), special->end());
    return names;
}

// The known-file test of one scan: a stored file with this MD5 whose path ends with the file's
// name (a LIKE pattern, as IsKnownFile). Prepared once; runs of lookups share one read
// transaction, answered from the (crc,sters,cale) index without reading the stored bytes. The
// transaction is ended before anything else touches the database (an import, a log row, the
// window's events), so no one else's writes ever land in it.
class KnownFileLookup
{
public:
    explicit KnownFileLookup(Tdm& dm)
        : m_dm(dm), m_statement(dm.db.Handle(), QStringLiteral("select id from fisiere where crc=:crc and cale like "
                                                               "'%' || :name"))
    {
    }
    ~KnownFileLookup() { Pause(); }
    KnownFileLookup(const KnownFileLookup&) = delete;
    KnownFileLookup& operator=(const KnownFileLookup&) = delete;

    bool Contains(const QString& md5, const QString& name)
    {
        if (!m_reading)
            m_reading.emplace(m_dm.db);
        m_statement.Bind({{QStringLiteral("crc"), md5}, {QStringLiteral("name"), name}});
        const bool found = m_statement.Step();
        m_statement.Reset();
        return found;
    }

    // Ends the read transaction; the next lookup begins another.
    void Pause()
    {
        if (!m_reading)
            return;
        try {
            m_reading->Commit();
        } catch (...) {
            // Nothing was written in it: a failed end only gives the read lock back later.
        }
        m_reading.reset();
    }

private:
    Tdm& m_dm;
    Statement m_statement;
    std::optional<Transaction> m_reading;
};

enum class FileCheck
{
    Known,
    Refused, // too large, reported
    Other,   // to be taken in (new, changed, or not readable here)
};

struct ListedFile
{
    FileCheck check = FileCheck::Other;
    // As the scan saw the file: size and modification time (size -1: not looked at here) and,
    // where it was read, its MD5.
    qint64 size = -1;
    qint64 modifiedMs = 0;
    QString md5;
};

// The file as a refusal remembers it.
QString StampOf(const ListedFile& file, const QString& path)
{
    if (file.size < 0)
        return FileStamp(path);
    return QString::number(file.size) + QLatin1Char('|') + QString::number(file.modifiedMs) + QLatin1Char('|') +
           file.md5;
}

// One listed file read and hashed, without the database: opened once (no blocking open of a FIFO);
// its size refuses it before anything is read, else it is hashed as it is read, never past the
// size limit by the bytes actually read (a link to a pseudo-file of /proc claims 0 bytes and may
// not end). As few calls to the system as md5sum makes, one read fewer: a read that comes short
// at the size fstat gave is the end of the file. A file that cannot be opened here is left to the
// long way (its failure logged by the MD5 reader) and offered to the intake like before.
ListedFile ReadListedFile(MainContext& main, const QString& path)
{
    ListedFile listed;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        if (QFileInfo(path).size() > kMaxXmlFileBytes) {
            RefuseFile(main, path, FileStamp(path), TooLargeText());
            listed.check = FileCheck::Refused;
        }
        return listed;
    }
    listed.size = qint64(info.st_size);
    listed.modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    qint64 total = 0;
    ssize_t read = 0;
    if (listed.size <= kMaxXmlFileBytes) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        char buffer[65536];
        while (total <= kMaxXmlFileBytes) {
            read = ::read(fd, buffer, sizeof buffer);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                break;
            hash.addData(QByteArrayView(buffer, read));
            total += read;
            if (size_t(read) < sizeof buffer && total == listed.size)
                break;
        }
        listed.md5 = QString::fromLatin1(hash.result().toHex().toUpper());
    }
    ::close(fd);
    if (listed.size > kMaxXmlFileBytes || total > kMaxXmlFileBytes) {
        listed.md5.clear();
        RefuseFile(main, path, StampOf(listed, path), TooLargeText());
        listed.check = FileCheck::Refused;
    } else if (read < 0) {
        listed.md5.clear(); // the intake's own reading reports it
    }
    return listed;
}

// The known-file test of a listed file: by its MD5 when the scan read it, else the long way.
bool IsKnown(Tdm& dm, KnownFileLookup& known, const ListedFile& listed, const QString& path)
{
    if (listed.md5.isEmpty()) {
        known.Pause();
        return IsKnownFile(dm, path);
    }
    return known.Contains(listed.md5, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

} // namespace

void ListXmlFiles(MainContext& main, QStringList& list, const QString& folder, bool includeSubfolders,
                  QStringList* special)
{
    try {
        ShowStatus(main.Dm(), QStringLiteral("Cauta fisiere noi eFactura in ") + folder);
        if (includeSubfolders) {
            const QFileInfoList subfolders =
                QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
            for (const QFileInfo& sub : subfolders) {
                // Linked folders could loop back into the tree.
                if (!sub.isSymLink())
                    ListXmlFiles(main, list, folder + QLatin1Char('/') + sub.fileName(), includeSubfolders, special);
            }
        }
        QStringList specialNames;
        for (const QString& name : RegularXmlFilesOf(folder, special ? &specialNames : nullptr))
            list << folder + QLatin1Char('/') + name;
        for (const QString& name : specialNames)
            *special << folder + QLatin1Char('/') + name;
    } catch (...) {
        // What was listed so far stays listed.
    }
}

void ScanInvoiceFolder(MainContext& main)
{
    if (main.Busy())
        return;
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    BusyScope busy(shell, 1);
    ShowStatus(dm, QStringLiteral("Verificare fisiere noi eFactura din folder"));
    shell.SetStatusTimerEnabled(false);

    IntakeRefusals& refusals = Refusals(main);
    ++refusals.scan;
    QString current; // what the scan was handling when it failed
    try {
        QString watched = ReadConfig(dm, ConfigKeys::InvoiceFolder);
        current = watched;
        while (watched.size() > 1 && watched.endsWith(QLatin1Char('/')))
            watched.chop(1);
        if (!watched.isEmpty() && QFileInfo(watched).isDir()) {
            QStringList files;
            QStringList special;
            ListXmlFiles(main, files, watched, ReadConfig(dm, ConfigKeys::SearchSubfolders), &special);
            for (const QString& path : special)
                RefuseFile(main, path, FileStamp(path), NotRegularText());
            busy.Restart(int(files.size()));
            shell.SetCaption(shell.StandardCaption());
            // Every new caption is sent to the display server at once: while known files pass by in
            // thousands a second it follows at tenths of a second, and every file that takes time
            // (one to take in) shows its own number while it is handled.
            int captioned = -1;
            QElapsedTimer sinceCaption;
            const auto showFile = [&](int i) {
                if (captioned == i)
                    return;
                shell.SetCaption(
                    QStringLiteral("Tivra eFactura adauga XML-uri din folder (%1 din %2)").arg(i).arg(files.size()));
                captioned = i;
                sinceCaption.start();
            };

            // Every file read and hashed, in list order.
            std::vector<ListedFile> listed(size_t(files.size()));
            for (int i = 0; i < files.size(); ++i) {
                current = files.at(i);
                if (i == 0 || sinceCaption.elapsed() >= 100)
                    showFile(i);
                listed[size_t(i)] = ReadListedFile(main, current);
                shell.StepIt();
                if (i % 10 == 0)
                    shell.ProcessMessages();
            }

            // The known-file test in the order of the fingerprints, which is the index's order: each
            // of its pages is read once, however large the store, instead of once for every file.
            std::vector<int> byFingerprint;
            for (int i = 0; i < files.size(); ++i) {
                if (listed[size_t(i)].check == FileCheck::Other && !listed[size_t(i)].md5.isEmpty())
                    byFingerprint.push_back(i);
            }
            std::sort(byFingerprint.begin(), byFingerprint.end(),
                      [&](int a, int b) { return listed[size_t(a)].md5 < listed[size_t(b)].md5; });
            KnownFileLookup known(dm);
            for (size_t k = 0; k < byFingerprint.size(); ++k) {
                const int i = byFingerprint[k];
                current = files.at(i);
                if (IsKnown(dm, known, listed[size_t(i)], current))
                    listed[size_t(i)].check = FileCheck::Known;
                if (k % 256 == 255) {
                    known.Pause(); // the window's events may write
                    shell.ProcessMessages();
                }
            }
            known.Pause();

            // The rest taken in, in list order; the bar counts them now. The invoices written meanwhile
            // are read back into the list afterwards: those rows alone, not the whole list.
            ChangedRows written(dm.db, QStringLiteral("facturi"));
            const auto fresh = std::count_if(listed.begin(), listed.end(),
                                             [](const ListedFile& file) { return file.check == FileCheck::Other; });
            if (fresh > 0)
                busy.Restart(int(fresh));
            bool imported = false;
            for (int i = 0; i < files.size() && fresh > 0; ++i) {
                if (listed[size_t(i)].check != FileCheck::Other)
                    continue;
                current = files.at(i);
                // A file taken in just before may have made this one known (the same bytes under the
                // same name in another folder).
                if (!IsKnown(dm, known, listed[size_t(i)], current)) {
                    known.Pause();
                    showFile(i);
                    // An accepted file's row joins the sent list as it is written, so the list
                    // shows it at once; the list is not read again per file.
                    if (TakeInFile(main, watched, current, StampOf(listed[size_t(i)], current)))
                        imported = true;
                }
                known.Pause();
                shell.StepIt();
                shell.ProcessMessages();
            }
            known.Pause();
            // Once per scan: the new rows, shown at the end as they came, take their places in
            // the list's order (and rows replaced or written on the way are read again).
            if (imported || !written.IsEmpty())
                dm.qFacturi.RefreshRecords(written.Ids());
            shell.SetCaption(shell.StandardCaption());
        }
        // A whole scan met every refused file still there: the others (gone, taken in, stored
        // meanwhile) are forgotten, and reported again should they come back refused.
        refusals.byPath.removeIf([&](const auto& entry) { return entry.value().scan != refusals.scan; });
    } catch (const std::exception& error) {
        // A failure ends this scan's listing; the next scan takes the remaining files. It is
        // reported like a refused file: the notification shows even when the log cannot be
        // written (a full disk).
        NotifyFileError(main, QStringLiteral("Eroare adaugare fisier\n") + QString::fromUtf8(error.what()), current);
    } catch (...) {
        NotifyFileError(main, QStringLiteral("Eroare adaugare fisier"), current);
    }

    ShowStatus(dm, QString());
    // The upload pass takes the busy state itself.
    busy.End();
    UploadPendingInvoices(main);
    main.Ui().SetStatusTimerEnabled(true);
}

void eFactNotifChanged(MainContext& main)
{
    ScanInvoiceFolder(main);
}

int CountTransportFiles(MainContext& main)
{
    if (main.Busy())
        return -1;
    Shell& shell = main.Ui();
    BusyScope busy(shell, 1);
    int count = 0;
    try {
        const QString folder = ReadConfig(main.Dm(), ConfigKeys::TransportFolder);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // Only counted, never opened.
            const QStringList names = XmlFilesOf(folder);
            count = int(names.size());
            busy.Restart(count);
            for (int i = 0; i < count; ++i)
                shell.StepIt();
        }
    } catch (...) {
    }
    return count;
}

void NotifyFileError(MainContext& main, const QString& message, const QString& path)
{
    const QString text = message + QStringLiteral("\nPentru fisierul ") + path;
    main.Ui().Notify(QStringLiteral("Eroare!!!"), text);
    WriteLog(main.Dm(), LogCategory::Error, text);
}

void AddInvoiceFileCommand(MainContext& main, const QString& path)
{
    AddInvoiceFileCommand(main, [&path]() { return path; });
}

void AddInvoiceFileCommand(MainContext& main, const std::function<QString()>& pickFile)
{
    if (main.Busy())
        return;
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    WriteLog(dm, LogCategory::Command, QStringLiteral("Adauga fisier"));
    BusyScope busy(shell, 1);
    const QString path = pickFile();
    if (path.isEmpty())
        return;
    WriteLog(dm, LogCategory::Command, QStringLiteral("Adauga fisier") + path);

    const QFileInfo info(path);
    const QString answerFile = ExistingFile(
        {path + kAnswerSuffix, info.absolutePath() + QStringLiteral("/raspuns/") + info.fileName() + kAnswerSuffix});
    // Read once: the bytes validated are the bytes stored.
    QByteArray bytes;
    QString readError;
    QString answer;
    if (!ReadLimitedFile(path, bytes, readError))
        answer = kXmlFileErrorText + readError;
    else
        answer = answerFile.isEmpty() ? ValidateInvoiceBytes(dm, path, bytes, false) : ReadAnswerFile(answerFile);
    if (IsPositiveAnswer(answer)) {
        try {
            ChangedRows written(dm.db, QStringLiteral("facturi"));
            if (!ImportSentInvoiceBytes(dm, path, bytes)) {
                ShowMessageLogged(dm, dm.LastError.trimmed().isEmpty() ? QStringLiteral("Eroare incarcare!")
                                                                       : dm.LastError);
            } else {
                // The new row takes its place in the list's order.
                dm.qFacturi.RefreshRecords(written.Ids());
            }
            shell.StepIt();
        } catch (const std::exception& error) {
            // Nothing was kept (file and row go in together): say so, or the file seems added.
            ShowMessageLogged(dm, QStringLiteral("Eroare incarcare!\n") + QString::fromUtf8(error.what()));
        }
    } else {
        ShowMessageLogged(dm, QStringLiteral("Eroare validare eFactura \n") + answer);
    }
}

void DeleteSentInvoiceCommand(MainContext& main)
{
    if (main.Busy())
        return;
    Tdm& dm = main.Dm();
    if (!main.Ui().AskYesNo(QStringLiteral("ATENTIE!"), QStringLiteral("Doriti sa stergeti factura selectata?"), false))
        return;
    try {
        if (!dm.qFacturi.Eof())
            dm.qFacturi.Delete();
    } catch (const std::exception& error) {
        ShowMessageLogged(dm, QString::fromUtf8(error.what()));
    }
}
