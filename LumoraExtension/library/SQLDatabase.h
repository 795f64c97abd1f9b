#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

/// Statement tracing of every connection; off, and nothing turns it on.
extern bool g_traceExecution;

class SQLResultSet;

/// A thin wrapper over one SQLite connection: open, close, statements with bound arguments,
/// the last error, and the three transaction statements. Connections run in WAL mode. Every
/// outside value reaches SQLite as a bound argument; the SQL texts come from fixed tables.
///
/// Thread-safety: none; a SQLDatabaseQueue serialises the use of its connection.
class SQLDatabase {
public:
    explicit SQLDatabase(QString path);
    ~SQLDatabase();
    SQLDatabase(const SQLDatabase&) = delete;
    SQLDatabase& operator=(const SQLDatabase&) = delete;

    /// Opens (creating when missing) and switches the connection to WAL. A file that is not
    /// a database fails here, with its SQLite code kept as the last error, and is not written.
    bool open();
    /// Opens an existing file without writing to it (salvaging rows of a damaged file).
    bool openReadOnly();
    bool close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    /// Runs one statement that returns no rows; NO on failure (the error is kept).
    bool executeUpdate(const QString& sql, const QVariantList& arguments = {});
    /// nullptr when the statement cannot be prepared or bound (the error is kept).
    std::unique_ptr<SQLResultSet> executeQuery(const QString& sql, const QVariantList& arguments = {});

    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    /// Whether a transaction is open (SQLite ends one by itself after some failures).
    bool inTransaction() const;
    /// Folds the write-ahead log back into the database file and empties it.
    bool checkpoint();

    int lastErrorCode() const;
    QString lastErrorMessage() const;
    /// YES the first time it is asked about a primary result code (the low byte), NO after:
    /// a failure that repeats on every statement is reported once per connection.
    bool firstReportOfCode(int code);
    void setTraceExecution(bool trace);

private:
    friend class SQLResultSet;
    bool openWithFlags(int flags, bool wal);
    void noteError(int code);
    /// Keeps a finished statement for the next run of the same text (reset, bindings cleared);
    /// finalizes it when one is kept already or the cache is full.
    void recycleStatement(const QString& sql, sqlite3_stmt* statement);
    void finalizeCachedStatements();

    QString m_path;
    sqlite3* m_db = nullptr;
    int m_lastCode = 0;
    QString m_lastMessage;
    bool m_tracing = false;
    QSet<int> m_reportedCodes;
    // Prepared statements by SQL text: parsing costs more than running the small statements
    // a command repeats per asset. A statement in use is out of the cache.
    QHash<QString, sqlite3_stmt*> m_statements;
};

/// The rows of one query, read one by one. A failure while stepping ends the rows and is kept
/// as the connection's last error.
class SQLResultSet {
public:
    ~SQLResultSet();
    SQLResultSet(const SQLResultSet&) = delete;
    SQLResultSet& operator=(const SQLResultSet&) = delete;

    /// Moves to the next row; NO at the end or on failure (see failed()).
    bool next();
    bool failed() const { return m_failed; }

    qint64 longLongIntForColumn(const QString& column) const;
    int intForColumn(const QString& column) const { return int(longLongIntForColumn(column)); }
    /// Null for a NULL value or a column the row does not have.
    QString stringForColumn(const QString& column) const;
    /// No value for a column the row does not have; an invalid QVariant for NULL.
    std::optional<QVariant> objectForColumn(const QString& column) const;
    QStringList columnNames() const;
    /// The position of a column, -1 when the rows have none: loops over many rows look it up once.
    int columnIndex(const QString& column) const;
    /// Null for a NULL value or a position outside the row.
    QString stringForColumnIndex(int index) const;
    /// stringForColumnIndex into `text`, reusing its buffer when nothing else shares it: a
    /// loop over many rows then allocates nothing for a row it does not keep.
    void readStringForColumnIndex(int index, QString& text) const;

private:
    friend class SQLDatabase;
    SQLResultSet(SQLDatabase* database, sqlite3_stmt* statement, QString sql);

    SQLDatabase* m_database;
    sqlite3_stmt* m_statement;
    QString m_sql;
    bool m_failed = false;
};

/// The one connection of a database and the serial queue its statements run on: a block runs
/// synchronously, with the connection, one at a time. Blocks never submit to their own queue.
class SQLDatabaseQueue {
public:
    /// nullptr when the file cannot be opened as a database; `errorCode` and `errorMessage`
    /// then carry SQLite's answer.
    static std::shared_ptr<SQLDatabaseQueue> databaseQueueWithPath(const QString& path, int* errorCode = nullptr,
                                                                  QString* errorMessage = nullptr);
    void inDatabase(const std::function<void(SQLDatabase& db)>& block);
    QString path() const;

private:
    explicit SQLDatabaseQueue(std::unique_ptr<SQLDatabase> database);
    std::mutex m_lock;
    std::unique_ptr<SQLDatabase> m_database;
};
