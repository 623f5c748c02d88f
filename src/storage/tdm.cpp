/*
 * Defines the SQL of every dataset over the app database, and the data module's start-up,
 * list-opening and folder handling. Each definition function fills in a DatasetDefinition: the
 * ordered select, refresh and key reads by old id, and insert and update with named parameters.
 * Invoice and declaration deletes only set sters=1. The constructor runs a fixed order: cipher,
 * folders, connection, schema upgrade, then the report of unreadable secrets. Start-up reads lists
 * in the background through m_listLoad. FinishOpeningLists, FinishOpeningList and OpenListIfRead
 * open them. Work queued by WhenListsOpen and WhenListOpen is handed on by ListsOpened once its
 * list, or every list, is no longer loading.
 */
#include "storage/tdm.h"

#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/afterpaints.h"
#include "common/appstate.h"
#include "common/define.h"
#include "common/shell.h"
#include "storage/listload.h"
#include "storage/log.h"
#include "storage/unreadablesecrets.h"
#include "storage/workleftovers.h"

namespace {

// These are the seven amount columns. InvoiceDefaults zeroes them, and the insert and update
// column lists append them.
const QString kAmounts = QStringLiteral("total0,vftva19,vtva19,vftva9,vtva9,vftva5,vtva5");

// Turns a column list into named placeholders: "a, b" becomes ":a,:b".
QString Params(const QString& columns)
{
    QStringList out;
    for (const QString& c : columns.split(QLatin1Char(',')))
        out << QLatin1Char(':') + c.trimmed();
    return out.join(QLatin1Char(','));
}

// Turns a column list into SET terms: "a, b" becomes "a=:a,b=:b".
QString Assignments(const QString& columns)
{
    QStringList out;
    for (const QString& c : columns.split(QLatin1Char(',')))
        out << c.trimmed() + QStringLiteral("=:") + c.trimmed();
    return out.join(QLatin1Char(','));
}

// anul is the first four characters of data_f and luna is characters six and seven. vftva adds the
// four base amounts, vtva adds the three tax amounts, and total rounds all seven to two decimals.
const QString kInvoiceComputed =
    QStringLiteral("substr(data_f,1,4) as anul,substr(data_f,6,2) as luna,total0+vftva19+vftva9+vftva5 as vftva,"
                   "vtva19+vtva9+vtva5 as vtva,round(total0+vftva19+vftva9+vftva5+vtva19+vtva9+vtva5,2) as total");

// Gives a new row its tip, zero flags and a zero in every amount column, so the computed sums
// start from numbers.
QVariantMap InvoiceDefaults(int tip)
{
    QVariantMap d{{QStringLiteral("tip"), tip},
                  {QStringLiteral("sters"), 0},
                  {QStringLiteral("status"), 0},
                  {QStringLiteral("status_checks"), 0}};
    for (const QString& a : kAmounts.split(QLatin1Char(',')))
        d.insert(a, 0);
    return d;
}

// A list's order, written once: the select's ORDER BY is made from the keys by which the list's
// parts are merged and its written rows placed (DatasetDefinition::loadOrder).
QString OrderBy(const std::vector<SortKey>& keys)
{
    QStringList terms;
    // For example, {data_f desc, numar_f desc} gives " order by data_f desc,numar_f desc".
    for (const SortKey& key : keys)
        terms << (key.descending ? key.field + QStringLiteral(" desc") : key.field);
    return QStringLiteral(" order by ") + terms.join(QLatin1Char(','));
}

// The lowest and highest id, each a seek in the table; "min(id),max(id)" in one select would read a
// whole index instead.
const QString kIdRangeSql = QStringLiteral("select (select min(id) from facturi),(select max(id) from facturi)");

// Sent invoices are the rows with tip=0 and sters=0. refreshSql finds the row by id alone,
// whatever its tip or sters. keySql finds it only while it is an undeleted sent invoice.
DatasetDefinition SentInvoices()
{
    DatasetDefinition s;
    const QString select = QStringLiteral("select *,") + kInvoiceComputed + QStringLiteral(" from facturi ");
    s.loadOrder = {{QStringLiteral("data_f"), true}, {QStringLiteral("numar_f"), true}, {QStringLiteral("cod"), true}};
    s.selectSql = select + QStringLiteral("where sters=0 and tip=0") + OrderBy(s.loadOrder);
    // A part is the list's rows whose id lies between :part_first and :part_last. rangeSql
    // supplies the table's lowest and highest id.
    s.partSql = select + QStringLiteral("where sters=0 and tip=0 and id between :part_first and :part_last");
    s.rangeSql = kIdRangeSql;
    s.refreshSql = select + QStringLiteral("where id=:OLD_id");
    s.keySql = select + QStringLiteral("where sters=0 and tip=0 and id=:OLD_id");
    const QString cols = QStringLiteral("idfisier,cif,cifcl,data_f,numar_f,status,status_checks,stare,detalii,"
                                        "incarcat,id_anaf,idincarcare,cod,partener,") +
                         kAmounts + QStringLiteral(",moneda");
    // id is bound, while tip 0, adaugat (kSqlNow) and sters 0 are fixed in the text. Params(cols)
    // yields one placeholder per column, in the same order as cols.
    s.insertSql = QStringLiteral("insert into facturi (id,tip,adaugat,sters,") + cols +
                  QStringLiteral(") values (:id,0,%1,0,").arg(QLatin1String(kSqlNow)) + Params(cols) +
                  QStringLiteral(")");
    // tip and adaugat are never updated, and a row already marked deleted is not matched.
    s.updateSql = QStringLiteral("update facturi set ") +
                  Assignments(QStringLiteral("incarcat,idincarcare,idfisier,cif,cifcl,data_f,numar_f,detalii,id_anaf,"
                                             "status,status_checks,stare,cod,partener,") +
                              kAmounts + QStringLiteral(",moneda")) +
                  QStringLiteral(" where id=:OLD_id and sters=0");
    s.deleteSql = QStringLiteral("update facturi set sters=1 where id=:OLD_id");
    s.newRowDefaults = InvoiceDefaults(0);
    return s;
}

// Received invoices are tip=1. Their insert fixes status to 0 and omits idfisier, status_checks
// and stare, which the update does set.
DatasetDefinition ReceivedInvoices()
{
    DatasetDefinition s;
    const QString select = QStringLiteral("select *,") + kInvoiceComputed + QStringLiteral(" from facturi ");
    s.loadOrder = {
        {QStringLiteral("incarcat"), true}, {QStringLiteral("idincarcare"), true}, {QStringLiteral("cod"), true}};
    s.selectSql = select + QStringLiteral("where sters=0 and tip=1") + OrderBy(s.loadOrder);
    s.partSql = select + QStringLiteral("where sters=0 and tip=1 and id between :part_first and :part_last");
    s.rangeSql = kIdRangeSql;
    s.refreshSql = select + QStringLiteral("where id=:OLD_id");
    s.keySql = select + QStringLiteral("where sters=0 and tip=1 and id=:OLD_id");
    const QString cols = QStringLiteral("idincarcare,cif,cifcl,data_f,numar_f,detalii,id_anaf,incarcat,cod,partener,") +
                         kAmounts + QStringLiteral(",moneda");
    s.insertSql = QStringLiteral("insert into facturi (id,tip,adaugat,sters,status,") + cols +
                  QStringLiteral(") values (:id,1,%1,0,0,").arg(QLatin1String(kSqlNow)) + Params(cols) +
                  QStringLiteral(")");
    s.updateSql = QStringLiteral("update facturi set ") +
                  Assignments(QStringLiteral("idfisier,cif,cifcl,data_f,numar_f,detalii,id_anaf,incarcat,status,stare,"
                                             "cod,partener,") +
                              kAmounts + QStringLiteral(",moneda")) +
                  QStringLiteral(" where id=:OLD_id and sters=0");
    s.deleteSql = QStringLiteral("update facturi set sters=1 where id=:OLD_id");
    s.newRowDefaults = InvoiceDefaults(1);
    return s;
}

// The four declaration lists differ only in tip, 0 to 3. Only tip 0 gets the confirmation columns.
// Unlike the invoices, they have no partSql or rangeSql.
DatasetDefinition Declarations(int tip)
{
    const bool notifications = tip == 0;
    // vers is 2 for a versiune starting with the v2 declaration prefix, and 1 otherwise.
    QString computed =
        QStringLiteral("(case when versiune like 'mfp:anaf:dgti:eTransport:declaratie:v2%' then 2 else 1 end) as vers");
    // For a reply "a~b~c", index_confirmare is "b". For "a~b", which has no second "~", it is ''.
    // status_confirmare_h shows 1..4 as '->', '<->', 'OK' and 'X', and anything else as ''.
    if (notifications) {
        // The text between the first and the second "~" of the confirmation reply.
        computed += QStringLiteral(
            ",(case when instr(substr(raspunsconfirmare,instr(raspunsconfirmare,'~')+1),'~')>0 and "
            "instr(raspunsconfirmare,'~')>0 then substr(raspunsconfirmare,instr(raspunsconfirmare,'~')+1,"
            "instr(substr(raspunsconfirmare,instr(raspunsconfirmare,'~')+1),'~')-1) else '' end) as index_confirmare"
            ",(case status_confirmare when 1 then '->' when 2 then '<->' when 3 then 'OK' when 4 then 'X' else '' end)"
            " as status_confirmare_h");
    }
    DatasetDefinition s;
    const QString select = QStringLiteral("select *,") + computed + QStringLiteral(" from avize ");
    s.loadOrder = {{QStringLiteral("incarcat"), true}, {QStringLiteral("idincarcare"), true}};
    // tip is an int formatted into the SQL text, not bound as a parameter.
    s.selectSql = select + QStringLiteral("where sters=0 and tip=%1").arg(tip) + OrderBy(s.loadOrder);
    s.refreshSql = select + QStringLiteral("where id=:OLD_id");
    s.keySql = select + QStringLiteral("where sters=0 and tip=%1 and id=:OLD_id").arg(tip);
    QString cols = QStringLiteral("idfisier,cif,cifcl,data_a,numar_a,status,status_checks,stare,uit,versiune");
    if (notifications)
        cols += QStringLiteral(",status_confirmare,status_confirmare_checks");
    // The chained arg() fills %1 with tip and %2 with kSqlNow.
    s.insertSql = QStringLiteral("insert into avize (id,tip,adaugat,sters,") + cols +
                  QStringLiteral(") values (:id,%1,%2,0,").arg(tip).arg(QLatin1String(kSqlNow)) + Params(cols) +
                  QStringLiteral(")");
    QString updates = QStringLiteral("incarcat,idincarcare,idfisier,cif,cifcl,data_a,numar_a,detalii,id_anaf,status,"
                                     "status_checks,stare,uit,versiune,idconfirmare,raspunsconfirmare,"
                                     "versiune_confirmare,tip_confirmare");
    if (notifications)
        updates += QStringLiteral(",status_confirmare,status_confirmare_checks");
    s.updateSql =
        QStringLiteral("update avize set ") + Assignments(updates) + QStringLiteral(" where id=:OLD_id and sters=0");
    s.deleteSql = QStringLiteral("update avize set sters=1 where id=:OLD_id");
    s.newRowDefaults = {{QStringLiteral("tip"), tip},
                        {QStringLiteral("sters"), 0},
                        {QStringLiteral("status"), 0},
                        {QStringLiteral("status_checks"), 0},
                        {QStringLiteral("status_confirmare"), 0},
                        {QStringLiteral("status_confirmare_checks"), 0}};
    return s;
}

// Companies are keyed by cif. The update may change cif itself, so it matches on :OLD_cif, and
// delete removes the row for good.
DatasetDefinition Companies()
{
    DatasetDefinition s;
    s.keyField = QStringLiteral("cif");
    s.selectSql = QStringLiteral("select * from cifuri order by cif");
    s.refreshSql = QStringLiteral("select * from cifuri where cif=:OLD_cif limit 1");
    s.insertSql =
        QStringLiteral("insert into cifuri (cif,nume,adaugat) values (:cif,:nume,%1)").arg(QLatin1String(kSqlNow));
    s.updateSql = QStringLiteral("update cifuri set cif=:cif,nume=:nume,modificat=%1 where cif=:OLD_cif")
                      .arg(QLatin1String(kSqlNow));
    s.deleteSql = QStringLiteral("delete from cifuri where cif=:OLD_cif");
    return s;
}

// pin is listed as encrypted. The constructor gives this dataset the SecretStore as its cipher.
DatasetDefinition Tokens()
{
    DatasetDefinition s;
    s.selectSql = QStringLiteral("select * from token order by id");
    s.refreshSql = QStringLiteral("select * from token where id=:OLD_id");
    s.insertSql =
        QStringLiteral("insert into token (id,nume,librarie,pin,auth) values (:id,:nume,:librarie,:pin,:auth)");
    s.updateSql = QStringLiteral("update token set nume=:nume,librarie=:librarie,pin=:pin,auth=:auth where id=:OLD_id");
    s.deleteSql = QStringLiteral("delete from token where id=:OLD_id");
    s.encryptedFields = {QStringLiteral("pin")};
    s.newRowDefaults = {{QStringLiteral("auth"), 0}};
    return s;
}

// The configuration rows are keyed by nume, with valoare encrypted through the same cipher. No
// deleteSql is set.
DatasetDefinition EncryptedConfiguration()
{
    DatasetDefinition s;
    s.keyField = QStringLiteral("nume");
    s.selectSql = QStringLiteral("select * from configurari");
    s.refreshSql = QStringLiteral("select * from configurari where nume=:nume");
    s.insertSql = QStringLiteral("insert into configurari (nume,valoare) values (:nume,:valoare)");
    s.updateSql = QStringLiteral("update configurari set valoare=:valoare where nume=:nume");
    s.encryptedFields = {QStringLiteral("valoare")};
    return s;
}

// :shown limits the page. The constructor sets it to -1, which lists every row.
DatasetDefinition ErrorJournal()
{
    DatasetDefinition s;
    s.keyField = QStringLiteral("data");
    // Newest first, the rows of one time in the reverse order of their writing, so that a longer
    // page (`:shown` rows, -1 all) begins with the shorter one; read from the index of the listed
    // rows, never the whole log.
    s.selectSql = QStringLiteral("select cast(tip as character varying(10000)) as tip,data from log "
                                 "indexed by idx_log_erori_data where acces='Eroare' and sters=0 "
                                 "order by data desc,rowid desc limit :shown");
    return s;
}

} // namespace

