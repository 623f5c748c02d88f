#pragma once

#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call; the message is SQLite's own text.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};

// Named parameters: ":name" in the SQL is bound to params["name"].
using SqlParams = QVariantMap;

// One row of a result: the values in column order, and the column names.
struct SqlRow
{
    std::shared_ptr<const QStringList> columns;
    std::vector<QVariant> values;

    int IndexOf(const QString& name) const; // case-insensitive, -1 when absent
    QVariant Value(const QString& name) const;
};

// A prepared statement, finalised on destruction.
class Statement
{
public:
    Statement(sqlite3* db, const QString& sql);
    Statement(sqlite3* db, sqlite3_stmt* prepared); // takes ownership
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(const SqlParams& params);
    void Reset();
    // Steps once: true when a row is available.
    bool Step();
    int ColumnCount() const;
    QString ColumnName(int i) const;
    QVariant Column(int i) const;
    sqlite3_stmt* Handle() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// The connection to one SQLite file. Every value travels as a bound parameter.
class Database
{
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when missing, readable by the owner only) and checks that the file is a
    // writable SQLite database.
    // Raises DbError with SQLite's reason; the connection then stays closed.
    void Open(const QString& path, int busyTimeoutMs = 15000);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    QString Path() const { return m_path; }
    sqlite3* Handle() const { return m_db; }
    int BusyTimeoutMs() const { return m_busyTimeoutMs; }

    // Runs one statement (or, without parameters, several separated by ";"); returns changes().
    int Execute(const QString& sql, const SqlParams& params = {});
    // Runs a script of several statements.
    void ExecuteScript(const QString& sql);
    std::vector<SqlRow> Select(const QString& sql, const SqlParams& params = {});
    // First column of the first row; an invalid QVariant when there is no row.
    QVariant Scalar(const QString& sql, const SqlParams& params = {});
    qint64 LastInsertRowId() const;
    // Column names of a query's result, also when it gives no row.
    QStringList ColumnsOf(const QString& sql);

    // Nesting-safe transactions (savepoints). The outermost End commits.
    void BeginTransaction();
    void EndTransaction();
    void RollbackTransaction();
    // Open savepoints; 0 whenever SQLite is back in autocommit, also after it rolled the whole
    // transaction back by itself (disk full, I/O error).
    int TransactionDepth() const;
    // Changes each time an open transaction is found rolled back by SQLite, so that the scopes
    // that began its savepoints leave alone whatever was begun after.
    quint64 TransactionGeneration() const { return m_generation; }

private:
    friend class ChangedRows;
    template <typename Work> auto Guarded(Work work) -> decltype(work());
    void ForgetLostTransaction();
    static void RowWritten(void* database, int operation, const char* schema, const char* table, qint64 rowid);

    std::vector<class ChangedRows*> m_changeWatchers;
    sqlite3* m_db = nullptr;
    QString m_path;
    int m_busyTimeoutMs = 15000;
    int m_depth = 0;
    quint64 m_generation = 0;
};

// A read-only connection of its own to an open database's file, with the same busy timeout and
// functions: for reading beside the database's connection on another thread (one thread at a
// time per connection). Raises DbError.
class ReadConnection
{
public:
    explicit ReadConnection(const Database& db);
    ~ReadConnection();
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;
    sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// The rowids of one table's rows written on a connection (inserted, updated or deleted, also by a
// statement rolled back afterwards) while this lives: a pass that writes a few rows of a long list
// has just those read back (Dataset::RefreshRecords) instead of the whole list.
class ChangedRows
{
public:
    ChangedRows(Database& db, const QString& table);
    ~ChangedRows();
    ChangedRows(const ChangedRows&) = delete;
    ChangedRows& operator=(const ChangedRows&) = delete;

    // Each written rowid once, in the order first written.
    QVariantList Ids() const;
    bool IsEmpty() const { return m_ids.empty(); }

private:
    friend class Database;
    Database& m_db;
    QByteArray m_table;
    std::vector<qint64> m_ids;
    std::unordered_set<qint64> m_seen;
};

// Rolls back on scope exit unless Commit was called.
class Transaction
{
public:
    explicit Transaction(Database& db) : m_db(db)
    {
        m_db.BeginTransaction();
        m_generation = m_db.TransactionGeneration();
    }
    ~Transaction();
    void Commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Database& m_db;
    quint64 m_generation = 0;
    bool m_done = false;
};

// The SQL expression of "now" as stored time stamps want it (local time, the program's clock).
inline constexpr const char* kSqlNow = "app_now()";
