// Schema creation and migration: every start lists the tables, the columns of the migrated
// tables and the indexes, and creates or adds whatever is missing. There is no version number.
#include "storage/tdm.h"

#include <functional>
#include <set>

#include <QMetaObject>

#include "common/afterpaints.h"
#include "storage/config.h"
#include "storage/configkeys.h"
#include "storage/listload.h"

namespace {

struct TableDef
{
    const char* name;
    const char* create;
};

// Base layouts, in creation order. Columns that later versions added come from the ALTERs
// below, also on a new database, so the final column order is the same everywhere.
const TableDef kTables[] = {
    {"configurari", "CREATE TABLE configurari (nume character varying NOT NULL, valoare character varying, "
                    "CONSTRAINT pk_configurari PRIMARY KEY (nume));"},
    {"versiuni", "CREATE TABLE versiuni (vers character varying NOT NULL);"},
    {"fisiere", "CREATE TABLE fisiere (id INTEGER NOT NULL, fisier BLOB, crc character varying, "
                "cale character varying, incarcat text, sters integer default 0, PRIMARY KEY(id AUTOINCREMENT));"},
    {"facturi", "CREATE TABLE facturi (id INTEGER NOT NULL, tip integer default 0, idfisier INTEGER, cif NUMERIC, "
                "cifcl NUMERIC, data_f text, numar_f text, idincarcare text, adaugat text, incarcat text, "
                "sters integer default 0, PRIMARY KEY(id AUTOINCREMENT));"},
    {"facturi_raspuns", "CREATE TABLE facturi_raspuns (id INTEGER NOT NULL, idfactura integer NOT NULL, "
                        "idfisier INTEGER, adaugat text, PRIMARY KEY(id AUTOINCREMENT));"},
    {"avize", "CREATE TABLE avize (id INTEGER NOT NULL, idfisier INTEGER, idincarcare text, adaugat text, "
              "incarcat text, sters integer default 0, PRIMARY KEY(id AUTOINCREMENT));"},
    {"avize_modificari", "CREATE TABLE avize_modificari (id INTEGER NOT NULL, tip integer default 0, idfisier INTEGER, "
                         "idaviz integer NOT NULL, idincarcare text, adaugat text, incarcat text, "
                         "sters integer default 0, PRIMARY KEY(id AUTOINCREMENT));"},
    {"avize_raspuns", "CREATE TABLE avize_raspuns (id INTEGER NOT NULL, idaviz integer, idmodificare integer, "
                      "idfisier INTEGER, adaugat text, PRIMARY KEY(id AUTOINCREMENT));"},
    {"token", "CREATE TABLE token (id INTEGER NOT NULL, nume text NOT NULL, librarie text NOT NULL, "
              "pin text NOT NULL, PRIMARY KEY(id AUTOINCREMENT));"},
    {"pozitii_pe_act",
     "CREATE TABLE pozitii_pe_act (denumire_material TEXT, cod TEXT, explicatii_material TEXT, pret_vinzare NUMERIC, "
     "cantitate NUMERIC, nrcrt INTEGER, ziua INTEGER, luna INTEGER, anul INTEGER, denumire_um TEXT, valoare NUMERIC, "
     "valoare_tva NUMERIC, tva NUMERIC, codmatclient TEXT, pret_intrare TEXT, garantie NUMERIC, reduceres_bon NUMERIC, "
     "reducerep_bon NUMERIC, reduceretext_bon TEXT, cont TEXT, red_p NUMERIC, red_s NUMERIC, tip TEXT, "
     "pret_lista NUMERIC, tva_i NUMERIC);"},
    {"cifuri", "CREATE TABLE cifuri (cif NUMERIC, adaugat TEXT, modificat TEXT);"},
    {"log", "CREATE TABLE log (acces TEXT, tip TEXT, data TEXT);"},
};

const char* const kTokenFinal = "CREATE TABLE token (id INTEGER NOT NULL, nume text NOT NULL, librarie text, pin text, "
                                "auth integer DEFAULT 0, PRIMARY KEY(id AUTOINCREMENT));";

struct ColumnAdd
{
    const char* column;
    const char* sql;
};

const ColumnAdd kFacturiColumns[] = {
    {"detalii", "ALTER TABLE facturi ADD COLUMN detalii text;"},
    {"id_anaf", "ALTER TABLE facturi ADD COLUMN id_anaf text;"},
    {"status", "ALTER TABLE facturi ADD COLUMN status integer default 0;"},
    {"status_checks", "ALTER TABLE facturi ADD COLUMN status_checks numeric default 0;"},
    {"stare", "ALTER TABLE facturi ADD COLUMN stare text;"},
    {"cod", "ALTER TABLE facturi ADD COLUMN cod text;"},
    {"partener", "ALTER TABLE facturi ADD COLUMN partener text;"},
    {"total0", "ALTER TABLE facturi ADD COLUMN total0 numeric default 0;"
               "ALTER TABLE facturi ADD COLUMN vftva19 numeric default 0;"
               "ALTER TABLE facturi ADD COLUMN vtva19 numeric default 0;"
               "ALTER TABLE facturi ADD COLUMN vftva9 numeric default 0;"
               "ALTER TABLE facturi ADD COLUMN vtva9 numeric default 0;"
               "ALTER TABLE facturi ADD COLUMN vftva5 numeric default 0;"
               "ALTER TABLE facturi ADD COLUMN vtva5 numeric default 0;"},
    {"moneda", "ALTER TABLE facturi ADD COLUMN moneda text;"},
};

const ColumnAdd kAvizeColumns[] = {
    {"detalii", "ALTER TABLE avize ADD COLUMN detalii text;"},
    {"id_anaf", "ALTER TABLE avize ADD COLUMN id_anaf text;"},
    {"status", "ALTER TABLE avize ADD COLUMN status integer default 0;"},
    {"status_checks", "ALTER TABLE avize ADD COLUMN status_checks numeric default 0;"},
    {"stare", "ALTER TABLE avize ADD COLUMN stare text;"},
    {"cif", "ALTER TABLE avize ADD COLUMN cif numeric;"},
    {"data_a", "ALTER TABLE avize ADD COLUMN data_a text;"},
    {"numar_a", "ALTER TABLE avize ADD COLUMN numar_a text;"},
    {"cifcl", "ALTER TABLE avize ADD COLUMN cifcl text;"},
    {"uit", "ALTER TABLE avize ADD COLUMN uit text;"},
    {"versiune", "ALTER TABLE avize ADD COLUMN versiune text;"},
    {"tip", "ALTER TABLE avize ADD COLUMN tip integer DEFAULT 0;"},
    {"idconfirmare", "ALTER TABLE avize ADD COLUMN idconfirmare integer;"},
    {"versiune_confirmare", "ALTER TABLE avize ADD COLUMN versiune_confirmare text;"},
    {"raspunsconfirmare", "ALTER TABLE avize ADD COLUMN raspunsconfirmare text;"},
    {"tip_confirmare", "ALTER TABLE avize ADD COLUMN tip_confirmare integer;"},
    {"status_confirmare", "ALTER TABLE avize ADD COLUMN status_confirmare integer default 0;"},
    {"status_confirmare_checks", "ALTER TABLE avize ADD COLUMN status_confirmare_checks numeric default 0;"},
};

// Amounts that cannot be right are zeroed (they are read again from the stored XML): a credit
// note with a positive total, or a VAT base without its VAT at any rate. One pass over the table:
// a row zeroed by one condition meets none of the others afterwards, so joining them changes
// nothing.
// The rows whose amounts the fix-up zeroes (besides sters=0). A partial index holds exactly these
// rows, so the fix-up of every start reads only them, not the whole table.
#define AMOUNT_FIXUP_ROWS                                                                                              \
    "(cod='381' and (total0+vftva19+vtva19+vftva9+vtva9+vftva5+vtva5)>0) or (vftva19<>0 and vtva19=0) or "             \
    "(vftva9<>0 and vtva9=0) or (vftva5<>0 and vtva5=0)"
const char* const kAmountFixup = "update facturi set total0=0,vftva19=0,vtva19=0,vftva9=0,vtva9=0,vftva5=0,vtva5=0 "
                                 "where sters=0 and (" AMOUNT_FIXUP_ROWS ")";
const char* const kAmountFixupIndex =
    "CREATE INDEX idx_facturi_sume_de_refacut ON facturi (sters) WHERE " AMOUNT_FIXUP_ROWS ";";
#undef AMOUNT_FIXUP_ROWS
// The error journal's listed rows by time, and its tool failures by text. The journal's queries name them
// (INDEXED BY): the planner alone would read the listed rows through idx_log_acces_sters and sort them.
const char* const kLogListedIndex = "CREATE INDEX idx_log_erori_data ON log (data) WHERE acces='Eroare' AND sters=0;";
// The second holds only the errors of a tool that failed (their text names the tool, "<name>.jar, "),
// which are written once while listed: a few rows, whatever else the journal holds.
const char* const kLogErrorTextIndex =
    "CREATE INDEX idx_log_erori_tip ON log (tip) WHERE acces='Eroare' AND instr(tip,'.jar, ')>0;";

struct ColumnInfo
{
    QString name;
    bool notNull = false;
};

std::vector<ColumnInfo> TableColumns(Database& db, const QString& table)
{
    std::vector<ColumnInfo> columns;
    for (const SqlRow& row : db.Select(QStringLiteral("PRAGMA table_info('%1')").arg(table)))
        columns.push_back(
            {row.Value(QStringLiteral("name")).toString(), row.Value(QStringLiteral("notnull")).toInt() != 0});
    return columns;
}

bool HasColumn(const std::vector<ColumnInfo>& columns, const QString& name)
{
    for (const ColumnInfo& c : columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Adds the missing columns one statement each; returns the names that were added.
std::set<QString> AddMissingColumns(Database& db, const QString& table, const ColumnAdd* begin, const ColumnAdd* end)
{
    const std::vector<ColumnInfo> existing = TableColumns(db, table);
    std::set<QString> added;
    for (const ColumnAdd* c = begin; c != end; ++c) {
        if (HasColumn(existing, QLatin1String(c->column)))
            continue;
        db.Execute(QLatin1String(c->sql));
        added.insert(QLatin1String(c->column));
    }
    return added;
}

// The legacy single-company value: its digits in order, a leading "-" makes it negative.
// Raises on overflow so that the move is tried again at the next start.
qint64 DigitsOfLegacyCif(const QString& value)
{
    QString digits;
    for (QChar c : value)
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    if (digits.isEmpty())
        return 0;
    bool ok = false;
    qint64 n = digits.toLongLong(&ok);
    if (!ok)
        throw DbError(QStringLiteral("tax code out of range"));
    return value.startsWith(QLatin1Char('-')) ? -n : n;
}

} // namespace

void Tdm::UpgradeSchema()
{
    if (db.IsOpen()) {
        db.Execute(QStringLiteral("PRAGMA foreign_keys = ON;"));
        db.Execute(QStringLiteral("PRAGMA synchronous=2;"));

        std::set<QString> tables;
        for (const SqlRow& row : db.Select(QStringLiteral("select name from sqlite_master where type='table'")))
            tables.insert(row.values[0].toString());

        Transaction tx(db);
        for (const TableDef& t : kTables) {
            if (tables.count(QLatin1String(t.name)))
                continue;
            db.Execute(QLatin1String(t.create));
            if (QLatin1String(t.name) == QLatin1String("versiuni"))
                db.Execute(QStringLiteral("insert into versiuni (vers) values ('1.0');"));
        }

        AddMissingColumns(db, QStringLiteral("facturi"), std::begin(kFacturiColumns), std::end(kFacturiColumns));
        const std::set<QString> avizeNew =
            AddMissingColumns(db, QStringLiteral("avize"), std::begin(kAvizeColumns), std::end(kAvizeColumns));
        if (avizeNew.count(QStringLiteral("status_confirmare")))
            db.Execute(QStringLiteral("update avize set status_confirmare=1 where idconfirmare is not null;"));

        if (!HasColumn(TableColumns(db, QStringLiteral("cifuri")), QStringLiteral("nume")))
            db.Execute(QStringLiteral("ALTER TABLE cifuri ADD COLUMN nume text;"));

        std::vector<ColumnInfo> tokenColumns = TableColumns(db, QStringLiteral("token"));
        if (!HasColumn(tokenColumns, QStringLiteral("auth"))) {
            db.Execute(QStringLiteral("ALTER TABLE token ADD COLUMN auth integer default 0;"));
            tokenColumns = TableColumns(db, QStringLiteral("token"));
        }
        bool oldTokenLayout = false;
        for (const ColumnInfo& c : tokenColumns)
            if (c.name.compare(QStringLiteral("librarie"), Qt::CaseInsensitive) == 0 && c.notNull)
                oldTokenLayout = true;
        if (oldTokenLayout) {
            // Both layouts have the same five columns in the same order: ids and encrypted PINs are kept.
            db.Execute(QStringLiteral("alter table token rename to token_old"));
            db.Execute(QLatin1String(kTokenFinal));
            db.Execute(QStringLiteral("insert into token select * from token_old"));
            db.Execute(QStringLiteral("drop table token_old"));
        }

        if (!HasColumn(TableColumns(db, QStringLiteral("log")), QStringLiteral("sters")))
            db.Execute(QStringLiteral("ALTER TABLE log ADD COLUMN sters integer default 0;"));

        std::set<QString> indexes;
        for (const SqlRow& row : db.Select(QStringLiteral("select name from sqlite_master where type='index'")))
            indexes.insert(row.values[0].toString().toLower());
        if (!indexes.count(QStringLiteral("idx_fisiere_crc")))
            db.Execute(QStringLiteral("CREATE INDEX idx_fisiere_crc ON fisiere (crc ASC);"));
        // Storing a file and the folder scan's known-file test find rows by path and by MD5: these
        // two answer both from the index alone, never reading the rows that carry the stored bytes.
        if (!indexes.count(QStringLiteral("idx_fisiere_crc_sters_cale")))
            db.Execute(
                QStringLiteral("CREATE INDEX idx_fisiere_crc_sters_cale ON fisiere (crc ASC,sters ASC,cale ASC);"));
        if (!indexes.count(QStringLiteral("idx_fisiere_cale_sters")))
            db.Execute(QStringLiteral("CREATE INDEX idx_fisiere_cale_sters ON fisiere (cale ASC,sters ASC);"));
        if (!indexes.count(QStringLiteral("idx_log_acces_sters")))
            db.Execute(QStringLiteral("CREATE INDEX idx_log_acces_sters ON log (acces ASC,sters ASC);"));
        // The error journal's window reads its listed rows newest first a page at a time, and a
        // failing tool looks for a listed row with its text before writing another: both from these
        // alone, however long the log. Hiding the listed rows only takes them out of the first one.
        if (!indexes.count(QStringLiteral("idx_log_erori_data")))
            db.Execute(QLatin1String(kLogListedIndex));
        if (!indexes.count(QStringLiteral("idx_log_erori_tip")))
            db.Execute(QLatin1String(kLogErrorTextIndex));
        if (!indexes.count(QStringLiteral("idx_facturi_sters_tip")))
            db.Execute(QStringLiteral("CREATE INDEX idx_facturi_sters_tip ON facturi (sters ASC,tip ASC);"));
        // The message list matches every message to a row by its upload index, letter case aside.
        if (!indexes.count(QStringLiteral("idx_facturi_idincarcare")))
            db.Execute(QStringLiteral("CREATE INDEX idx_facturi_idincarcare ON facturi (idincarcare COLLATE NOCASE);"));

        // The two fix-ups below read only the rows they change, through these partial indexes.
        if (!indexes.count(QStringLiteral("idx_facturi_fara_cif")))
            db.Execute(QStringLiteral(
                "CREATE INDEX idx_facturi_fara_cif ON facturi (id) WHERE cif IS NULL AND cifcl IS NULL;"));
        if (!indexes.count(QStringLiteral("idx_facturi_sume_de_refacut")))
            db.Execute(QLatin1String(kAmountFixupIndex));
        // Every folder scan ends with the upload and status passes, which first count the invoices
        // waiting for them: these hold just those rows, so the counts never read the whole table.
        if (!indexes.count(QStringLiteral("idx_facturi_de_incarcat")))
            db.Execute(QStringLiteral("CREATE INDEX idx_facturi_de_incarcat ON facturi (sters,tip) WHERE sters=0 AND "
                                      "(length(trim(idincarcare))=0 or idincarcare is null);"));
        if (!indexes.count(QStringLiteral("idx_facturi_in_asteptare")))
            db.Execute(QStringLiteral("CREATE INDEX idx_facturi_in_asteptare ON facturi (sters,tip) WHERE sters=0 AND "
                                      "(status=2 or status=5);"));

        // Data fix-ups, every start. Rows whose amounts are zeroed get them back from their stored XML.
        db.Execute(QStringLiteral("delete from facturi where cif is null and cifcl is null;"));
        try {
            db.Execute(QLatin1String(kAmountFixup));
        } catch (const DbError&) {
        }
        tx.Commit();

        try {
            db.Execute(QStringLiteral("PRAGMA optimize;"));
        } catch (const DbError&) {
        }
        // "PRAGMA optimize" analyses a table again whenever one of its indexes has no statistics,
        // and ANALYZE writes none for an empty index: the partial indexes (the fix-ups', empty in a
        // sound database, and those of the invoices waiting, often empty) made every start read all
        // of the invoices' indexes again (and commit the result). They get the statistics of a
        // one-row index, which the next ANALYZE of the table replaces; a database never analysed
        // yet has no statistics table and is left as it is.
        try {
            db.Execute(QStringLiteral(
                "insert into sqlite_stat1 (tbl,idx,stat) select 'facturi',name,'1 1' from sqlite_master m "
                "where type='index' and name in ('idx_facturi_fara_cif','idx_facturi_sume_de_refacut',"
                "'idx_facturi_de_incarcat','idx_facturi_in_asteptare') "
                "and not exists (select 1 from sqlite_stat1 s where s.idx=m.name);"));
        } catch (const DbError&) {
        }
    }

    // Without a connection there is nothing to open; the start-up ends after the message.
    if (!db.IsOpen())
        return;

    MoveLegacyCompany();

    ApplySentListDefaultFilter();
    FinishOpeningLists();
    // A list read in the background opens on its own thread once read: the window shows its rows
    // without having waited for them. The sent list opens at once (or, held, once the window's first
    // frame is out), the others once the windows' pending paints are done (the sent list's rows are
    // drawn first). A list that failed to open is
    // opened (and its failure reported) by FinishOpeningLists.
    std::function<void(Dataset&)> whenRead;
    if (m_listsInBackground)
        whenRead = [this](Dataset& list) {
            QMetaObject::invokeMethod(
                &list,
                [this, &list]() {
                    const auto open = [this, &list]() {
                        try {
                            FinishOpeningList(list);
                        } catch (...) {
                        }
                    };
                    if (&list != &qFacturi)
                        RunAfterPaints(&list, open);
                    else if (m_sentHeld)
                        m_sentReadWhileHeld = true;
                    else
                        open();
                },
                Qt::QueuedConnection);
        };
    // The sent invoices first: the window opens on them.
    m_listLoad = std::make_unique<ListLoad>(
        std::vector<Dataset*>{&qFacturi, &qFactPrimite, &qAvize, &qAvizeCorectii, &qAvizeStergeri, &qAvizeMod}, 1,
        std::move(whenRead));
    if (!m_listsInBackground)
        FinishOpeningLists();
}

void Tdm::MoveLegacyCompany()
{
    try {
        qCifuri.Open();
        if (qCifuri.RecordCount() > 0)
            return;
        const QString legacy = ReadConfig(*this, ConfigKeys::LegacyCompany);
        if (legacy.trimmed().isEmpty())
            return;
        const qint64 cif = DigitsOfLegacyCif(legacy);
        qCifuri.Append();
        qCifuri.SetField(QStringLiteral("cif"), cif);
        qCifuri.Post();
        WriteConfig(*this, ConfigKeys::LegacyCompany, QString());
    } catch (...) {
        // Tried again at the next start.
        qCifuri.Cancel();
    }
}

void Tdm::AddSentListRule(DatasetFilter& filter)
{
    if (!ReadConfig(*this, ConfigKeys::OtherProgramsInvoices))
        filter.LessEq(QStringLiteral("status"), 11);
}

void Tdm::ApplySentListDefaultFilter()
{
    DatasetFilter filter;
    AddSentListRule(filter);
    qFacturi.ApplyFilter(filter);
}