// ["test"] and ["x","test"] give "test". ["x","y","test"] and [] give "prod".
QString Tdm::EnvironmentFromArgs(const QStringList& args)
{
    if ((!args.isEmpty() && args.at(0) == QLatin1String("test")) ||
        (args.size() > 1 && args.at(1) == QLatin1String("test")))
        return QStringLiteral("test");
    return QStringLiteral("prod");
}

// The datasets are built over db before it is opened, and only their definitions are stored here.
Tdm::Tdm(const QStringList& args, Shell& shellRef, const QString& appFolder, ListOpening lists)
    : shell(shellRef), qFacturi(db, SentInvoices()), qFactPrimite(db, ReceivedInvoices()), qAvize(db, Declarations(0)),
      qAvizeCorectii(db, Declarations(1)), qAvizeStergeri(db, Declarations(2)), qAvizeMod(db, Declarations(3)),
      qCifuri(db, Companies()), qToken(db, Tokens()), qryEncCnf(db, EncryptedConfiguration()),
      qLogError(db, ErrorJournal())
{
    // -1 makes the error list return every row until a caller sets another limit.
    qLogError.SetParams({{QStringLiteral("shown"), -1}});
    Environment = EnvironmentFromArgs(args);
    // A relative folder becomes absolute and always ends in "/", so the paths below can be joined
    // by concatenation.
    AppFolder = QDir(appFolder).absolutePath();
    if (!AppFolder.endsWith(QLatin1Char('/')))
        AppFolder += QLatin1Char('/');
    ReportsFolder = AppFolder + QStringLiteral("Rapoarte/");
    // The cipher must exist before the two encrypted datasets receive it, and before Connect asks
    // it about the key file.
    m_secrets = std::make_unique<SecretStore>(AppFolder);
    qToken.SetCipher(m_secrets.get());
    qryEncCnf.SetCipher(m_secrets.get());
    // The folders come before Connect, so TempFolder and DataFolder are set before anything writes
    // to them.
    CreateFolders();
    Connect();
    // The background flag is true only while UpgradeSchema runs, and is reset right after.
    m_listsInBackground = lists == ListOpening::InBackground;
    UpgradeSchema();
    m_listsInBackground = false;
    // The token starts empty whatever the schema step left in it. ReadSettingsToApply fills it
    // later.
    AccessToken.clear();
    TellUnreadableSecrets();
}

