/*
 * Wraps the SQLite C API. Statement owns one prepared statement and binds named parameters from a
 * QVariantMap. Database owns the read-write connection and runs statements, queries and nested
 * savepoint transactions on it. ReadConnection opens a second, read-only handle to the same file,
 * and ChangedRows collects the rowids that the update hook reports for one table. Every failing
 * call becomes a DbError carrying SQLite's message. Database keeps a savepoint depth and a
 * generation counter: Guarded and ForgetLostTransaction reset the depth when SQLite ends the
 * transaction on its own, and Transaction compares generations so it never rolls back work begun
 * after that.
 */
#include "database.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>

#include "common/clock.h"

int SqlRow::IndexOf(const QString& name) const
{
    if (!columns)
        return -1;
    // The search is linear and the first match wins, so when a join yields two columns of the same
    // name the leftmost is returned.
    for (int i = 0; i < columns->size(); ++i)
        if (columns->at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant SqlRow::Value(const QString& name) const
{
    const int i = IndexOf(name);
    // An unknown name gives an invalid QVariant rather than throwing.
    return i < 0 ? QVariant() : values[size_t(i)];
}

namespace {
QString LastMessage(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Before SQLite's first use: no global count of allocated memory, whose lock the threads that
// read lists side by side would otherwise take at every allocation.
void ConfigureSqliteOnce()
{
    // A function-local static is initialised once, even when threads race, so sqlite3_config runs
    // before any connection is opened.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

void AppNow(sqlite3_context* ctx, int, sqlite3_value**)
{
    const QByteArray text = Clock::NowText().toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because `text` is freed on return.
    sqlite3_result_text(ctx, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}
} // namespace

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db)
{
    if (!db)
        throw DbError(QStringLiteral("Database is not connected"));
    const QByteArray utf8 = sql.toUtf8();
    // Only the first statement of `sql` is prepared, since the tail is not asked for. A blank text
    // leaves m_stmt null, and Bind and Step then do nothing.
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr) != SQLITE_OK)
        throw DbError(LastMessage(db));
}

Statement::Statement(sqlite3* db, sqlite3_stmt* prepared) : m_db(db), m_stmt(prepared) {}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::Bind(const SqlParams& params)
{
    if (!m_stmt)
        return;
    // Parameters are walked by index. Each name comes back with its ":" prefix, which raw + 1
    // strips before the lookup. Map entries that the SQL never names are ignored, but a named
    // parameter missing from the map throws.
    const int count = sqlite3_bind_parameter_count(m_stmt);
    for (int i = 1; i <= count; ++i) {
        const char* raw = sqlite3_bind_parameter_name(m_stmt, i);
        if (!raw)
            throw DbError(QStringLiteral("Positional parameters are not used"));
        const QString name = QString::fromUtf8(raw + 1);
        const auto it = params.constFind(name);
        if (it == params.constEnd())
            throw DbError(QStringLiteral("No value for parameter :%1").arg(name));
        const QVariant& v = it.value();
        int rc = SQLITE_OK;
        // A null or invalid QVariant binds SQL NULL, as QVariant() does for OLD_<key> in an
        // insert.
        if (v.isNull() || !v.isValid()) {
            rc = sqlite3_bind_null(m_stmt, i);
        } else {
            // Bool is bound as integer 0 or 1. QString, dates and every other type go through
            // toString as UTF-8 text.
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::ULong:
                rc = sqlite3_bind_int64(m_stmt, i, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(m_stmt, i, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                rc = sqlite3_bind_blob64(m_stmt, i, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text64(m_stmt, i, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
            }
        }
        if (rc != SQLITE_OK)
            throw DbError(LastMessage(m_db));
    }
}

void Statement::Reset()
{
    // The statement is kept for another run, and clearing the bindings sets every parameter back
    // to NULL so no value carries into the next Bind.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

bool Statement::Step()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const QString message = LastMessage(m_db);
    // The reset before throwing leaves the statement ready for another run.
    sqlite3_reset(m_stmt);
    throw DbError(message);
}

int Statement::ColumnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString Statement::ColumnName(int i) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, i));
}

QVariant Statement::Column(int i) const
{
    // The value's kind follows each cell's storage class, not the declared column type: text
    // stored in an INTEGER column comes back as a QString.
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, i));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, i)));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, i));
        return QVariant(QByteArray(p, sqlite3_column_bytes(m_stmt, i)));
    }
    default:
        return QVariant();
    }
}

Database::Database() = default;

Database::~Database()
{
    Close();
}

