#include "documents/listexports.h"

#include <climits>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include "anaf/batchpass.h"
#include "anaf/maincontext.h"
#include "common/childprocess.h"
#include "common/define.h"
#include "common/durablefile.h"
#include "common/shell.h"
#include "documents/ods.h"
#include "efactura/archive.h"
#include "efactura/invoiceparser.h"
#include "storage/companyfolders.h"
#include "storage/filestore.h"
#include "storage/log.h"
#include "storage/tdm.h"
#include "tools/invoicetools.h"

namespace {

const QString kAttention = QStringLiteral("ATENTIE!");
constexpr int kMaxCopyName = 150;
constexpr int kCommitEvery = 300;
constexpr int kFailuresListed = 10;

// The spreadsheet writer's rows on the main window's busy bar.
class BusyBarRows : public RowProgress
{
public:
    explicit BusyBarRows(Shell& shell) : m_shell(shell) {}
    void Start(qint64 rowCount) override { m_shell.BeginBusy(int(std::min<qint64>(rowCount, INT_MAX))); }
    void Step() override { m_shell.StepIt(); }

private:
    Shell& m_shell;
};

// One transaction over a row loop, committed every few hundred rows and at the end; an error
// rolls back only the rows since the last commit.
class ChunkedTransaction
{
public:
    explicit ChunkedTransaction(Tdm& dm) : m_dm(dm) { m_dm.BeginTransaction(); }
    ~ChunkedTransaction()
    {
        if (m_open) {
            try {
                m_dm.RollbackTransaction();
            } catch (...) {
            }
        }
    }
    ChunkedTransaction(const ChunkedTransaction&) = delete;
    ChunkedTransaction& operator=(const ChunkedTransaction&) = delete;

    void CommitAndContinue()
    {
        m_dm.EndTransaction();
        m_dm.BeginTransaction();
    }
    void Commit()
    {
        m_open = false;
        m_dm.EndTransaction();
    }

private:
    Tdm& m_dm;
    bool m_open = true;
};

// What differs between the two lists.
struct ListParams
{
    Dataset& list;
    QString companyColumn; // the user's own company
    QString partnerColumn; // the other party's tax code
    QString storageFolder; // where the kept archives are
    QString xmlNameQuestion;
    QString zipNameQuestion;
};

ListParams ParamsOf(Tdm& dm, InvoiceListKind kind)
{
    if (kind == InvoiceListKind::Sent)
        return {dm.qFacturi,
                QStringLiteral("cif"),
                QStringLiteral("cifcl"),
                QStringLiteral("Transmise"),
                QStringLiteral("Includ clientul in numele fisierului?"),
                QStringLiteral("Includ furnizorul in numele clientului?")};
    return {dm.qFactPrimite,
            QStringLiteral("cifcl"),
            QStringLiteral("cif"),
            QStringLiteral("Primite"),
            QStringLiteral("Includ furnizorul in numele fisierului?"),
            QStringLiteral("Includ furnizorul in numele fisierului?")};
}

// The text of a row's value as the list renders it (a tax code stored as 12345678.0 reads 12345678).
QString TextOf(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        return QString::number(d, 'g', 15);
    }
    return value.toString();
}

bool IsBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// Finds the list position of each row of a walk by its id. The walk takes the rows in the
// list's order, so the next one is where the last one ended (or, when a repair took that one out
// of the filtered list, in its place); only otherwise is the list searched.
class RowFinder
{
public:
    explicit RowFinder(Dataset& list) : m_list(list) {}

    static QVariantList KeysOf(const Dataset& list)
    {
        QVariantList keys;
        keys.reserve(list.RecordCount());
        for (int row = 0; row < list.RecordCount(); ++row)
            keys << list.Value(row, QStringLiteral("id"));
        return keys;
    }

    // The position of the row with `key`; -1 when it is no longer in the list.
    int Find(const QVariant& key)
    {
        if (m_next < m_list.RecordCount() && m_list.Value(m_next, QStringLiteral("id")) == key)
            return m_next;
        for (int row = 0; row < m_list.RecordCount(); ++row)
            if (m_list.Value(row, QStringLiteral("id")) == key)
                return row;
        return -1;
    }
    // The row at `row` was handled; `removed` when it left the list meanwhile.
    void Done(int row, bool removed) { m_next = removed ? row : row + 1; }

private:
    Dataset& m_list;
    int m_next = 0;
};