// Bundles the connection, the shell and the error list for the logging functions.
Tdm::operator LogTarget()
{
    return {db, shell, qLogError};
}

// When neither file exists, the data root's path is returned.
QString Tdm::ReportTemplatePath(const QString& name) const
{
    const QString own = ReportsFolder + name;
    if (QFileInfo(own).isFile())
        return own;
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/Rapoarte/") + name;
    return QFileInfo(installed).isFile() ? installed : own;
}

// std::unique_ptr to ListLoad needs this destructor where ListLoad is complete. Resetting in the
// body ends the reads before any member, including the waiter queue, is destroyed.
Tdm::~Tdm()
{
    // The background reads use the lists and the connection's file.
    m_listLoad.reset();
}

// Does nothing when no background read was started or it has already been finished.
void Tdm::FinishOpeningLists()
{
    if (!m_listLoad)
        return;
    // Whatever the opening gives (a list that cannot be read reports it from here), the work
    // waiting for the lists goes on.
    struct Done
    {
        Tdm& dm;
        // Runs on both normal return and exception. m_listLoad is reset before ListsOpened, so
        // allOpen is true there and every waiter is handed on.
        ~Done()
        {
            dm.m_listLoad.reset();
            dm.ListsOpened();
        }
    } done{*this};
    m_listLoad->Finish();
}

