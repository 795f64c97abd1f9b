#include "LumoraExtension/library/SQLDatabase.h"

#include "platform/foundation/NSLog.h"

#include <QStringList>
#include <sqlite3.h>

bool g_traceExecution = false;

namespace {

constexpr int kBusyTimeoutMs = 5000;

int traceCallback(unsigned, void*, void* statement, void*)
{
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql) {
        NSLog(QStringLiteral("SQL: %1").arg(QString::fromUtf8(sql)));
        sqlite3_free(sql);
    }
    return 0;
}

bool bindArgument(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::UShort:
        return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Inodes are unsigned 64-bit: stored as their two's-complement bit pattern, read back
        // through the same cast.
        return sqlite3_bind_int64(statement, index, qint64(value.toULongLong())) == SQLITE_OK;
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                   SQLITE_TRANSIENT) == SQLITE_OK;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        return sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
    }
    }
}

} // namespace

SQLDatabase::SQLDatabase(QString path) : m_path(std::move(path)) {}

SQLDatabase::~SQLDatabase() { close(); }

bool SQLDatabase::openWithFlags(int flags, bool wal)
{
    if (m_db)
        return true;
    const QByteArray path = m_path.toUtf8();
    const int rc = sqlite3_open_v2(path.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        noteError(rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(m_db, 0);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    setTraceExecution(g_traceExecution);
    // Reading the schema first makes a file that is not a database fail before anything is
    // written to it.
    auto check = executeQuery(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
    bool ok = check != nullptr;
    if (ok) {
        check->next();
        ok = !check->failed();
    }
    check.reset();
    if (ok && wal)
        ok = executeUpdate(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!ok) {
        const int code = m_lastCode;
        const QString message = m_lastMessage;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_lastCode = code;
        m_lastMessage = message;
    }
    return ok;
}

bool SQLDatabase::open() { return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, true); }

bool SQLDatabase::openReadOnly() { return openWithFlags(SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, false); }

bool SQLDatabase::close()
{
    if (!m_db)
        return true;
    finalizeCachedStatements();
    const int rc = sqlite3_close_v2(m_db);
    m_db = nullptr;
    if (rc != SQLITE_OK) {
        noteError(rc);
        return false;
    }
    return true;
}

void SQLDatabase::noteError(int code)
{
    m_lastCode = m_db ? sqlite3_errcode(m_db) : code;
    if (m_lastCode == SQLITE_OK)
        m_lastCode = code;
    m_lastMessage = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(code));
}

int SQLDatabase::lastErrorCode() const { return m_lastCode; }

bool SQLDatabase::firstReportOfCode(int code)
{
    // A damaged file answers "malformed" or "not a database" by turns: one kind of failure.
    const int primary = (code & 0xff) == SQLITE_NOTADB ? SQLITE_CORRUPT : code & 0xff;
    if (m_reportedCodes.contains(primary))
        return false;
    m_reportedCodes.insert(primary);
    return true;
}

QString SQLDatabase::lastErrorMessage() const { return m_lastMessage; }

void SQLDatabase::setTraceExecution(bool trace)
{
    m_tracing = trace;
    if (m_db)
        sqlite3_trace_v2(m_db, trace ? SQLITE_TRACE_STMT : 0, trace ? traceCallback : nullptr, nullptr);
}

std::unique_ptr<SQLResultSet> SQLDatabase::executeQuery(const QString& sql, const QVariantList& arguments)
{
    if (!m_db) {
        m_lastCode = SQLITE_MISUSE;
        m_lastMessage = QStringLiteral("database is not open");
        return nullptr;
    }
    sqlite3_stmt* statement = m_statements.take(sql);
    if (!statement) {
        const QByteArray text = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr);
        if (rc != SQLITE_OK || !statement) {
            noteError(rc);
            sqlite3_finalize(statement);
            return nullptr;
        }
    }
    if (sqlite3_bind_parameter_count(statement) != arguments.size()) {
        m_lastCode = SQLITE_RANGE;
        m_lastMessage = QStringLiteral("%1 arguments for %2 placeholders").arg(arguments.size())
                            .arg(sqlite3_bind_parameter_count(statement));
        recycleStatement(sql, statement);
        return nullptr;
    }
    for (int i = 0; i < arguments.size(); ++i) {
        if (!bindArgument(statement, i + 1, arguments.at(i))) {
            noteError(SQLITE_RANGE);
            recycleStatement(sql, statement);
            return nullptr;
        }
    }
    return std::unique_ptr<SQLResultSet>(new SQLResultSet(this, statement, sql));
}

void SQLDatabase::recycleStatement(const QString& sql, sqlite3_stmt* statement)
{
    constexpr qsizetype kMaxCachedStatements = 64; // texts with one placeholder per asset vary
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (!m_db || m_statements.contains(sql) || m_statements.size() >= kMaxCachedStatements) {
        sqlite3_finalize(statement);
        return;
    }
    m_statements.insert(sql, statement);
}