// Copies that failed, reported once at the end and each written to the log.
class CopyFailures
{
public:
    explicit CopyFailures(Tdm& dm) : m_dm(dm) {}
    void Add(const QString& line)
    {
        WriteLog(m_dm, LogCategory::ErrorUnlisted, line);
        if (m_lines.size() < kFailuresListed)
            m_lines << line;
        ++m_count;
    }
    void Show(Shell& shell) const
    {
        if (m_count == 0)
            return;
        QString text =
            QStringLiteral("Nu s-au putut copia %1 fisiere:\n").arg(m_count) + m_lines.join(QLatin1Char('\n'));
        if (m_count > m_lines.size())
            text += QStringLiteral("\n...");
        shell.ShowMessage(text);
    }

private:
    Tdm& m_dm;
    QStringList m_lines;
    int m_count = 0;
};

// Copies `source` to `destination` through a temporary file in the destination's folder, so
// that a failed copy never leaves half a file under the final name; `prepare` may change the
// copy before it takes its name. Returns "" or the reason of the failure.
QString CopyReplacing(const QString& source, const QString& destination,
                      const std::function<void(const QString&)>& prepare = {})
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QTemporaryFile out(QFileInfo(destination).absolutePath() + QStringLiteral("/.copie-XXXXXX"));
    if (!out.open())
        return out.errorString();
    QString reason;
    if (!CopyRestOfFile(in, out, &reason))
        return reason;
    if (!CloseFile(out, &reason))
        return reason;
    if (prepare)
        prepare(out.fileName());
    QFile::setPermissions(out.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther);
    // On the disk before it takes the name, so that a power loss leaves the older copy or this one.
    if (!RenameSynced(out.fileName(), destination, &reason))
        return reason;
    out.setAutoRemove(false);
    return QString();
}

void MakeFolder(const QString& path)
{
    if (!QFileInfo::exists(path))
        QDir().mkdir(path);
}

// The company folder of the folder tree: tax code and, for a company of the list of companies,
// "_" and its sanitised name (25 characters at most).
class CompanyNames
{
public:
    explicit CompanyNames(Tdm& dm) : m_dm(dm) {}
    QString FolderName(const QString& taxCode)
    {
        auto it = m_names.find(taxCode);
        if (it == m_names.end()) {
            QString name = SafePathPart(taxCode);
            bool ok = false;
            const double number = taxCode.trimmed().toDouble(&ok);
            if (ok) {
                const QVariant nume = m_dm.db.Scalar(QStringLiteral("select nume from cifuri where cif=:cif limit 1"),
                                                     {{QStringLiteral("cif"), number}});
                if (nume.isValid() && !nume.isNull())
                    name += QLatin1Char('_') + SanitizeFileName(nume.toString()).left(25);
            }
            it = m_names.insert(taxCode, name);
        }
        return *it;
    }

private:
    Tdm& m_dm;
    QHash<QString, QString> m_names;
};

// The values of one list row that the copies use.
struct CopyRow
{
    QVariant id;
    qint64 idfisier = 0;
    QString companyCode, partnerCode;
    QString data_f, numar_f, partener, idincarcare, id_anaf, anul, luna;
    bool needsRepair = false;
};

CopyRow ReadRow(Dataset& list, int row, const ListParams& params)
{
    const auto value = [&](const char* name) { return list.Value(row, QLatin1String(name)); };
    CopyRow r;
    r.id = value("id");
    const QVariant file = value("idfisier");
    r.idfisier = file.typeId() == QMetaType::QString ? file.toString().trimmed().toLongLong() : file.toLongLong();
    r.companyCode = TextOf(list.Value(row, params.companyColumn));
    r.partnerCode = TextOf(list.Value(row, params.partnerColumn));
    r.data_f = TextOf(value("data_f"));
    r.numar_f = TextOf(value("numar_f"));
    r.partener = TextOf(value("partener"));
    r.idincarcare = TextOf(value("idincarcare"));
    r.id_anaf = TextOf(value("id_anaf"));
    r.anul = TextOf(value("anul"));
    r.luna = TextOf(value("luna"));
    bool missing = false;
    for (const char* name : {"data_f", "numar_f", "cod", "partener", "moneda"})
        missing = missing || value(name).isNull();
    double nets = 0;
    for (const char* name : {"total0", "vftva19", "vftva9", "vftva5"}) {
        const QVariant v = value(name);
        nets += v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble() : v.toDouble();
    }
    r.needsRepair = missing || nets == 0;
    return r;
}