void Tdm::FinishOpeningList(Dataset& list)
{
    // With no background read, the list is opened directly and no waiter is checked.
    if (!m_listLoad) {
        list.Open();
        return;
    }
    // ListsOpened runs even when FinishList throws, so the waiters for this list are not stranded.
    // The exception still propagates.
    struct Opened
    {
        Tdm& dm;
        ~Opened() { dm.ListsOpened(); }
    } opened{*this};
    m_listLoad->FinishList(list);
}

bool Tdm::OpenListIfRead(Dataset& list)
{
    if (!m_listLoad)
        return false;
    bool opened = false;
    try {
        // false means the read is not ready yet, and nothing is handed on in that case.
        opened = m_listLoad->OpenIfRead(list);
    } catch (...) {
        // A read that failed is opened the usual way, which reports why; what waits goes on.
        ListsOpened();
        throw;
    }
    if (opened)
        ListsOpened();
    return opened;
}

void Tdm::ReleaseLists()
{
    ReleaseSentList();
    if (m_listLoad)
        m_listLoad->Release();
}

// std::exchange returns the old flag and clears it. The list is opened only if it was read while
// held and has not opened since.
void Tdm::ReleaseSentList()
{
    m_sentHeld = false;
    if (std::exchange(m_sentReadWhileHeld, false) && qFacturi.Loading()) {
        // A read that failed is reported where every list's failure is, by the deferred start-up's
        // opening of the lists.
        try {
            FinishOpeningList(qFacturi);
        } catch (...) {
        }
    }
}