void Database::Open(const QString& path, int busyTimeoutMs)
{
    Close();
    ConfigureSqliteOnce();
    // A database holds every stored invoice and the log: a new one is made readable by its owner
    // only (SQLite gives its journals the same mode). An empty file is an empty database.
    const int created = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL fails on an existing file, so only a newly made file gets mode 0600 and an existing
    // file keeps its permissions. The descriptor is closed at once because SQLite opens the file
    // itself.
    if (created >= 0)
        ::close(created);
    sqlite3* db = nullptr;
    const QByteArray p = path.toUtf8();
    int rc = sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still return a handle holding the reason, and that handle must be
        // closed; a null handle means allocation failed.
        const QString message = db ? LastMessage(db) : QStringLiteral("out of memory");
        sqlite3_close(db);
        throw DbError(message);
    }
    QString failure;
    if (sqlite3_db_readonly(db, "main") == 1)
        failure = QStringLiteral("attempt to write a readonly database");
    // Reading the schema proves the file is a database before anything is written to it.
    if (failure.isEmpty() &&
        sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        failure = LastMessage(db);
    if (failure.isEmpty()) {
        // These settings are applied only after both checks pass, so a refused file never gets a
        // hook pointing at this object.
        sqlite3_busy_timeout(db, busyTimeoutMs);
        sqlite3_create_function(db, "app_now", 0, SQLITE_UTF8, nullptr, &AppNow, nullptr, nullptr);
        // RowWritten hears of every insert, update and delete on this connection, with `this` as
        // its context; this is how ChangedRows learns rowids.
        sqlite3_update_hook(db, &Database::RowWritten, this);
        // With secure_delete on, SQLite overwrites deleted content with zeros.
        sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    }
    if (!failure.isEmpty()) {
        sqlite3_close(db);
        throw DbError(failure);
    }
    // The members are set only after everything succeeds. After a throw, IsOpen stays false
    // because Close ran first.
    m_db = db;
    m_path = path;
    m_busyTimeoutMs = busyTimeoutMs;
    m_depth = 0;
}

ReadConnection::ReadConnection(const Database& db)
{
    if (!db.IsOpen())
        throw DbError(QStringLiteral("Database is not connected"));
    const QByteArray p = db.Path().toUtf8();
    // NOMUTEX leaves out SQLite's per-handle locking, since this handle serves one thread at a
    // time.
    if (sqlite3_open_v2(p.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const QString message = m_db ? LastMessage(m_db) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError(message);
    }
    sqlite3_busy_timeout(m_db, db.BusyTimeoutMs());
    // Such reads go through the file once: a small page cache does, and costs fewer fresh pages.
    sqlite3_exec(m_db, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr);
    sqlite3_create_function(m_db, "app_now", 0, SQLITE_UTF8, nullptr, &AppNow, nullptr, nullptr);
}

ReadConnection::~ReadConnection()
{
    // close_v2 postpones the close until outstanding statements are finalised instead of failing.
    sqlite3_close_v2(m_db);
}

void Database::RowWritten(void* database, int /*operation*/, const char* /*schema*/, const char* table, qint64 rowid)
{
    // Each watcher of the written table records a rowid once, because m_seen rejects repeats, so
    // m_ids keeps first-write order. For example, writes to rows 7, 3 and 7 give Ids() = 7, 3.
    for (ChangedRows* watcher : static_cast<Database*>(database)->m_changeWatchers)
        if (std::strcmp(watcher->m_table.constData(), table) == 0 && watcher->m_seen.insert(rowid).second)
            watcher->m_ids.push_back(rowid);
}

ChangedRows::ChangedRows(Database& db, const QString& table) : m_db(db), m_table(table.toUtf8())
{
    // The destructor removes this watcher again, so the Database must outlive it.
    m_db.m_changeWatchers.push_back(this);
}

ChangedRows::~ChangedRows()
{
    auto& watchers = m_db.m_changeWatchers;
    watchers.erase(std::remove(watchers.begin(), watchers.end(), this), watchers.end());
}

QVariantList ChangedRows::Ids() const
{
    QVariantList ids;
    ids.reserve(qsizetype(m_ids.size()));
    for (const qint64 id : m_ids)
        ids.push_back(id);
    return ids;
}

void Database::Close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // Closing the connection ends any open transaction, so the depth starts from zero.
    m_depth = 0;
}

// SQLite may end the whole transaction after a failed statement; the savepoint count follows.
template <typename Work> auto Database::Guarded(Work work) -> decltype(work())
{
    try {
        return work();
    } catch (...) {
        // The original error is rethrown unchanged; only the savepoint bookkeeping is adjusted.
        ForgetLostTransaction();
        throw;
    }
}

void Database::ForgetLostTransaction()
{
    // Autocommit while savepoints are still counted means SQLite ended the transaction itself. For
    // example, at depth 2 a disk-full error sets the depth to 0 and the generation from n to n+1,
    // and each Transaction begun before that leaves its rollback undone.
    if (m_db && m_depth > 0 && sqlite3_get_autocommit(m_db)) {
        m_depth = 0;
        ++m_generation;
    }
}