// Reads the row's summary again from its stored XML and writes it into the row. Returns true
// when the row left the list (its new values no longer pass the list's filter).
bool RepairSummary(Tdm& dm, Dataset& list, int row, const ListParams& params, InvoiceListKind kind,
                   const QString& xmlPath, CopyRow& r)
{
    const _ret_fact summary = ParseInvoiceXml(dm, xmlPath);
    if (!summary.ok)
        return false;
    list.SetRecNo(row);
    const int before = list.RecordCount();
    list.Edit();
    if (IsBlank(r.partnerCode)) {
        r.partnerCode = QString::number(kind == InvoiceListKind::Sent ? summary.cifcl : summary.cif);
        list.SetField(params.partnerColumn, r.partnerCode);
    }
    QString partner = summary.nume_furnizor;
    if (kind == InvoiceListKind::Sent && summary.cod != QLatin1String("389"))
        partner = summary.nume_client;
    list.SetField(QStringLiteral("data_f"), summary.data_f);
    list.SetField(QStringLiteral("numar_f"), summary.numar_f);
    list.SetField(QStringLiteral("cod"), summary.cod);
    list.SetField(QStringLiteral("partener"), partner);
    list.SetField(QStringLiteral("moneda"), summary.moneda);
    list.SetField(QStringLiteral("total0"), summary.total0);
    list.SetField(QStringLiteral("vftva19"), summary.vftva19);
    list.SetField(QStringLiteral("vtva19"), summary.vtva19);
    list.SetField(QStringLiteral("vftva9"), summary.vftva9);
    list.SetField(QStringLiteral("vtva9"), summary.vtva9);
    list.SetField(QStringLiteral("vftva5"), summary.vftva5);
    list.SetField(QStringLiteral("vtva5"), summary.vtva5);
    list.Post();
    r.data_f = summary.data_f;
    r.numar_f = summary.numar_f;
    r.partener = partner;
    r.anul = summary.data_f.left(4);
    r.luna = summary.data_f.mid(5, 2);
    return list.RecordCount() < before;
}

// The folder of a row in the folder tree: company, year, month; created level by level.
QString TreeFolder(const QString& chosen, CompanyNames& names, const CopyRow& r)
{
    QString folder = chosen;
    if (!IsBlank(r.companyCode)) {
        folder += QLatin1Char('/') + names.FolderName(r.companyCode.trimmed());
        MakeFolder(folder);
    }
    for (const QString& part : {r.anul, r.luna}) {
        if (IsBlank(part))
            continue;
        folder += QLatin1Char('/') + SafePathPart(part.trimmed());
        MakeFolder(folder);
    }
    return folder;
}

QString IndexName(const CopyRow& r)
{
    // A sent invoice never uploaded has no index: its row id keeps its copy apart from the others.
    if (IsBlank(r.idincarcare))
        return QStringLiteral("fara_index_") + SafePathPart(TextOf(r.id));
    return SafePathPart(r.idincarcare.trimmed());
}

QString InvoiceLabel(const CopyRow& r)
{
    return QStringLiteral("Factura ") + (r.numar_f.isEmpty() ? TextOf(r.id) : r.numar_f);
}

void CreatePdfs(MainContext& main, const QStringList& folders)
{
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    if (!shell.AskYesNoPlain(kAttention, QStringLiteral("Creeaza fisiere PDF?"), false))
        return;
    for (const QString& folder : folders) {
        const QString result = ConvertFolderToPdf(dm, folder);
        if (!IsBlank(result))
            shell.ShowMessage(result);
    }
    if (folders.isEmpty() || !QFileInfo::exists(MergePdfProgram(dm)))
        return;
    if (!shell.AskYesNoPlain(kAttention, QStringLiteral("Creeaza fisier PDF cumulat pentru fiecare folder?"), false))
        return;
    QStringList errors;
    for (const QString& folder : folders) {
        ShowStatus(dm, QStringLiteral("Unesc fisierele PDF in ") + folder);
        const QString error = RunMergePdf(dm, folder);
        ShowStatus(dm, QString());
        if (!error.isEmpty()) {
            WriteLog(dm, LogCategory::ErrorUnlisted, error);
            errors << error;
        }
    }
    if (!errors.isEmpty())
        shell.ShowMessage(errors.join(QLatin1Char('\n')));
}