// A list that has already finished loading is not held.
void Tdm::HoldSentList()
{
    if (qFacturi.Loading())
        m_sentHeld = true;
}

// When nothing is pending, `then` runs synchronously on the caller's stack, without checking
// context.
void Tdm::WhenListsOpen(QObject* context, std::function<void()> then)
{
    if (!m_listLoad || !m_listLoad->Pending()) {
        then();
        return;
    }
    // nullptr marks a waiter for every list.
    m_whenListsOpen.push_back({nullptr, context, std::move(then)});
    // Work waiting for the lists does not wait for a frame as well.
    ReleaseLists();
}

// Looks only at this list's Loading(), not at whether a background read exists.
void Tdm::WhenListOpen(const Dataset& list, QObject* context, std::function<void()> then)
{
    if (!list.Loading()) {
        then();
        return;
    }
    m_whenListsOpen.push_back({&list, context, std::move(then)});
    // Work waiting for the sent list should not also wait for the first frame's release.
    if (&list == &qFacturi)
        ReleaseSentList();
}

// Ready waiters are moved out before any runs, so a `then` that queues more work does not disturb
// the loop. A waiter whose context is gone is dropped without running.
void Tdm::ListsOpened()
{
    const bool allOpen = !m_listLoad || !m_listLoad->Pending();
    std::vector<ListsWaiter> ready;
    for (auto it = m_whenListsOpen.begin(); it != m_whenListsOpen.end();) {
        // A waiter for one list is ready once that list stops loading. A waiter for every list is
        // ready only when allOpen is true.
        if (it->list ? it->list->Loading() : !allOpen) {
            ++it;
            continue;
        }
        ready.push_back(std::move(*it));
        it = m_whenListsOpen.erase(it);
    }
    for (ListsWaiter& waiter : ready)
        if (waiter.context)
            RunAfterPaints(waiter.context.data(), std::move(waiter.then));
}