void SQLDatabase::finalizeCachedStatements()
{
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
}

bool SQLDatabase::executeUpdate(const QString& sql, const QVariantList& arguments)
{
    auto result = executeQuery(sql, arguments);
    if (!result)
        return false;
    while (result->next()) {
    }
    return !result->failed();
}

bool SQLDatabase::beginDeferredTransaction() { return executeUpdate(QStringLiteral("BEGIN DEFERRED TRANSACTION")); }

bool SQLDatabase::commit() { return executeUpdate(QStringLiteral("COMMIT TRANSACTION")); }

bool SQLDatabase::rollback() { return executeUpdate(QStringLiteral("ROLLBACK TRANSACTION")); }

bool SQLDatabase::inTransaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }

bool SQLDatabase::checkpoint() { return executeUpdate(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); }

SQLResultSet::SQLResultSet(SQLDatabase* database, sqlite3_stmt* statement, QString sql)
    : m_database(database), m_statement(statement), m_sql(std::move(sql))
{
}

SQLResultSet::~SQLResultSet() { m_database->recycleStatement(m_sql, m_statement); }

bool SQLResultSet::next()
{
    if (!m_statement || m_failed)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        m_failed = true;
        m_database->noteError(rc);
    }
    return false;
}

int SQLResultSet::columnIndex(const QString& column) const
{
    const int count = sqlite3_column_count(m_statement);
    const QByteArray name = column.toUtf8();
    for (int i = 0; i < count; ++i) {
        if (qstricmp(sqlite3_column_name(m_statement, i), name.constData()) == 0)
            return i;
    }
    return -1;
}

QStringList SQLResultSet::columnNames() const
{
    QStringList names;
    for (int i = 0; i < sqlite3_column_count(m_statement); ++i)
        names.append(QString::fromUtf8(sqlite3_column_name(m_statement, i)));
    return names;
}

qint64 SQLResultSet::longLongIntForColumn(const QString& column) const
{
    const int index = columnIndex(column);
    return index < 0 ? 0 : sqlite3_column_int64(m_statement, index);
}

QString SQLResultSet::stringForColumn(const QString& column) const { return stringForColumnIndex(columnIndex(column)); }

QString SQLResultSet::stringForColumnIndex(int index) const
{
    if (index < 0 || index >= sqlite3_column_count(m_statement) || sqlite3_column_type(m_statement, index) == SQLITE_NULL)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, index));
}

void SQLResultSet::readStringForColumnIndex(int index, QString& text) const
{
    if (index < 0 || index >= sqlite3_column_count(m_statement) || sqlite3_column_type(m_statement, index) == SQLITE_NULL) {
        text = QString();
        return;
    }
    const auto* bytes = sqlite3_column_text(m_statement, index);
    const int size = sqlite3_column_bytes(m_statement, index);
    unsigned char high = 0;
    for (int i = 0; i < size; ++i)
        high |= bytes[i];
    if (high >= 0x80) {
        text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), size);
        return;
    }
    // Plain ASCII widens one to one, in place.
    text.resize(size);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (int i = 0; i < size; ++i)
        out[i] = char16_t(bytes[i]);
}

std::optional<QVariant> SQLResultSet::objectForColumn(const QString& column) const
{
    const int index = columnIndex(column);
    if (index < 0)
        return std::nullopt;
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, index));
    case SQLITE_TEXT:
        return QVariant(stringForColumn(column));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, index)),
                                   sqlite3_column_bytes(m_statement, index)));
    default:
        return QVariant();
    }
}

std::shared_ptr<SQLDatabaseQueue> SQLDatabaseQueue::databaseQueueWithPath(const QString& path, int* errorCode,
                                                                         QString* errorMessage)
{
    auto database = std::make_unique<SQLDatabase>(path);
    if (!database->open()) {
        if (errorCode)
            *errorCode = database->lastErrorCode();
        if (errorMessage)
            *errorMessage = database->lastErrorMessage();
        return nullptr;
    }
    // Room for the whole of a large library's table: filters scan it, and pages SQLite keeps
    // need no read from the file at the next scan. A connection that refuses keeps the default.
    database->executeUpdate(QStringLiteral("PRAGMA cache_size = -32768"));
    return std::shared_ptr<SQLDatabaseQueue>(new SQLDatabaseQueue(std::move(database)));
}

SQLDatabaseQueue::SQLDatabaseQueue(std::unique_ptr<SQLDatabase> database) : m_database(std::move(database)) {}

QString SQLDatabaseQueue::path() const { return m_database->path(); }

void SQLDatabaseQueue::inDatabase(const std::function<void(SQLDatabase& db)>& block)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_database->setTraceExecution(g_traceExecution);
    block(*m_database);
}