// The closing steps of a failed command: the error is logged and shown.
void ReportFailure(Tdm& dm, Shell& shell, const std::exception& e)
{
    const QString message = QString::fromUtf8(e.what());
    WriteLog(dm, LogCategory::Error, message);
    shell.ShowMessage(message);
}

// The folder a copy command writes into, chosen by the user and made; empty when none was chosen.
QString AskCopyFolder(Shell& shell, const QString& name, const QString& caption)
{
    const QString chosen = shell.AskFolder(name, caption);
    if (chosen.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(chosen);
    MakeFolder(root);
    return root;
}

// Walks the rows of `list` by key, each found again when the walk reaches it (a repair may take
// rows out of the list), and commits every kCommitEvery rows. `copy` handles a row still in the
// list and says whether the row left it. False, the failure reported and the list on its first
// row, when the walk stopped on an error.
bool WalkCopyRows(BatchPass& pass, Tdm& dm, Shell& shell, Dataset& list, const std::function<bool(int row)>& copy)
{
    try {
        const QVariantList keys = RowFinder::KeysOf(list);
        pass.Restart(int(keys.size()));
        RowFinder finder(list);
        ChunkedTransaction transaction(dm);
        int walked = 0;
        pass.WalkKeys(
            keys,
            [&](const QVariant& key) {
                const int row = finder.Find(key);
                if (row >= 0)
                    finder.Done(row, copy(row));
                if (++walked % kCommitEvery == 0)
                    transaction.CommitAndContinue();
            },
            BatchCadence{});
        transaction.Commit();
    } catch (const std::exception& e) {
        list.First();
        ReportFailure(dm, shell, e);
        return false;
    }
    return true;
}

} // namespace

QStringList OdsExportFields()
{
    return {
        QStringLiteral("data_f"),   QStringLiteral("numar_f"), QStringLiteral("cif"),         QStringLiteral("cifcl"),
        QStringLiteral("incarcat"), QStringLiteral("adaugat"), QStringLiteral("idincarcare"), QStringLiteral("id_anaf"),
        QStringLiteral("partener"), QStringLiteral("total"),   QStringLiteral("vftva"),       QStringLiteral("vtva"),
        QStringLiteral("total0"),   QStringLiteral("vftva19"), QStringLiteral("vtva19"),      QStringLiteral("vftva9"),
        QStringLiteral("vtva9"),    QStringLiteral("vftva5"),  QStringLiteral("vtva5")};
}

OdsNumberFormats OdsExportFormats()
{
    // Dates, the invoice number and the partner are texts; the two tax codes are numbers shown
    // whole; the upload and download indexes are the authority's identifiers, texts whatever they
    // hold; the ten totals are amounts.
    using F = OdsNumberFormat;
    OdsNumberFormats formats = {F::General, F::General, F::Whole, F::Whole,  F::General,
                                F::General, F::Text,    F::Text,  F::General};
    formats.resize(size_t(OdsExportFields().size()), F::Amount);
    return formats;
}

QStringList OdsExportTitles(InvoiceListKind kind)
{
    const bool sent = kind == InvoiceListKind::Sent;
    return {QStringLiteral("Data factura"),
            QStringLiteral("Numar factura"),
            QStringLiteral("C.I.F. furnizor"),
            QStringLiteral("C.I.F. client"),
            QStringLiteral("Data transmisie"),
            sent ? QStringLiteral("Data adaugare") : QStringLiteral("Data descarcare"),
            QStringLiteral("Numar incarcare"),
            QStringLiteral("Numar descarcare"),
            sent ? QStringLiteral("Partener") : QStringLiteral("Furnizor"),
            QStringLiteral("Total document inclusiv TVA"),
            QStringLiteral("Total document exclusiv TVA"),
            QStringLiteral("Total TVA document"),
            QStringLiteral("Total baza 0"),
            QStringLiteral("Total baza 19%"),
            QStringLiteral("Total TVA 19%"),
            QStringLiteral("Total baza 9%"),
            QStringLiteral("Total TVA 9%"),
            QStringLiteral("Total baza 5%"),
            QStringLiteral("Total TVA 5%")};
}