// The order matters: DataFolder, then Temp, then removal of the leftovers in Temp.
void Tdm::CreateFolders()
{
    // One level at a time; a folder that cannot be made shows up where it is written to. They
    // hold every invoice and reply: their owner's only, also when an earlier version made them.
    DataFolder = AppFolder + QStringLiteral("data");
    MakeOwnerOnlyFolder(DataFolder);
    TempFolder = DataFolder + QStringLiteral("/Temp");
    MakeOwnerOnlyFolder(TempFolder);
    // What an earlier run's work left (a run killed half-way), unless another run works there.
    RemoveWorkLeftovers(TempFolder);
    EFacturaFolder = DataFolder + QStringLiteral("/eFactura");
    ETransportFolder = DataFolder + QStringLiteral("/eTransport");
    for (const QString& workflow : {EFacturaFolder, ETransportFolder}) {
        const bool existed = QFileInfo::exists(workflow);
        MakeOwnerOnlyFolder(workflow);
        // The Raspuns, Primite and Transmise subfolders are made only with a new workflow folder.
        // An existing eFactura is only passed to MakeOwnerOnlyFolder again.
        if (existed)
            continue;
        for (const char* sub : {"/Raspuns", "/Primite", "/Transmise"})
            MakeOwnerOnlyFolder(workflow + QLatin1String(sub));
    }
}

void Tdm::Connect()
{
    try {
        const QString path = AppFolder + QStringLiteral("app_db");
        // One made by an earlier version may be readable by others: it holds every invoice. It is
        // closed to them before it is opened, and so are journals left beside it, which SQLite
        // would go on writing with the modes they have (a new database is made 0600 by Open).
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            // The suffix "" is the database file itself.
            const QString file = path + QLatin1String(suffix);
            // The mask keeps only owner and user read/write bits, so mode 0644 becomes 0600.
            if (QFileInfo(file).isFile())
                QFile::setPermissions(file,
                                      QFile::permissions(file) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                  QFileDevice::ReadUser | QFileDevice::WriteUser));
        }
        db.Open(path, 15000);
    } catch (const DbError& e) {
        m_connectFailed = true;
        ShowMessageLogged(*this, QStringLiteral("Eroare interna!!!\n") + e.Message());
        AppState::ApplicationEnding = true;
        return;
    }
    // A refused key file is said at once: the values it would open read empty until it is mended.
    const QString keyProblem = m_secrets->KeyFileProblem();
    if (!keyProblem.isEmpty())
        ShowMessageLogged(*this, keyProblem);
}

// A DbError from the check is shown as a message instead of escaping the constructor.
void Tdm::TellUnreadableSecrets()
{
    if (m_connectFailed)
        return;
    try {
        const QString message = UnreadableSecretsMessage(db, *m_secrets);
        if (!message.isEmpty())
            ShowMessageLogged(*this, message);
    } catch (const DbError& e) {
        ShowMessageLogged(*this, e.Message());
    }
}

// The :: qualifier calls the free function, which this member's own name would otherwise hide.
QString Tdm::MakeTempFileName(const QString& suffix) const
{
    return ::MakeTempFileName(TempFolder, suffix);
}