int Database::Execute(const QString& sql, const SqlParams& params)
{
    if (!m_db)
        throw DbError(QStringLiteral("Database is not connected"));
    return Guarded([&] {
        // A text may hold several statements; each is prepared from the tail of the previous one.
        const QByteArray utf8 = sql.toUtf8();
        const char* cursor = utf8.constData();
        const char* end = cursor + utf8.size();
        int changes = 0;
        // The same params are bound to every statement in the text, so each statement must find
        // all of its names in the map.
        while (cursor < end) {
            sqlite3_stmt* raw = nullptr;
            const char* tail = nullptr;
            if (sqlite3_prepare_v2(m_db, cursor, int(end - cursor), &raw, &tail) != SQLITE_OK)
                throw DbError(LastMessage(m_db));
            cursor = tail ? tail : end;
            if (!raw)
                continue; // blank text or a comment
            Statement st(m_db, raw);
            st.Bind(params);
            while (st.Step()) {
            }
            // Only the last statement's count is returned: an update of 3 rows followed by an
            // update of 1 row returns 1.
            changes = sqlite3_changes(m_db);
        }
        return changes;
    });
}

void Database::ExecuteScript(const QString& sql)
{
    if (!m_db)
        throw DbError(QStringLiteral("Database is not connected"));
    Guarded([&] {
        char* error = nullptr;
        // sqlite3_exec binds nothing, so values must already be in the text. It stops at the first
        // failing statement, and the statements before it keep their effect.
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString message = QString::fromUtf8(error ? error : "error");
            // The message is copied before sqlite3_free releases SQLite's buffer.
            sqlite3_free(error);
            throw DbError(message);
        }
    });
}

std::vector<SqlRow> Database::Select(const QString& sql, const SqlParams& params)
{
    return Guarded([&] {
        Statement st(m_db, sql);
        st.Bind(params);
        std::vector<SqlRow> rows;
        std::shared_ptr<QStringList> columns;
        while (st.Step()) {
            // Column names are read on the first row and shared by every row through one pointer.
            // An empty result has neither rows nor names; ColumnsOf covers that case.
            if (!columns) {
                columns = std::make_shared<QStringList>();
                for (int i = 0; i < st.ColumnCount(); ++i)
                    columns->append(st.ColumnName(i));
            }
            SqlRow row;
            row.columns = columns;
            row.values.reserve(size_t(columns->size()));
            for (int i = 0; i < columns->size(); ++i)
                row.values.push_back(st.Column(i));
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

QVariant Database::Scalar(const QString& sql, const SqlParams& params)
{
    return Guarded([&] {
        Statement st(m_db, sql);
        st.Bind(params);
        // Only the first row is stepped; the rest are dropped when the statement is finalised.
        if (st.Step() && st.ColumnCount() > 0)
            return st.Column(0);
        return QVariant();
    });
}

qint64 Database::LastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

QStringList Database::ColumnsOf(const QString& sql)
{
    // Preparing is enough, because names are known before any step, so an empty result still
    // reports its columns.
    Statement st(m_db, sql);
    QStringList names;
    for (int i = 0; i < st.ColumnCount(); ++i)
        names.append(st.ColumnName(i));
    return names;
}

int Database::TransactionDepth() const
{
    return m_db && !sqlite3_get_autocommit(m_db) ? m_depth : 0;
}

void Database::BeginTransaction()
{
    // A lost transaction is cleared first, so savepoint names restart at tivra_1.
    ForgetLostTransaction();
    // Each level has its own name: Begin at depth 1 creates tivra_2. The depth rises only after
    // SAVEPOINT succeeds.
    Execute(QStringLiteral("SAVEPOINT tivra_%1").arg(m_depth + 1));
    ++m_depth;
}

void Database::EndTransaction()
{
    ForgetLostTransaction();
    if (m_depth <= 0)
        throw DbError(QStringLiteral("cannot commit - no transaction is active"));
    // Releasing tivra_1 commits; releasing an inner savepoint merges its work into the enclosing
    // one.
    Execute(QStringLiteral("RELEASE tivra_%1").arg(m_depth));
    --m_depth;
}

void Database::RollbackTransaction()
{
    ForgetLostTransaction();
    // With nothing open, for example after SQLite rolled back on its own, there is nothing to
    // undo.
    if (m_depth <= 0)
        return;
    // ROLLBACK TO keeps the savepoint open; RELEASE then removes it without keeping its work.
    Execute(QStringLiteral("ROLLBACK TO tivra_%1").arg(m_depth));
    Execute(QStringLiteral("RELEASE tivra_%1").arg(m_depth));
    --m_depth;
}

Transaction::~Transaction()
{
    // A transaction SQLite already rolled back took this scope's savepoint with it; what runs now
    // belongs to someone else.
    if (!m_done && m_db.TransactionGeneration() == m_generation) {
        try {
            // Errors are swallowed because a destructor may run while another exception is
            // unwinding.
            m_db.RollbackTransaction();
        } catch (...) {
        }
    }
}

void Transaction::Commit()
{
    // m_done is set only after the release succeeds.
    m_db.EndTransaction();
    m_done = true;
}