QString SafePathPart(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return out;
}

QString CopyDestination(const QString& folder, const QString& date, const QString& number, const QString& partner,
                        const QString& index, const QString& extension, bool withPartner)
{
    const QString plain = folder + QLatin1Char('/') + index + extension;
    if (!withPartner || IsBlank(partner))
        return plain;
    const QString head = folder + QLatin1Char('/') + SafePathPart(date) + QLatin1Char('_');
    QString middle = SanitizeFileName(number) + SanitizeFileName(partner);
    const QString tail = QLatin1Char('_') + index;
    const qsizetype excess = head.size() + middle.size() + tail.size() - kMaxCopyName;
    if (excess > 0) {
        if (excess >= middle.size())
            return plain;
        middle.chop(excess);
    }
    return head + middle + tail + extension;
}

QString MergePdfProgram(Tdm& dm)
{
    const QString beside = QDir(dm.AppFolder).filePath(QStringLiteral("MergePDF"));
    if (QFileInfo::exists(beside))
        return beside;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("MergePDF"));
}

QString RunMergePdf(Tdm& dm, const QString& folder)
{
    const QString failed = QStringLiteral("Eroare la unirea fisierelor PDF din ") + folder;
    const QString merged = QDir(folder).filePath(QStringLiteral("FACTURI.pdf"));
    // The merge program replaces an earlier FACTURI.pdf only with a whole one: on a failure the
    // earlier one stays, and the message says why. What it was writing when it was stopped goes.
    const auto fail = [&](const QString& reason) {
        const QString partial = merged + QStringLiteral(".part");
        if (QFileInfo(partial).isFile())
            QFile::remove(partial);
        return failed + reason;
    };
    ChildCommand command;
    command.program = MergePdfProgram(dm);
    command.arguments = {folder, merged};
    command.workingFolder = dm.AppFolder;
    // Waited for without pumping, as the conversion is; a merge that hangs stops at the tools' limit.
    command.timeLimitMs = ToolTimeLimitMs();
    command.captureOutput = true;
    const ChildResult result = ChildProcess::RunBlocking(command);
    if (!result.started)
        return fail(QStringLiteral(": ") + result.errorText);
    if (result.killed)
        return fail(QStringLiteral(": timpul de lucru a fost depasit"));
    if (result.CleanExit())
        return QString();
    const QString reason = QString::fromUtf8(result.output).trimmed();
    return fail(reason.isEmpty() ? QString() : QStringLiteral(":\n") + reason);
}

void ExportInvoiceListToOds(MainContext& main, InvoiceListKind kind)
{
    BatchPass pass(main, 1);
    if (!pass.Started())
        return;
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    SaveFileRequest request;
    request.name = QStringLiteral("sdODS");
    request.filter = QStringLiteral("Open document spreadsheet (*.ods)");
    request.defaultSuffix = QStringLiteral("ods");
    request.confirmOverwrite = true;
    const QString file = shell.AskSaveFileName(request);
    if (file.isEmpty())
        return;
    Dataset& list = ParamsOf(dm, kind).list;
    ShowStatus(dm, QStringLiteral("Export date in fisier ODS"));
    BusyBarRows progress(shell);
    try {
        ExportDatasetToOds(dm, file, &list, OdsExportFields(), OdsExportTitles(kind), &progress, OdsExportFormats());
    } catch (const std::exception& e) {
        ReportFailure(dm, shell, e);
    }
    list.First();
}

void ExportInvoiceXmlCopies(MainContext& main, InvoiceListKind kind)
{
    BatchPass pass(main, 1);
    if (!pass.Started())
        return;
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    const QString root = AskCopyFolder(shell, QStringLiteral("sdXml"),
                                       QStringLiteral("Selectati un folder in care se vor copia fisierele xml"));
    if (root.isEmpty())
        return;
    const ListParams params = ParamsOf(dm, kind);
    Dataset& list = params.list;
    list.First();
    const bool tree = shell.AskYesNoPlain(kAttention, QStringLiteral("Export pe structura de directoare?"), false);
    const bool notes =
        shell.AskYesNoPlain(kAttention, QStringLiteral("Includ index de descarcare si incarcare?"), false);
    const bool withPartner = shell.AskYesNoPlain(kAttention, params.xmlNameQuestion, false);

    QStringList folders;
    CopyFailures failures(dm);
    CompanyNames names(dm);
    const bool walkedAll = WalkCopyRows(pass, dm, shell, list, [&](int row) {
        bool removed = false;
        CopyRow r = ReadRow(list, row, params);
        const QString stored = r.idfisier > 0 ? StoredFilePath(dm, r.idfisier) : QString();
        if (!stored.isEmpty() && QFileInfo(stored).isFile()) {
            if (r.needsRepair)
                removed = RepairSummary(dm, list, row, params, kind, stored, r);
            const QString folder = tree ? TreeFolder(root, names, r) : root;
            const QString destination = CopyDestination(folder, r.data_f, r.numar_f, r.partener, IndexName(r),
                                                        QStringLiteral(".xml"), withPartner);
            const QString error = CopyReplacing(stored, destination, [&](const QString& copy) {
                if (notes && !AddIndexNote(copy, r.idincarcare, r.id_anaf))
                    WriteLog(dm, LogCategory::ErrorUnlisted,
                             QStringLiteral("Nota cu indexurile nu a putut fi adaugata in ") + destination);
            });
            if (!error.isEmpty())
                failures.Add(destination + QStringLiteral(": ") + error);
            if (!folders.contains(folder))
                folders << folder;
            // A stored file written out for this copy is not needed any more.
            const QFileInfo storedInfo(stored);
            if (storedInfo.absolutePath() == QDir(dm.TempFolder).absolutePath() &&
                storedInfo.fileName().startsWith(QLatin1String("norv")))
                QFile::remove(stored);
        } else if (r.idfisier > 0) {
            failures.Add(InvoiceLabel(r) + QStringLiteral(": fisierul XML salvat lipseste"));
        }
        return removed;
    });
    if (!walkedAll)
        return;
    failures.Show(shell);
    CreatePdfs(main, folders);
    list.First();
}

void ExportInvoiceZipCopies(MainContext& main, InvoiceListKind kind)
{
    BatchPass pass(main, 1);
    if (!pass.Started())
        return;
    Tdm& dm = main.Dm();
    Shell& shell = main.Ui();
    const QString root = AskCopyFolder(shell, QStringLiteral("sdZIP"),
                                       QStringLiteral("Selectati un folder in care se vor copia arhivele ZIP"));
    if (root.isEmpty())
        return;
    const ListParams params = ParamsOf(dm, kind);
    Dataset& list = params.list;
    list.First();
    const bool withPartner = shell.AskYesNoPlain(kAttention, params.zipNameQuestion, false);

    CopyFailures failures(dm);
    const bool walkedAll = WalkCopyRows(pass, dm, shell, list, [&](int row) {
        const CopyRow r = ReadRow(list, row, params);
        const QString id = SafePathPart(r.id_anaf.trimmed());
        if (!id.isEmpty()) {
            // In whichever folder the company kept it (a renamed company keeps its earlier one).
            const bool sent = kind == InvoiceListKind::Sent;
            QString source = FindKeptArchive(dm, sent, r.companyCode, id + QStringLiteral(".zip"));
            if (source.isEmpty())
                source = FindKeptArchive(dm, sent, r.companyCode,
                                         QStringLiteral("descarcare_") + id + QStringLiteral(".zip"));
            if (!source.isEmpty()) {
                const QString destination =
                    CopyDestination(root, r.data_f, r.numar_f, r.partener, id, QStringLiteral(".zip"), withPartner);
                const QString error = CopyReplacing(source, destination);
                if (!error.isEmpty())
                    failures.Add(destination + QStringLiteral(": ") + error);
            }
        }
        return false;
    });
    if (!walkedAll)
        return;
    failures.Show(shell);
    list.First();
}
