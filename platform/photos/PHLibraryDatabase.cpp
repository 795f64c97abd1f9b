/*
 * Stores a photo library's assets, resources, albums and folders in one SQLite database and
 * answers fetch queries from it. open() inspects the file before anything is written, then
 * prepareSchema() configures the connection and builds the tables of an empty one. Methods that
 * change content end in recordChange(), which extends a numbered log; updateSmartRows() compares
 * that number with its own to refresh an in-memory copy of the assets, from which smart album
 * counts come. The changing methods begin no transaction themselves, so a caller that needs
 * several steps to succeed or fail together runs them inside transaction().
 */
#include "platform/photos/PHLibraryDatabase.h"

#include "platform/foundation/NSLog.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetOrder.h"
#include "platform/photos/PHCollectionList.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <sqlite3.h>

namespace {

// How long SQLite keeps retrying while another connection holds a lock before a statement gives up
// with a busy error: 5000 ms is five seconds.
constexpr int kBusyTimeoutMs = 5000;
// Thirty days are 2,592,000,000 ms, more than a 32-bit int can hold (2,147,483,647), so the first
// factor is a long long and the whole product is computed in 64 bits.
constexpr qint64 kRecentlyAddedMs = 30ll * 24 * 3600 * 1000;

// Reads the message from the connection, which keeps the text of its latest failure, so call this
// before running another statement on it. The numeric code is kept in the user info as well, for
// callers that must tell failures apart. A second insert of one asset UUID reads like "Could not
// add the asset: UNIQUE constraint failed: assets.uuid (2067)".
NSError databaseError(sqlite3* db, int rc, const QString& what)
{
    // Opening can fail without giving a connection at all; the general text for the code then has
    // to do.
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return NSError(PHPhotosErrorDomain, PHPhotosErrorInternalError,
                   {{NSLocalizedDescriptionKey, QStringLiteral("%1: %2 (%3)").arg(what, message).arg(rc)},
                    {QStringLiteral("SQLiteResultCode"), rc}});
}

// For problems with the library as a file or folder, which SQLite has no code for; the path
// travels along under NSFilePathErrorKey so that a caller can show it.
NSError libraryError(int code, const QString& text, const QString& path)
{
    return NSError(PHPhotosErrorDomain, code, {{NSLocalizedDescriptionKey, text}, {NSFilePathErrorKey, path}});
}

// Dates are stored as milliseconds since 1970 in UTC, so SQL compares and sorts them as plain
// integers. insertAsset() tests isValid() first, so that a missing date becomes NULL and not a
// number.
qint64 toMs(const QDateTime& date) { return date.toMSecsSinceEpoch(); }

// The reverse of toMs(). The result is in UTC whatever zone the date had when it was stored; the
// zone itself is not kept.
QDateTime fromMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// A prepared statement; finalized when it goes out of scope.
class Statement {
public:
    // Compiles just the first statement of the text; a script of several goes through execute().
    // Failure is not reported here: m_stmt stays null, and a caller sees it through prepared() or
    // through step(), which SQLite answers with a misuse code for a null statement. That is why
    // many methods go straight to step() and compare its result.
    Statement(sqlite3* db, const QString& sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        m_rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr);
    }
    // Finalizing a null statement does nothing, so this also holds after a failed prepare.
    ~Statement() { sqlite3_finalize(m_stmt); }
    // Two copies would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Both tests are needed because SQLite reports success with a null statement for text that
    // holds no SQL.
    bool prepared() const { return m_rc == SQLITE_OK && m_stmt; }
    // The code of the prepare until the first step(), and from then on that of the latest step.
    int resultCode() const { return m_rc; }

    // Binds one value to a parameter, counted from 1 as SQLite does; the type held by the variant
    // decides the storage class. Values are copied, so the variant need not outlive the call.
    void bind(int index, const QVariant& value)
    {
        // An invalid variant is how callers ask for NULL. insertAsset() passes one for an empty
        // burst identifier, so that conditions such as "burst_identifier IS NULL" hold for photos
        // outside a burst.
        if (!value.isValid() || value.isNull()) {
            sqlite3_bind_null(m_stmt, index);
            return;
        }
        // Booleans share the integer path and are stored as 0 or 1, which is what conditions like
        // "a.favorite = 1" compare with.
        switch (value.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        // Matches the integer date columns. Left to the default branch, a date would be stored as
        // text and would not compare properly with the numbers there.
        case QMetaType::QDateTime:
            sqlite3_bind_int64(m_stmt, index, toMs(value.toDateTime()));
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy at once; the local buffer is gone
            // before the statement runs.
            sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        // Strings arrive here, together with other types that a variant can turn into text. The
        // copy is needed for the same reason as for byte arrays.
        default: {
            const QByteArray text = value.toString().toUtf8();
            sqlite3_bind_text64(m_stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
            break;
        }
        }
    }
    // Item i goes to parameter i + 1, so the list must follow the order in which the question
    // marks stand in the SQL text. Code that builds SQL from pieces has to collect its values in
    // that same order.
    void bindAll(const QVariantList& values)
    {
        for (int i = 0; i < values.size(); ++i)
            bind(i + 1, values[i]);
    }
    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        // Keeps the code so that an error built afterwards through resultCode() describes this
        // step and not the prepare.
        m_rc = sqlite3_step(m_stmt);
        return m_rc;
    }
    // Ask this before int64() or real() wherever NULL means something: those two read NULL as 0,
    // which as a date would be the start of 1970.
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    qint64 int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
    double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    // The text is fetched before its length, because fetching it may convert the value to UTF-8
    // and the length must be that of the converted bytes. The pointer lasts only until the next
    // step, hence the copy into a QString. NULL gives a null string.
    QString text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, column)) : QString();
    }

private:
    sqlite3* m_db;
    // Owned by this object; stays null when the text could not be compiled.
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// The tables as prepareSchema() creates them in an empty database. Dates are integer milliseconds,
// and places in albums and folders are "position" numbers from 0. The ON DELETE CASCADE clauses
// work only on connections with foreign_keys switched on. AUTOINCREMENT keeps a used seq from
// being handed out again after its row is gone, so a larger number means a later change. The log
// names rows by UUID without a reference, so the entry for a deleted collection outlives it.
const char* const kSchema = R"SQL(
CREATE TABLE library_info(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE assets(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  media_type INTEGER NOT NULL DEFAULT 1,
  media_subtypes INTEGER NOT NULL DEFAULT 0,
  source_type INTEGER NOT NULL DEFAULT 1,
  pixel_width INTEGER NOT NULL DEFAULT 0,
  pixel_height INTEGER NOT NULL DEFAULT 0,
  orientation INTEGER NOT NULL DEFAULT 1,
  creation_date INTEGER,
  modification_date INTEGER,
  added_date INTEGER NOT NULL,
  duration REAL NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  trashed INTEGER NOT NULL DEFAULT 0,
  latitude REAL,
  longitude REAL,
  altitude REAL,
  burst_identifier TEXT,
  burst_selection_types INTEGER NOT NULL DEFAULT 0,
  represents_burst INTEGER NOT NULL DEFAULT 0,
  change_seq INTEGER NOT NULL DEFAULT 0);
CREATE INDEX assets_by_creation ON assets(creation_date, id);
CREATE TABLE resources(
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  type INTEGER NOT NULL,
  uti TEXT,
  original_filename TEXT NOT NULL,
  path TEXT NOT NULL,
  in_cloud INTEGER NOT NULL DEFAULT 0,
  file_size INTEGER NOT NULL DEFAULT 0);
CREATE INDEX resources_by_asset ON resources(asset_id, position);
CREATE TABLE collections(
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  is_list INTEGER NOT NULL,
  type INTEGER NOT NULL,
  subtype INTEGER NOT NULL,
  title TEXT,
  parent_id INTEGER REFERENCES collections(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  change_seq INTEGER NOT NULL DEFAULT 0);
CREATE INDEX collections_by_parent ON collections(parent_id, position);
CREATE TABLE memberships(
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY(collection_id, asset_id));
CREATE INDEX memberships_by_asset ON memberships(asset_id);
CREATE TABLE changes(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  kind TEXT NOT NULL,
  entity TEXT NOT NULL,
  uuid TEXT NOT NULL);
)SQL";

// What the smart albums' conditions read of an asset, kept in memory for their counts and dates.
struct SmartRow {
    // The sort key of SmartRows::rows; updateSmartRows() finds a row by binary search on it.
    qint64 rowID = 0;
    // Milliseconds, and 0 when the asset has no date. Since 0 is also a real moment, hasCreation
    // has to be checked before this is used.
    qint64 creation = 0;
    bool hasCreation = false;
    // Milliseconds; compared with a cutoff worked out at the time of the query, so a row can drop
    // out of Recently Added without being changed.
    qint64 added = 0;
    int mediaType = 0;
    // A set of bits, tested with the same masks as the SQL conditions: a value of 12 has the bits
    // 4 and 8, and so counts for both Screenshots and Live Photos.
    qint64 subtypes = 0;
    bool favorite = false;
    bool hidden = false;
    // Says that burst_identifier is not NULL. Together with representsBurst it decides whether the
    // row counts: a member that does not represent its burst is passed over.
    bool inBurst = false;
    bool representsBurst = false;
};

// Holds each album's rule twice: as SQL, which picks the assets when the album is opened, and as a
// function, which counts them in memory. The two must be changed together, or an album's count
// would disagree with its content.
struct SmartAlbum {
    // Ties the entry to its row in the collections table, and serves as the key of the statistics
    // hash.
    int subtype;
    // Copied into the database when the library is created, so a new text here does not rename the
    // albums of libraries that already exist.
    const char* title;
    // A fixed condition on the asset row `a` (never built from outside input).
    const char* condition;
    // The same condition on a row in memory (the recently added one compares with `recent`).
    bool (*holds)(const SmartRow& r, qint64 recent);
};

// In the platform's listing order.
const SmartAlbum kSmartAlbums[] = {
    {PHAssetCollectionSubtypeSmartAlbumUserLibrary, "All Photos", "1", [](const SmartRow&, qint64) { return true; }},
    {PHAssetCollectionSubtypeSmartAlbumFavorites, "Favorites", "a.favorite = 1", [](const SmartRow& r, qint64) { return r.favorite; }},
    {PHAssetCollectionSubtypeSmartAlbumRecentlyAdded, "Recently Added", "a.added_date >= :recent",
     [](const SmartRow& r, qint64 recent) { return r.added >= recent; }},
    {PHAssetCollectionSubtypeSmartAlbumVideos, "Videos", "a.media_type = 2", [](const SmartRow& r, qint64) { return r.mediaType == 2; }},
    {PHAssetCollectionSubtypeSmartAlbumAllHidden, "Hidden", "a.hidden = 1", [](const SmartRow& r, qint64) { return r.hidden; }},
    {PHAssetCollectionSubtypeSmartAlbumPanoramas, "Panoramas", "(a.media_subtypes & 1) != 0",
     [](const SmartRow& r, qint64) { return (r.subtypes & 1) != 0; }},
    {PHAssetCollectionSubtypeSmartAlbumScreenshots, "Screenshots", "(a.media_subtypes & 4) != 0",
     [](const SmartRow& r, qint64) { return (r.subtypes & 4) != 0; }},
    {PHAssetCollectionSubtypeSmartAlbumLivePhotos, "Live Photos", "(a.media_subtypes & 8) != 0",
     [](const SmartRow& r, qint64) { return (r.subtypes & 8) != 0; }},
    {PHAssetCollectionSubtypeSmartAlbumDepthEffect, "Portrait", "(a.media_subtypes & 16) != 0",
     [](const SmartRow& r, qint64) { return (r.subtypes & 16) != 0; }},
    {PHAssetCollectionSubtypeSmartAlbumSlomoVideos, "Slo-mo", "(a.media_subtypes & 131072) != 0",
     [](const SmartRow& r, qint64) { return (r.subtypes & 131072) != 0; }},
    {PHAssetCollectionSubtypeSmartAlbumTimelapses, "Time-lapse", "(a.media_subtypes & 262144) != 0",
     [](const SmartRow& r, qint64) { return (r.subtypes & 262144) != 0; }},
    {PHAssetCollectionSubtypeSmartAlbumBursts, "Bursts", "a.burst_identifier IS NOT NULL", [](const SmartRow& r, qint64) { return r.inBurst; }},
    {PHAssetCollectionSubtypeSmartAlbumSelfPortraits, "Selfies", "0", [](const SmartRow&, qint64) { return false; }},
    {PHAssetCollectionSubtypeSmartAlbumAnimated, "Animated", "0", [](const SmartRow&, qint64) { return false; }},
    {PHAssetCollectionSubtypeSmartAlbumLongExposures, "Long Exposure", "0", [](const SmartRow&, qint64) { return false; }},
};

// Gives null for a subtype that is not in the table; fetchAssetRecords() then answers with an
// empty result and no error.
const SmartAlbum* smartAlbum(int subtype)
{
    for (const SmartAlbum& album : kSmartAlbums)
        if (album.subtype == subtype)
            return &album;
    return nullptr;
}

// The condition with its one possible parameter written as a bound positional one.
QString smartCondition(const SmartAlbum& album, QVariantList* binds)
{
    // Builds the full rule of a smart album for a query that calls the assets table "a". Recently
    // Added becomes "(a.added_date >= ?) AND a.hidden = 0 AND (a.burst_identifier IS NULL OR
    // a.represents_burst = 1)" with one bound value. The value is appended to binds here, so the
    // caller must place the text after the conditions whose values are already in that list.
    QString condition = QString::fromLatin1(album.condition);
    // The cutoff is taken from the clock at each call, which makes this album's content change
    // with time alone; fetchFollowsClock() lets callers find that out.
    if (condition.contains(QLatin1String(":recent"))) {
        condition.replace(QLatin1String(":recent"), QLatin1String("?"));
        binds->append(QDateTime::currentMSecsSinceEpoch() - kRecentlyAddedMs);
    }
    // Hidden assets belong only to the hidden album; a burst counts as its representative.
    if (album.subtype != PHAssetCollectionSubtypeSmartAlbumAllHidden)
        condition = QStringLiteral("(%1) AND a.hidden = 0").arg(condition);
    // The burst rule applies to the Hidden album as well. Its parentheses matter: AND binds
    // tighter than OR, and without them a representative photo would pass whatever the rest of the
    // condition says.
    return condition + QStringLiteral(" AND (a.burst_identifier IS NULL OR a.represents_burst = 1)");
}

// readAsset() reads these by number, so a column added, removed or moved here must be matched
// there and in kAssetColumnCount. The names need an assets table under the alias "a".
const char* const kAssetColumns =
    "a.id, a.uuid, a.media_type, a.media_subtypes, a.source_type, a.pixel_width, a.pixel_height, "
    "a.orientation, a.creation_date, a.modification_date, a.added_date, a.duration, a.favorite, a.hidden, "
    "a.latitude, a.longitude, a.altitude, a.burst_identifier, a.burst_selection_types, a.represents_burst, "
    "a.change_seq";
// The columns above take the indexes 0 to 20, so the container position that fetchAssetRecords()
// selects after them is found at index 21.
constexpr int kAssetColumnCount = 21;

// Fills a record from the current row of a query that begins with kAssetColumns. Optional fields
// are assigned only when their column is not NULL and otherwise keep the record's defaults, so
// pass a newly made record.
void readAsset(const Statement& s, PHAssetRecord& r)
{
    r.rowID = s.int64(0);
    r.uuid = s.text(1);
    r.mediaType = PHAssetMediaType(s.int64(2));
    r.mediaSubtypes = unsigned(s.int64(3));
    r.sourceType = unsigned(s.int64(4));
    r.pixelWidth = s.int64(5);
    r.pixelHeight = s.int64(6);
    r.orientation = int(s.int64(7));
    // Without the test an undated photo would appear to be from 1 January 1970.
    if (!s.isNull(8))
        r.creationDate = fromMs(s.int64(8));
    if (!s.isNull(9))
        r.modificationDate = fromMs(s.int64(9));
    r.addedDate = fromMs(s.int64(10));
    r.duration = s.real(11);
    r.favorite = s.int64(12) != 0;
    r.hidden = s.int64(13) != 0;
    // A place needs both coordinates. A missing altitude becomes NaN, the counterpart of
    // insertAsset(), which stores an altitude that is not finite as NULL.
    if (!s.isNull(14) && !s.isNull(15)) {
        CLLocationCoordinate2D c{s.real(14), s.real(15)};
        // The creation date goes in as the last argument, so it has to be read before this point.
        r.location = CLLocation(c, s.isNull(16) ? NAN : s.real(16), 0, -1, -1, -1, r.creationDate);
    }
    if (!s.isNull(17))
        r.burstIdentifier = s.text(17);
    r.burstSelectionTypes = unsigned(s.int64(18));
    r.representsBurst = s.int64(19) != 0;
    r.changeSequence = s.int64(20);
}

// Asset property → SQL expression, for predicates and sorting. The whitelist is the only
// way a key reaches the statement.
QString assetColumn(const QString& key)
{
    // Built once and then shared. The localIdentifier entry rebuilds the whole identifier, so a
    // predicate compares it with the form that callers hold: the UUID "ABC" is compared as
    // "ABC/L0/001". A key that is missing here gives an empty string, which predicateSQL() turns
    // into an error.
    static const QHash<QString, QString> columns = {
        {QStringLiteral("localIdentifier"), QStringLiteral("(a.uuid || '/L0/001')")},
        {QStringLiteral("favorite"), QStringLiteral("a.favorite")},
        {QStringLiteral("isFavorite"), QStringLiteral("a.favorite")},
        {QStringLiteral("hidden"), QStringLiteral("a.hidden")},
        {QStringLiteral("isHidden"), QStringLiteral("a.hidden")},
        {QStringLiteral("creationDate"), QStringLiteral("a.creation_date")},
        {QStringLiteral("modificationDate"), QStringLiteral("a.modification_date")},
        {QStringLiteral("mediaType"), QStringLiteral("a.media_type")},
        {QStringLiteral("mediaSubtypes"), QStringLiteral("a.media_subtypes")},
        {QStringLiteral("sourceType"), QStringLiteral("a.source_type")},
        {QStringLiteral("pixelWidth"), QStringLiteral("a.pixel_width")},
        {QStringLiteral("pixelHeight"), QStringLiteral("a.pixel_height")},
        {QStringLiteral("duration"), QStringLiteral("a.duration")},
        {QStringLiteral("burstIdentifier"), QStringLiteral("a.burst_identifier")},
        {QStringLiteral("representsBurst"), QStringLiteral("a.represents_burst")},
    };
    return columns.value(key);
}

// Brings a predicate's value into the form its column has. The In operator depends on it, because
// its values travel as JSON, where a date would otherwise be written as text and match no integer
// column.
QVariant bindable(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return toMs(value.toDateTime());
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    return value;
}

// Translates a predicate tree into a condition, one level per call, adding a value to binds for
// each question mark in the order they appear. "favorite = true and mediaType = 2" becomes
// "(a.favorite = ?) AND (a.media_type = ?)" with the values 1 and 2. The outermost condition comes
// back without parentheses, so the caller adds them before joining it to others. On failure binds
// may already hold some values, so the whole query has to be given up.
bool predicateSQL(const NSPredicate& p, QString* sql, QVariantList* binds, QString* problem)
{
    switch (p.kind()) {
    case NSPredicate::None:
        *sql = QStringLiteral("1");
        return true;
    case NSPredicate::And:
    case NSPredicate::Or: {
        // Joining no parts would leave an empty text and broken SQL. An And of nothing is true and
        // an Or of nothing is false, as logic has it.
        if (p.subpredicates().isEmpty()) {
            *sql = p.kind() == NSPredicate::And ? QStringLiteral("1") : QStringLiteral("0");
            return true;
        }
        QStringList parts;
        for (const NSPredicate& sub : p.subpredicates()) {
            QString part;
            // The nested call has already described the problem, so it is passed up unchanged.
            if (!predicateSQL(sub, &part, binds, problem))
                return false;
            // Each part gets its own parentheses to keep the shape of the tree: "(x or y) and z"
            // would otherwise be read as "x or (y and z)".
            parts << QLatin1Char('(') + part + QLatin1Char(')');
        }
        *sql = parts.join(p.kind() == NSPredicate::And ? QLatin1String(" AND ") : QLatin1String(" OR "));
        return true;
    }
    case NSPredicate::Not: {
        QString part;
        if (!predicateSQL(p.subpredicates().value(0), &part, binds, problem))
            return false;
        *sql = QStringLiteral("NOT (%1)").arg(part);
        return true;
    }
    case NSPredicate::Comparison:
        break;
    }
    const QString column = assetColumn(p.key());
    // The column text goes straight into the statement, so a key outside the table must stop the
    // translation here; the values, in contrast, are bound.
    if (column.isEmpty()) {
        *problem = QStringLiteral("unsupported predicate key \"%1\"").arg(p.key());
        return false;
    }
    switch (p.op()) {
    // instr() gives the position of the match counted from 1, or 0 for none. It compares exactly,
    // so upper and lower case differ, and the characters % and _ in the value have no special
    // meaning as they would with LIKE.
    case NSPredicate::Contains:
        *sql = QStringLiteral("instr(%1, ?) > 0").arg(column);
        binds->append(p.value().toString());
        return true;
    // The whole list is bound as one JSON text that json_each() unpacks into rows. The statement
    // therefore has a single parameter however long the list is, and an empty list is valid and
    // matches nothing.
    case NSPredicate::In: {
        QJsonArray array;
        for (const QVariant& v : p.value().toList())
            array.append(QJsonValue::fromVariant(bindable(v)));
        *sql = QStringLiteral("%1 IN (SELECT value FROM json_each(?))").arg(column);
        binds->append(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        return true;
    }
    default:
        break;
    }
    // Indexed by the numeric value of p.op(), so the entries must stay in the order of that enum.
    // "IS NOT" is used in place of "<>" because it also holds for a NULL column: a photo with no
    // burst identifier does differ from "X", while "<>" would give NULL and drop the row.
    static const char* const ops[] = {"=", "IS NOT", "<", "<=", ">", ">="};
    *sql = QStringLiteral("%1 %2 ?").arg(column, QLatin1String(ops[p.op()]));
    binds->append(bindable(p.value()));
    return true;
}

// json_each() numbers the elements of the array from 0 in its key column, so a query can return
// rows in the order they were asked for: ["B","A"] gives B the key 0 and A the key 1.
QString identifiersJSON(const QStringList& uuids)
{
    QJsonArray array;
    for (const QString& uuid : uuids)
        array.append(uuid);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The UUIDs of identifiers of the given kinds, without duplicates, in order.
QStringList uuidsOf(const QStringList& identifiers, const QStringList& suffixes)
{
    // Tries each identifier with each suffix and skips those that give no UUID. Duplicates must
    // go, because the results are joined to json_each() and a repeated UUID would yield its row
    // twice; the first occurrence keeps its place, so A, B, A becomes A, B.
    QStringList out;
    QSet<QString> seen;
    for (const QString& identifier : identifiers) {
        for (const QString& suffix : suffixes) {
            const QString uuid = PHLocalIdentifier::uuidOf(identifier, suffix);
            if (!uuid.isEmpty() && !seen.contains(uuid)) {
                seen.insert(uuid);
                out << uuid;
            }
        }
    }
    return out;
}

// Orders two property values of collections for the sort in fetchCollections(): negative, zero or
// positive as a comes before, with or after b. The type of a decides how both are compared, so
// both should come from the same key.
int compareValues(const QVariant& a, const QVariant& b)
{
    const bool na = !a.isValid() || a.isNull();
    const bool nb = !b.isValid() || b.isNull();
    // A missing value comes before a present one and equals another missing one. Both cases are
    // needed for a consistent order, which std::stable_sort requires.
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    if (a.metaType().id() == QMetaType::QString)
        return QString::localeAwareCompare(a.toString(), b.toString());
    // Compared as whole milliseconds, so the time zones of the two dates play no part.
    if (a.metaType().id() == QMetaType::QDateTime) {
        const qint64 x = toMs(a.toDateTime()), y = toMs(b.toDateTime());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Counts, flags and other numbers all end up here and are compared as doubles.
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

/// The assets as the smart albums see them, brought up to date from the change sequence, so
/// that their counts and dates need no pass over the asset table after every change.
struct PHLibraryDatabase::SmartRows {
    // The change number up to which the rows are current. The value -1 means that they cannot be
    // used, either because nothing was loaded yet or because a read failed, and makes
    // updateSmartRows() load everything.
    qint64 sequence = -1;
    std::vector<SmartRow> rows; ///< trashed assets left out; by row id
};

// Takes over the open connection, which the destructor closes. The path has to be absolute and
// cleaned, as open() passes it, because absolutePath() compares it as text.
PHLibraryDatabase::PHLibraryDatabase(sqlite3* db, QString libraryPath)
    : m_db(db), m_libraryPath(std::move(libraryPath))
{
}

PHLibraryDatabase::~PHLibraryDatabase()
{
    // The v2 form accepts a connection that still has unfinished statements and frees it once the
    // last of them is finalized.
    sqlite3_close_v2(m_db);
}

QString PHLibraryDatabase::databasePath(const QString& libraryPath)
{
    return QDir(libraryPath).filePath(PHLibraryLayout::databaseFolder + QLatin1Char('/') + PHLibraryLayout::databaseFile);
}

// Opens a library, or makes one when create is set, and gives null with an error on failure. The
// checks run from the cheapest to the most specific: is the file there, can it be opened, can it
// be read, is its schema known, does it belong to a library. The first step that writes inside an
// existing database is prepareSchema(), at the very end.
std::unique_ptr<PHLibraryDatabase> PHLibraryDatabase::open(const QString& libraryPath, bool create, NSError* error)
{
    const QString root = QDir::cleanPath(QFileInfo(libraryPath).absoluteFilePath());
    const QString dbPath = databasePath(root);
    const bool exists = QFileInfo(dbPath).isFile();
    // Checked by hand so that the caller gets a "missing resource" error with the path and not
    // SQLite's general failure to open a file.
    if (!exists && !create) {
        setError(error, libraryError(PHPhotosErrorMissingResource,
                                     QStringLiteral("The photo library has no database at \"%1\".").arg(dbPath), dbPath));
        return nullptr;
    }
    // The folders come first because SQLite creates the database file but not the directories
    // above it. mkpath() also succeeds for a folder that exists, so opening an existing library
    // with create set passes through here unharmed.
    if (create) {
        QDir dir;
        for (const QString& folder : {PHLibraryLayout::databaseFolder, PHLibraryLayout::originalsFolder,
                                      PHLibraryLayout::cloudFolder, PHLibraryLayout::renditionsFolder}) {
            if (!dir.mkpath(QDir(root).filePath(folder))) {
                setError(error, libraryError(PHPhotosErrorNotEnoughSpace,
                                             QStringLiteral("Could not create the library folder \"%1\".").arg(root), root));
                return nullptr;
            }
        }
    }

    sqlite3* db = nullptr;
    // Without the create flag SQLite refuses a missing file, which covers one that disappears
    // after the check above.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(dbPath.toUtf8().constData(), &db, flags, nullptr);
    // A failed open usually still hands back a connection. It holds the error text, so the error
    // is built first, and then it must be closed like any other.
    if (rc != SQLITE_OK) {
        setError(error, databaseError(db, rc, QStringLiteral("Could not open the library database")));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Set before the first query, so that even the checks below wait for another process that is
    // writing.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Makes step() and the other calls return the detailed codes, such as 2067 for a violated
    // UNIQUE constraint where the plain code would be 19.
    sqlite3_extended_result_codes(db, 1);
    // From here on the object owns the connection, so each early return below closes it.
    std::unique_ptr<PHLibraryDatabase> library(new PHLibraryDatabase(db, root));

    // Read before anything writes: a corrupt or foreign file fails here and stays as it was.
    qint64 version = -1;
    qint64 tables = -1;
    {
        // Opening alone does not read the file; this first query does, so a damaged header shows
        // up here. The braces end the statement before prepareSchema() switches the journal mode,
        // which SQLite refuses while another read is open.
        Statement s(db, QStringLiteral("PRAGMA user_version"));
        if (s.prepared() && s.step() == SQLITE_ROW)
            version = s.int64(0);
        else {
            setError(error, databaseError(db, s.resultCode(), QStringLiteral("The library database is damaged")));
            return nullptr;
        }
    }
    {
        // Counts tables and indexes together. The number itself does not matter, only whether the
        // file contains anything.
        Statement s(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (s.prepared() && s.step() == SQLITE_ROW)
            tables = s.int64(0);
        else {
            setError(error, databaseError(db, s.resultCode(), QStringLiteral("The library database is damaged")));
            return nullptr;
        }
    }
    // A later schema may keep its data differently, so the file is left alone and not read by the
    // rules of this one.
    if (version > kSchemaVersion) {
        setError(error, libraryError(PHPhotosErrorLibraryVolumeOffline,
                                     QStringLiteral("The photo library was made by a newer version (%1).").arg(version),
                                     dbPath));
        return nullptr;
    }
    // SQLite reports user_version 0 for a file that has not set it. With no tables that is a new
    // or empty file; with tables it is some other program's database, which is refused. Version 0
    // with 5 tables is refused, version 0 with none is fresh, and version 1 goes on to
    // prepareSchema().
    const bool fresh = version == 0 && tables == 0;
    if (version == 0 && !fresh) {
        setError(error, libraryError(PHPhotosErrorInvalidResource,
                                     QStringLiteral("\"%1\" is not a photo library database.").arg(dbPath), dbPath));
        return nullptr;
    }
    // An empty file exists but the caller did not ask for a new library, so none is made in it.
    if (fresh && !create) {
        setError(error, libraryError(PHPhotosErrorMissingResource,
                                     QStringLiteral("The photo library database \"%1\" is empty.").arg(dbPath), dbPath));
        return nullptr;
    }
    // On failure the unique_ptr goes out of scope and closes the connection.
    if (!library->prepareSchema(fresh, error))
        return nullptr;
    return library;
}

bool PHLibraryDatabase::prepareSchema(bool fresh, NSError* error)
{
    {
        Statement s(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!s.prepared() || s.step() != SQLITE_ROW || s.text(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not use the library database")));
            return false;
        }
    }
    // Large fetches read the whole asset table: keep it cached between fetches. (No memory
    // mapping: a file shortened by another process would fault instead of failing.)
    if (!execute("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; "
                 "PRAGMA cache_size=-65536;", error))
        return false;
    if (!fresh)
        return true; // version 1 is the only one so far: nothing to migrate
    // All of the setup is one transaction: either a complete library appears or the file stays
    // empty and can be set up at the next attempt.
    return transaction(
        [this](NSError* e) {
            // Another process may have made the schema while this one waited for the lock.
            {
                // The emptiness test in open() ran without a lock. Now the write lock is held, so
                // this answer cannot change any more; a finished schema means there is nothing
                // left to do, and creating the tables again would fail.
                Statement s(m_db, QStringLiteral("PRAGMA user_version"));
                if (s.prepared() && s.step() == SQLITE_ROW && s.int64(0) == kSchemaVersion)
                    return true;
            }
            // The schema is a script of many statements, which Statement would cut off after the
            // first.
            if (!execute(kSchema, e))
                return false;
            {
                // Both rows go in with one statement, each question mark standing for the value
                // next to its key.
                Statement s(m_db, QStringLiteral("INSERT INTO library_info(key, value) VALUES('uuid', ?), ('created', ?)"));
                s.bind(1, PHLocalIdentifier::newUUID());
                s.bind(2, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
                if (s.step() != SQLITE_DONE) {
                    setError(e, databaseError(m_db, s.resultCode(), QStringLiteral("Could not create the library")));
                    return false;
                }
            }
            // Numbers the albums in table order: All Photos gets 0, Favorites 1, and so on to 14
            // for Long Exposure. insertCollection() leaves the 0 of a smart album as it is, where
            // for other collections it would mean "put it last".
            qint64 position = 0;
            for (const SmartAlbum& album : kSmartAlbums) {
                PHCollectionRecord record;
                record.type = PHAssetCollectionTypeSmartAlbum;
                record.subtype = album.subtype;
                record.title = QString::fromLatin1(album.title);
                record.position = position++;
                // Goes through the normal path, so each album also gets a log entry; a new library
                // therefore starts with the change numbers 1 to 15.
                if (!insertCollection(&record, QString(), e))
                    return false;
            }
            // Written last as the mark of a complete schema, and undone with the rest if the
            // transaction fails. The number must equal kSchemaVersion, or the check at the start
            // of this transaction would not recognise a finished library.
            return execute("PRAGMA user_version=1", e);
        },
        error);
}

// Turns a path stored in the resources table into a full one, and gives an empty string for a path
// that is empty, absolute or leads out of the library. Callers have to check for the empty string.
QString PHLibraryDatabase::absolutePath(const QString& relativePath) const
{
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath))
        return {};
    // Cleaning resolves ".." before the test below: in a library at "/lib", "originals/a.jpg"
    // becomes "/lib/originals/a.jpg", while "originals/../../x" becomes "/x" and is turned down.
    const QString path = QDir::cleanPath(m_libraryPath + QLatin1Char('/') + relativePath);
    // The slash belongs to the prefix. Without it "../lib2/x" would become "/lib2/x" and pass as a
    // path inside "/lib".
    if (!path.startsWith(m_libraryPath + QLatin1Char('/')))
        return {};
    return path;
}

// Runs one or more statements that take no values and whose rows do not matter. It stops at the
// first failure, and what ran before stays in effect unless a transaction is rolled back around
// it.
bool PHLibraryDatabase::execute(const char* sql, NSError* error)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        setError(error, databaseError(m_db, rc, QStringLiteral("Library database statement failed")));
        // SQLite allocated this copy of the message, so it has to be freed here; the error above
        // takes its text from the connection.
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Runs the body between BEGIN and COMMIT, and rolls back when it answers false. SQLite does not
// nest transactions, so a body must not call this again; that is also why the writing methods
// leave the transaction to their caller.
bool PHLibraryDatabase::transaction(const std::function<bool(NSError*)>& body, NSError* error)
{
    // IMMEDIATE takes the write lock at the start. What the body reads then stays true until it
    // writes, and waiting for another writer happens here, not halfway through.
    if (!execute("BEGIN IMMEDIATE", error))
        return false;
    // The body's error is collected separately, so that a body that fails without giving a reason
    // still leaves the caller with a general internal error.
    NSError inner;
    if (!body(&inner)) {
        execute("ROLLBACK", nullptr);
        setError(error, inner ? inner : NSError(PHPhotosErrorDomain, PHPhotosErrorInternalError));
        return false;
    }
    // A commit can fail and leave the transaction open. The rollback ends it, since the next BEGIN
    // on this connection would fail otherwise.
    if (!execute("COMMIT", error)) {
        execute("ROLLBACK", nullptr);
        return false;
    }
    return true;
}

// Adds an entry to the log and stamps its number on the asset or collection concerned. Gives the
// number, or -1 on failure; numbers start at 1, so callers test for a result above 0. It runs
// statements of its own, so callers must look at sqlite3_changes() and sqlite3_last_insert_rowid()
// before they call this.
qint64 PHLibraryDatabase::recordChange(const QString& kind, const QString& entity, const QString& uuid, NSError* error)
{
    Statement s(m_db, QStringLiteral("INSERT INTO changes(time, kind, entity, uuid) VALUES(?, ?, ?, ?)"));
    s.bindAll({QDateTime::currentMSecsSinceEpoch(), kind, entity, uuid});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not record a change")));
        return -1;
    }
    // The seq column is the table's integer primary key, so the last inserted row id is the new
    // change number.
    const qint64 seq = sqlite3_last_insert_rowid(m_db);
    // The table name comes from this fixed choice, not from the argument. The entity "resource"
    // has no table here, so its entries reach the log but stamp no row.
    const QString table = entity == QLatin1String("asset") ? QStringLiteral("assets")
        : entity == QLatin1String("collection")           ? QStringLiteral("collections")
                                                           : QString();
    // For a deleted collection, or for the uuid "*", no row matches and only the log entry
    // remains.
    if (!table.isEmpty()) {
        Statement u(m_db, QStringLiteral("UPDATE %1 SET change_seq = ? WHERE uuid = ?").arg(table));
        u.bindAll({seq, uuid});
        u.step();
    }
    return seq;
}

// The number of the newest change: 0 for an empty log, thanks to coalesce(), and -1 when it cannot
// be read. Comparing it with a remembered number shows whether anything was logged in between.
qint64 PHLibraryDatabase::lastChangeSequence(NSError* error)
{
    Statement s(m_db, QStringLiteral("SELECT coalesce(max(seq), 0) FROM changes"));
    if (!s.prepared() || s.step() != SQLITE_ROW) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not read the change sequence")));
        return -1;
    }
    return s.int64(0);
}

// The is_list test is needed because folders use the type value 2 as well. An empty string means
// there is no such album or that the lookup failed.
QString PHLibraryDatabase::smartAlbumUUID(int subtype)
{
    Statement s(m_db, QStringLiteral("SELECT uuid FROM collections WHERE is_list = 0 AND type = 2 AND subtype = ? ORDER BY id LIMIT 1"));
    s.bind(1, subtype);
    return s.step() == SQLITE_ROW ? s.text(0) : QString();
}

// Writes the asset, then its resources, then the log entry, and completes the caller's records
// with UUIDs, row ids, positions and the change number. Inside transaction(), a failure at a later
// resource also takes back the asset row written before it.
bool PHLibraryDatabase::insertAsset(PHAssetRecord* a, QList<PHResourceRecord>* resources, NSError* error)
{
    if (a->uuid.isEmpty())
        a->uuid = PHLocalIdentifier::newUUID();
    // The added_date column may not be NULL, and Recently Added depends on it.
    if (!a->addedDate.isValid())
        a->addedDate = QDateTime::currentDateTimeUtc();
    // Names 19 columns, and the values bound below follow the same order. The columns trashed and
    // change_seq are left to their defaults; recordChange() fills in the second at the end.
    Statement s(m_db, QStringLiteral(
        "INSERT INTO assets(uuid, media_type, media_subtypes, source_type, pixel_width, pixel_height, orientation, "
        "creation_date, modification_date, added_date, duration, favorite, hidden, latitude, longitude, altitude, "
        "burst_identifier, burst_selection_types, represents_burst) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // An invalid variant, which bind() stores as NULL; it stands for a missing date, place or
    // burst.
    const QVariant null;
    const bool hasLocation = a->location.has_value();
    s.bindAll({a->uuid, int(a->mediaType), a->mediaSubtypes, a->sourceType, a->pixelWidth, a->pixelHeight,
               a->orientation, a->creationDate.isValid() ? QVariant(toMs(a->creationDate)) : null,
               a->modificationDate.isValid() ? QVariant(toMs(a->modificationDate)) : null, toMs(a->addedDate),
               a->duration, a->favorite, a->hidden,
               hasLocation ? QVariant(a->location->coordinate().latitude) : null,
               hasLocation ? QVariant(a->location->coordinate().longitude) : null,
               hasLocation && std::isfinite(a->location->altitude()) ? QVariant(a->location->altitude()) : null,
               a->burstIdentifier.isEmpty() ? null : QVariant(a->burstIdentifier), a->burstSelectionTypes,
               a->representsBurst});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not add the asset")));
        return false;
    }
    // Read at once, because each resource inserted below replaces the connection's last row id.
    a->rowID = sqlite3_last_insert_rowid(m_db);
    // The order of the list becomes the stored order, whatever position the records had before:
    // three resources get 0, 1 and 2.
    int position = 0;
    for (PHResourceRecord& r : *resources) {
        Statement rs(m_db, QStringLiteral("INSERT INTO resources(asset_id, position, type, uti, original_filename, path, "
                                          "in_cloud, file_size) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"));
        r.assetRowID = a->rowID;
        r.assetUUID = a->uuid;
        r.position = position++;
        rs.bindAll({r.assetRowID, r.position, int(r.type), r.uniformTypeIdentifier, r.originalFilename, r.relativePath,
                    r.inCloud, r.fileSize});
        if (rs.step() != SQLITE_DONE) {
            setError(error, databaseError(m_db, rs.resultCode(), QStringLiteral("Could not add a resource")));
            return false;
        }
        r.rowID = sqlite3_last_insert_rowid(m_db);
    }
    // Logged after all rows are in place, so that the entry stands for a complete asset.
    a->changeSequence = recordChange(QStringLiteral("insert"), QStringLiteral("asset"), a->uuid, error);
    return a->changeSequence > 0;
}

// Adds an album, a folder or, during setup, a smart album, and fills in the record's UUID, parent,
// position and row id. An empty parentUUID puts it at the top level, where the parent is NULL.
bool PHLibraryDatabase::insertCollection(PHCollectionRecord* c, const QString& parentUUID, NSError* error)
{
    if (c->uuid.isEmpty())
        c->uuid = PHLocalIdentifier::newUUID();
    QVariant parent;
    if (!parentUUID.isEmpty()) {
        // Only a folder can be a parent; the UUID of an album is answered with "No folder", just
        // like an unknown one.
        Statement p(m_db, QStringLiteral("SELECT id FROM collections WHERE uuid = ? AND is_list = 1"));
        p.bind(1, parentUUID);
        if (p.step() != SQLITE_ROW) {
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                                     QStringLiteral("No folder \"%1\".").arg(parentUUID)));
            return false;
        }
        parent = p.int64(0);
        c->parentRowID = p.int64(0);
    }
    // Smart albums come with their places; a folder's type shares the smart albums' value.
    if (c->position == 0 && (c->isList || c->type != PHAssetCollectionTypeSmartAlbum)) {
        // Places the collection after its last sibling. "IS ?" also matches NULL, so it works for
        // the top level, where "= ?" would find nothing. Smart albums are counted there too: with
        // theirs at 0 to 14, the first album a user makes gets 15, while the first one in an empty
        // folder gets 0.
        Statement p(m_db, QStringLiteral("SELECT coalesce(max(position), -1) + 1 FROM collections WHERE parent_id IS ?"));
        p.bind(1, parent);
        if (p.step() == SQLITE_ROW)
            c->position = p.int64(0);
    }
    Statement s(m_db, QStringLiteral("INSERT INTO collections(uuid, is_list, type, subtype, title, parent_id, position, "
                                     "created) VALUES(?, ?, ?, ?, ?, ?, ?, ?)"));
    s.bindAll({c->uuid, c->isList, c->type, c->subtype, c->title, parent, c->position, QDateTime::currentMSecsSinceEpoch()});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not add the collection")));
        return false;
    }
    // Taken before recordChange() inserts its own row.
    c->rowID = sqlite3_last_insert_rowid(m_db);
    return recordChange(QStringLiteral("insert"), QStringLiteral("collection"), c->uuid, error) > 0;
}

// Appends assets to an ordinary album, in the order given. Folders and smart albums are refused,
// the latter because their content follows from a condition and not from memberships.
bool PHLibraryDatabase::addAssetsToCollection(const QString& collectionUUID, const QStringList& assetUUIDs, NSError* error)
{
    qint64 collectionID = 0;
    {
        Statement s(m_db, QStringLiteral("SELECT id FROM collections WHERE uuid = ? AND is_list = 0 AND type = 1"));
        s.bind(1, collectionUUID);
        if (s.step() != SQLITE_ROW) {
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                                     QStringLiteral("No album \"%1\".").arg(collectionUUID)));
            return false;
        }
        collectionID = s.int64(0);
    }
    for (const QString& uuid : assetUUIDs) {
        // One statement looks up the asset and the next free place: if the last position is 4, the
        // next asset gets 5. An asset that is already a member violates the primary key and is
        // ignored, so it keeps its old place.
        Statement s(m_db, QStringLiteral(
            "INSERT OR IGNORE INTO memberships(collection_id, asset_id, position) "
            "SELECT ?, a.id, (SELECT coalesce(max(position), -1) + 1 FROM memberships WHERE collection_id = ?) "
            "FROM assets a WHERE a.uuid = ?"));
        s.bindAll({collectionID, collectionID, uuid});
        if (s.step() != SQLITE_DONE) {
            setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not add to the album")));
            return false;
        }
        // Nothing was inserted, which has two possible reasons. The extra query tells them apart:
        // being a member already is fine, an unknown asset is an error.
        if (sqlite3_changes(m_db) == 0) {
            // Already a member, or no such asset.
            Statement check(m_db, QStringLiteral("SELECT 1 FROM assets WHERE uuid = ?"));
            check.bind(1, uuid);
            if (check.step() != SQLITE_ROW) {
                setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                                         QStringLiteral("No asset \"%1\".").arg(uuid)));
                return false;
            }
        }
    }
    // One entry covers the whole call, even when all the assets were members already.
    return recordChange(QStringLiteral("update"), QStringLiteral("collection"), collectionUUID, error) > 0;
}

// Changes one of three flags and the modification date with it. The column name becomes part of
// the statement, since SQL cannot bind names, so it has to be on the list first.
bool PHLibraryDatabase::setAssetFlag(const QString& assetUUID, const QString& column, bool value, NSError* error)
{
    static const QStringList allowed = {QStringLiteral("favorite"), QStringLiteral("hidden"), QStringLiteral("trashed")};
    if (!allowed.contains(column)) {
        setError(error, NSError(PHPhotosErrorDomain, PHPhotosErrorChangeNotSupported));
        return false;
    }
    Statement s(m_db, QStringLiteral("UPDATE assets SET %1 = ?, modification_date = ? WHERE uuid = ?").arg(column));
    s.bindAll({value, QDateTime::currentMSecsSinceEpoch(), assetUUID});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not change the asset")));
        return false;
    }
    // SQLite counts matched rows, even if the flag already had this value, so 0 means that no
    // asset has the UUID.
    if (sqlite3_changes(m_db) == 0) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                                 QStringLiteral("No asset \"%1\".").arg(assetUUID)));
        return false;
    }
    return recordChange(QStringLiteral("update"), QStringLiteral("asset"), assetUUID, error) > 0;
}

// Notes where a resource's file is now and whether it is still to be downloaded. The file itself
// is not touched here.
bool PHLibraryDatabase::setResourceLocation(qint64 resourceRowID, const QString& relativePath, bool inCloud, NSError* error)
{
    Statement s(m_db, QStringLiteral("UPDATE resources SET path = ?, in_cloud = ? WHERE id = ?"));
    s.bindAll({relativePath, inCloud, resourceRowID});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not change the resource")));
        return false;
    }
    // The log has no notion of a resource's own identity, so the entry carries the UUID of the
    // asset it belongs to.
    Statement a(m_db, QStringLiteral("SELECT a.uuid FROM assets a JOIN resources r ON r.asset_id = a.id WHERE r.id = ?"));
    a.bind(1, resourceRowID);
    // An id that no resource has altered nothing above, so there is nothing to log.
    if (a.step() != SQLITE_ROW)
        return true;
    // With the entity "resource", updateSmartRows() passes over the entry, which fits because
    // smart albums do not depend on where files are.
    return recordChange(QStringLiteral("update"), QStringLiteral("resource"), a.text(0), error) > 0;
}

// Fills the library with made-up photos inside one SQL statement, which avoids a round trip for
// each row. The recursive part counts 1, 2, 3 up to count; each number yields a photo of 6000 by
// 4000 pixels with random hex digits grouped 8-4-4-4-12 as its UUID and a random creation time in
// the given span. Every tenth one is a favorite. No resources are made.
bool PHLibraryDatabase::insertSyntheticAssets(qint64 count, const QDateTime& firstDate, int days, NSError* error)
{
    Statement s(m_db, QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO assets(uuid, media_type, pixel_width, pixel_height, creation_date, added_date, favorite) "
        "SELECT upper(substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-' || substr(h, 13, 4) || '-' || "
        "substr(h, 17, 4) || '-' || substr(h, 21, 12)), 1, 6000, 4000, ? + abs(random()) % ?, ?, (i % 10) = 0 "
        "FROM (SELECT i, hex(randomblob(16)) AS h FROM n)"));
    // Two days give 172,800,000 ms. The cast comes first because an int would overflow from 25
    // days on, and the minimum of 1 keeps the remainder in the SQL from dividing by zero.
    const qint64 spanMs = std::max<qint64>(1, qint64(days) * 24 * 3600 * 1000);
    s.bindAll({count, toMs(firstDate), spanMs, QDateTime::currentMSecsSinceEpoch()});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not add synthetic assets")));
        return false;
    }
    // The uuid "*" stands for "many assets" and saves an entry for each. updateSmartRows() answers
    // it by reading the whole table again.
    return recordChange(QStringLiteral("insert"), QStringLiteral("asset"), QStringLiteral("*"), error) > 0;
}

namespace {

// Reads the columns in the order of kResourceColumns; the two have to be changed together.
PHResourceRecord readResource(const Statement& s)
{
    PHResourceRecord r;
    r.rowID = s.int64(0);
    r.assetRowID = s.int64(1);
    r.assetUUID = s.text(2);
    r.position = int(s.int64(3));
    r.type = PHAssetResourceType(s.int64(4));
    r.uniformTypeIdentifier = s.text(5);
    r.originalFilename = s.text(6);
    r.relativePath = s.text(7);
    r.inCloud = s.int64(8) != 0;
    r.fileSize = s.int64(9);
    return r;
}

// Includes the asset's UUID, so a query that uses this list must join resources as "r" with assets
// as "a".
const char* const kResourceColumns =
    "r.id, r.asset_id, a.uuid, r.position, r.type, r.uti, r.original_filename, r.path, r.in_cloud, r.file_size";

} // namespace

// The resources in their stored order. An unknown asset gives an empty list without an error, so
// an empty result alone does not mean failure.
QList<PHResourceRecord> PHLibraryDatabase::resourcesForAsset(const QString& assetUUID, NSError* error)
{
    QList<PHResourceRecord> out;
    Statement s(m_db, QStringLiteral("SELECT %1 FROM resources r JOIN assets a ON a.id = r.asset_id WHERE a.uuid = ? "
                                     "ORDER BY r.position").arg(QLatin1String(kResourceColumns)));
    s.bind(1, assetUUID);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out.append(readResource(s));
    // The loop ends both at the last row and on an error. Only SQLITE_DONE means that the list is
    // complete; otherwise the rows read so far are dropped.
    if (rc != SQLITE_DONE) {
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the resources")));
        return {};
    }
    return out;
}

// Does the work of resourcesForAsset() for many assets with few statements. An asset without
// resources has no entry in the hash. The UUIDs are expected to be distinct, since each chunk is
// looked up separately.
QHash<QString, QList<PHResourceRecord>> PHLibraryDatabase::resourcesForAssets(const QStringList& assetUUIDs, NSError* error)
{
    QHash<QString, QList<PHResourceRecord>> out;
    // Chunks keep each statement well below SQLite's limit of bound parameters.
    constexpr qsizetype kChunk = 500;
    // 1200 UUIDs are handled as 500, 500 and 200; mid() shortens the last chunk by itself.
    for (qsizetype start = 0; start < assetUUIDs.size(); start += kChunk) {
        const QStringList chunk = assetUUIDs.mid(start, kChunk);
        QStringList marks;
        marks.reserve(chunk.size());
        for (qsizetype i = 0; i < chunk.size(); ++i)
            marks.append(QStringLiteral("?"));
        Statement s(m_db, QStringLiteral("SELECT %1 FROM resources r JOIN assets a ON a.id = r.asset_id WHERE a.uuid IN (%2) "
                                         "ORDER BY r.asset_id, r.position")
                              .arg(QLatin1String(kResourceColumns), marks.join(QLatin1Char(','))));
        // The list counts from 0 and SQLite's parameters from 1.
        for (qsizetype i = 0; i < chunk.size(); ++i)
            s.bind(int(i + 1), chunk.at(i));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            PHResourceRecord record = readResource(s);
            // The query orders by asset and then by position, so appending keeps each asset's
            // resources in their stored order.
            out[record.assetUUID].append(std::move(record));
        }
        if (rc != SQLITE_DONE) {
            setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the resources")));
            return {};
        }
    }
    return out;
}

// An empty result with no error set means that there is no such resource; after a failed read the
// error is set.
std::optional<PHResourceRecord> PHLibraryDatabase::resourceWithRowID(qint64 rowID, NSError* error)
{
    Statement s(m_db, QStringLiteral("SELECT %1 FROM resources r JOIN assets a ON a.id = r.asset_id WHERE r.id = ?")
                          .arg(QLatin1String(kResourceColumns)));
    s.bind(1, rowID);
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return readResource(s);
    if (rc != SQLITE_DONE)
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the resource")));
    return std::nullopt;
}

// Answers a query with objects: collections and folders come from fetchCollections(), assets from
// their records. Both paths dereference query.options, so it must not be null. On failure the list
// is left empty, without partial results.
bool PHLibraryDatabase::fetch(const PHFetchQuery& query, QList<PHObjectPtr>* out, NSError* error)
{
    out->clear();
    if (query.entity != PHFetchQuery::Assets) {
        const bool ok = fetchCollections(query, out, error);
        if (!ok)
            out->clear();
        return ok;
    }
    // Records are gathered as plain values first, so that filtering, sorting and limiting are over
    // before any object is made.
    std::vector<PHAssetRecord> records;
    if (!fetchAssetRecords(query, &records, error))
        return false;
    out->reserve(qsizetype(records.size()));
    for (PHAssetRecord& r : records)
        out->append(std::make_shared<PHAsset>(std::move(r)));
    return true;
}

bool PHLibraryDatabase::fetchAssetRecords(const PHFetchQuery& query, std::vector<PHAssetRecord>* out, NSError* error)
{
    return fetchAssetRecords(query, nullptr, out, error);
}

// Checks which of the given assets still belong to the query's result, for instance after a
// change. Neither order nor limit is applied, so the caller must sort the records in itself.
bool PHLibraryDatabase::fetchAssetRecordsAmong(const PHFetchQuery& query, const QStringList& assetUUIDs,
                                               std::vector<PHAssetRecord>* out, NSError* error)
{
    return fetchAssetRecords(query, &assetUUIDs, out, error);
}

// Gathers the query from parts: a scope that may add a join, conditions with their values, and an
// order. Then it reads all rows into records. A container that is unknown, or that is a folder,
// gives an empty result and true, so false is kept for real failures.
bool PHLibraryDatabase::fetchAssetRecords(const PHFetchQuery& query, const QStringList* among,
                                          std::vector<PHAssetRecord>* out, NSError* error)
{
    out->clear();
    const PHFetchOptions& options = *query.options;
    QString joins;
    // Deleted assets stay in the table with this flag, so the condition stands in each query built
    // here.
    QStringList where{QStringLiteral("a.trashed = 0")};
    // Two lists, because the joins stand before WHERE in the finished text. Their values have to
    // be bound first, in whatever order the code below collects them.
    QVariantList joinBinds, whereBinds;
    QString defaultOrder = QStringLiteral("a.creation_date, a.id");
    // Selected in the last column as containerPosition. It stays 0 unless an album or a list of
    // identifiers gives each asset a place.
    QString position = QStringLiteral("0");
    bool includeHidden = options.includeHiddenAssets();
    // A burst shows as its representative photo unless all its photos are asked for.
    bool includeAllBurst = options.includeAllBurstAssets();

    if (query.scope == PHFetchQuery::InCollection) {
        Statement c(m_db, QStringLiteral("SELECT id, is_list, type, subtype FROM collections WHERE uuid = ?"));
        c.bind(1, query.containerUUID);
        const int rc = c.step();
        if (rc != SQLITE_ROW) {
            // Tells a failed read from a missing collection.
            if (rc != SQLITE_DONE) {
                setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the collection")));
                return false;
            }
            return true; // no such collection: nothing in it
        }
        if (c.int64(1) != 0)
            return true; // a folder holds no assets
        if (c.int64(2) == PHAssetCollectionTypeSmartAlbum) {
            // Smart albums have no memberships; their condition is looked up by subtype and added
            // to the others.
            const SmartAlbum* album = smartAlbum(int(c.int64(3)));
            if (!album)
                return true;
            where << smartCondition(*album, &whereBinds);
            includeHidden = true; // the condition decides
        } else {
            // The join with the album's memberships selects the assets and supplies their places
            // at the same time.
            joins = QStringLiteral(" JOIN memberships m ON m.asset_id = a.id AND m.collection_id = ?");
            joinBinds << c.int64(0);
            defaultOrder = QStringLiteral("m.position, a.creation_date, a.id");
            position = QStringLiteral("m.position");
        }
    } else if (query.scope == PHFetchQuery::LocalIdentifiers) {
        // Identifiers that do not have the asset suffix are dropped, so a list with none left ends
        // here without a query.
        const QStringList uuids = uuidsOf(query.identifiers, {PHLocalIdentifier::assetSuffix});
        if (uuids.isEmpty())
            return true;
        // The join both limits the result to the asked assets and brings the index of each in the
        // list. An identifier with no asset simply yields no row.
        joins = QStringLiteral(" JOIN json_each(?) j ON j.value = a.uuid");
        joinBinds << identifiersJSON(uuids);
        defaultOrder = QStringLiteral("j.key");
        position = QStringLiteral("j.key");
        // Asked for by name: the platform answers hidden assets and burst members too.
        includeHidden = true;
        includeAllBurst = true;
    }
    if (!includeHidden)
        where << QStringLiteral("a.hidden = 0");
    if (!includeAllBurst)
        where << QStringLiteral("(a.burst_identifier IS NULL OR a.represents_burst = 1)");
    // The value 0 means no restriction by media type.
    if (query.mediaType != 0) {
        where << QStringLiteral("a.media_type = ?");
        whereBinds << query.mediaType;
    }
    // A set of bits: one shared bit is enough, so an asset of source type 2 passes a filter of 3,
    // as 2 & 3 is 2. A filter of 0 leaves the sources open.
    if (options.includeAssetSourceTypes() != 0) {
        where << QStringLiteral("(a.source_type & ?) != 0");
        whereBinds << options.includeAssetSourceTypes();
    }
    if (!options.predicate().isNull()) {
        // The values go directly into whereBinds while the text is added to the conditions next,
        // which keeps both in the same order.
        QString sql, problem;
        if (!predicateSQL(options.predicate(), &sql, &whereBinds, &problem)) {
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalid, problem));
            return false;
        }
        where << QLatin1Char('(') + sql + QLatin1Char(')');
    }
    // One more condition, last in the text and so last among the values.
    if (among) {
        where << QStringLiteral("a.uuid IN (SELECT value FROM json_each(?))");
        whereBinds << identifiersJSON(*among);
    }
    // Parsed before the statement is built, so an unsupported sort key is reported without reading
    // anything.
    PHAssetOrder order;
    QString problem;
    if (!PHAssetOrder::fromSortDescriptors(options.sortDescriptors(), &order, &problem)) {
        setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalid, problem));
        return false;
    }
    // Sorting by the stored values is done here rather than by SQLite: a scan of the table and a
    // sort of the records is several times faster than walking an index and seeking every row.
    // A few records asked for by name need no order: the caller places them.
    const bool sortHere = !order.isContainerOrder() && !among;
    QString sql = QStringLiteral("SELECT %1, %2 FROM assets a%3 WHERE %4")
                      .arg(QLatin1String(kAssetColumns), position, joins, where.join(QLatin1String(" AND ")));
    // The limit may go into the SQL only when SQLite does the ordering. Were it added before a
    // sort done here, a request for the 10 newest photos would give 10 arbitrary ones in order of
    // date; in that case order.sort() gets the limit.
    if (order.isContainerOrder() && !among) {
        sql += QStringLiteral(" ORDER BY ") + defaultOrder;
        if (options.fetchLimit() > 0)
            sql += QStringLiteral(" LIMIT %1").arg(options.fetchLimit());
    }

    Statement s(m_db, sql);
    if (!s.prepared()) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not fetch assets")));
        return false;
    }
    s.bindAll(joinBinds + whereBinds);
    // Reserves room for the whole table, an upper limit on the result, so that a large fetch does
    // not move its records again and again. With a limit in the SQL, or a short list in among,
    // that would be wasted memory.
    if (!among && (options.fetchLimit() == 0 || sortHere)) {
        Statement total(m_db, QStringLiteral("SELECT count(*) FROM assets"));
        if (total.prepared() && total.step() == SQLITE_ROW)
            out->reserve(size_t(total.int64(0)));
    }
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        // The record is created in the vector and filled there, which saves copying it.
        out->emplace_back();
        readAsset(s, out->back());
        // The extra column that follows the asset columns, index 21.
        out->back().containerPosition = s.int64(kAssetColumnCount);
    }
    if (rc != SQLITE_DONE) {
        // Half a result could be mistaken for a full one, so nothing is handed out.
        out->clear();
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not fetch assets")));
        return false;
    }
    if (sortHere)
        order.sort(out, size_t(options.fetchLimit()));
    return true;
}

// True for the Recently Added album, whose assets drop out as they pass 30 days although no change
// is logged. A caller that compares change numbers to see whether a result is current needs to ask
// this too.
bool PHLibraryDatabase::fetchFollowsClock(const PHFetchQuery& query)
{
    if (query.entity != PHFetchQuery::Assets || query.scope != PHFetchQuery::InCollection)
        return false;
    Statement c(m_db, QStringLiteral("SELECT 1 FROM collections WHERE uuid = ? AND is_list = 0 AND type = ? AND subtype = ?"));
    c.bindAll({query.containerUUID, int(PHAssetCollectionTypeSmartAlbum), int(PHAssetCollectionSubtypeSmartAlbumRecentlyAdded)});
    return c.step() == SQLITE_ROW;
}

// Maps UUIDs to row ids, trashed assets included. An unknown UUID is missing from the hash; after
// a failed read the hash may be incomplete, so the error should be checked.
QHash<QString, qint64> PHLibraryDatabase::assetRowIDs(const QStringList& assetUUIDs, NSError* error)
{
    QHash<QString, qint64> out;
    Statement s(m_db, QStringLiteral("SELECT uuid, id FROM assets WHERE uuid IN (SELECT value FROM json_each(?))"));
    s.bind(1, identifiersJSON(assetUUIDs));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out.insert(s.text(0), s.int64(1));
    if (rc != SQLITE_DONE)
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the assets")));
    return out;
}

// Works in stages: select the rows by SQL, add counts and dates, make objects, then filter, sort
// and limit those in memory. The last three cannot move into the SQL because predicates and sort
// keys may name properties that are worked out after the rows are read.
bool PHLibraryDatabase::fetchCollections(const PHFetchQuery& query, QList<PHObjectPtr>* out, NSError* error)
{
    QStringList where;
    QVariantList binds;
    QString joins;
    QString order = QStringLiteral("c.position, c.id");
    // Queries for either kind add no condition here and so get albums and folders alike.
    switch (query.entity) {
    case PHFetchQuery::AssetCollections: where << QStringLiteral("c.is_list = 0"); break;
    case PHFetchQuery::CollectionLists: where << QStringLiteral("c.is_list = 1"); break;
    default: break;
    }
    switch (query.scope) {
    case PHFetchQuery::All:
        break;
    case PHFetchQuery::LocalIdentifiers: {
        QStringList suffixes;
        // The kinds asked for decide which suffixes count, so an album's identifier gives nothing
        // in a query for folders.
        if (query.entity != PHFetchQuery::CollectionLists)
            suffixes << PHLocalIdentifier::assetCollectionSuffix;
        if (query.entity != PHFetchQuery::AssetCollections)
            suffixes << PHLocalIdentifier::collectionListSuffix;
        const QStringList uuids = uuidsOf(query.identifiers, suffixes);
        if (uuids.isEmpty())
            return true;
        joins = QStringLiteral(" JOIN json_each(?) j ON j.value = c.uuid");
        binds << identifiersJSON(uuids);
        order = QStringLiteral("j.key");
        break;
    }
    // Folders share the type value 2 with smart albums; the is_list condition from above is what
    // keeps them apart when one kind is asked for.
    case PHFetchQuery::OfType:
        where << QStringLiteral("c.type = ?");
        binds << query.type;
        if (query.subtype != PHAssetCollectionSubtypeAny) {
            where << QStringLiteral("c.subtype = ?");
            binds << query.subtype;
        }
        break;
    // Smart albums have no parent either, so they need to be excluded by name of type.
    case PHFetchQuery::TopLevel:
        where << QStringLiteral("c.parent_id IS NULL AND NOT (c.is_list = 0 AND c.type = 2)");
        break;
    case PHFetchQuery::InCollection:
        where << QStringLiteral("c.parent_id = (SELECT id FROM collections WHERE uuid = ? AND is_list = 1)");
        binds << query.containerUUID;
        break;
    // The folder directly above. At the top level the inner query gives NULL, which equals
    // nothing, so the result is empty.
    case PHFetchQuery::ContainingCollection:
        where << QStringLiteral("c.id = (SELECT parent_id FROM collections WHERE uuid = ?)");
        binds << query.containerUUID;
        break;
    case PHFetchQuery::ContainingAsset:
        if (query.type == PHAssetCollectionTypeAlbum) {
            where << QStringLiteral("c.type = 1 AND c.id IN (SELECT m.collection_id FROM memberships m JOIN assets a "
                                    "ON a.id = m.asset_id WHERE a.uuid = ?)");
            binds << query.containerUUID;
        } else if (query.type == PHAssetCollectionTypeSmartAlbum) {
            // Evaluate each smart album's condition on this one asset.
            QStringList held;
            // One short query per album on a single asset, using the same conditions as when the
            // album is opened, so both agree on who belongs where.
            for (const SmartAlbum& album : kSmartAlbums) {
                QVariantList b;
                const QString condition = smartCondition(album, &b);
                Statement t(m_db, QStringLiteral("SELECT 1 FROM assets a WHERE a.uuid = ? AND a.trashed = 0 AND %1")
                                      .arg(condition));
                // The asset's UUID stands first in the text; the condition's own value, if there
                // is one, comes after it.
                t.bindAll(QVariantList{query.containerUUID} + b);
                if (t.step() == SQLITE_ROW)
                    held << QString::number(album.subtype);
            }
            // Without this an empty IN list would still run a query that cannot find anything.
            if (held.isEmpty())
                return true;
            where << QStringLiteral("c.type = 2 AND c.subtype IN (%1)").arg(held.join(QLatin1Char(',')));
        } else {
            return true;
        }
        break;
    }

    // All rows are read and the statement is closed before the counting queries below begin.
    QList<PHCollectionRecord> records;
    {
        // A missing parent is read as 0, which is also how folderRow() denotes the top level.
        const QString sql = QStringLiteral("SELECT c.id, c.uuid, c.is_list, c.type, c.subtype, c.title, "
                                           "coalesce(c.parent_id, 0), c.position, c.change_seq FROM collections c%1%2 ORDER BY %3")
                                .arg(joins,
                                     where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QLatin1String(" AND ")),
                                     order);
        Statement s(m_db, sql);
        if (!s.prepared()) {
            setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not fetch collections")));
            return false;
        }
        s.bindAll(binds);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            PHCollectionRecord r;
            r.rowID = s.int64(0);
            r.uuid = s.text(1);
            r.isList = s.int64(2) != 0;
            r.type = int(s.int64(3));
            r.subtype = int(s.int64(4));
            r.title = s.text(5);
            r.parentRowID = s.int64(6);
            r.position = s.int64(7);
            r.changeSequence = s.int64(8);
            records.append(r);
        }
        if (rc != SQLITE_DONE) {
            setError(error, databaseError(m_db, rc, QStringLiteral("Could not fetch collections")));
            return false;
        }
    }

    // Counts and date ranges. Smart albums share one pass over the assets.
    bool anySmart = false;
    // Counting for smart albums is skipped entirely when none is in the result.
    for (const PHCollectionRecord& r : records)
        anySmart = anySmart || (!r.isList && r.type == PHAssetCollectionTypeSmartAlbum);
    // By subtype: the number of assets, then the first and last creation time in milliseconds,
    // invalid when no asset is dated.
    QHash<int, std::tuple<qint64, QVariant, QVariant>> smartStats;
    if (anySmart)
        smartStats = smartAlbumStatistics();
    for (PHCollectionRecord& r : records) {
        // For a folder the count is that of its direct children, not of the photos in them.
        if (r.isList) {
            Statement s(m_db, QStringLiteral("SELECT count(*) FROM collections WHERE parent_id = ?"));
            s.bind(1, r.rowID);
            if (s.step() == SQLITE_ROW)
                r.estimatedCount = s.int64(0);
            continue;
        }
        QVariant first, last;
        if (r.type == PHAssetCollectionTypeSmartAlbum) {
            // The fallback also covers a failed update of the cached rows; the album is then
            // listed with a count of 0.
            const auto stats = smartStats.value(r.subtype, {0, QVariant(), QVariant()});
            r.estimatedCount = std::get<0>(stats);
            first = std::get<1>(stats);
            last = std::get<2>(stats);
        } else {
            // Leaves out trashed and hidden assets and the lesser members of bursts, as a fetch
            // with default options does, so the count fits what such a fetch shows. min() and
            // max() skip undated photos and give NULL if all are undated.
            Statement s(m_db, QStringLiteral("SELECT count(*), min(a.creation_date), max(a.creation_date) FROM memberships m "
                                             "JOIN assets a ON a.id = m.asset_id WHERE m.collection_id = ? "
                                             "AND a.trashed = 0 AND a.hidden = 0 "
                                             "AND (a.burst_identifier IS NULL OR a.represents_burst = 1)"));
            s.bind(1, r.rowID);
            if (s.step() == SQLITE_ROW) {
                r.estimatedCount = s.int64(0);
                if (!s.isNull(1))
                    first = s.int64(1);
                if (!s.isNull(2))
                    last = s.int64(2);
            }
        }
        // Only a collection that holds photos has a date range.
        if (r.estimatedCount > 0 && first.isValid() && last.isValid()) {
            r.startDate = fromMs(first.toLongLong());
            r.endDate = fromMs(last.toLongLong());
        }
    }

    QList<PHCollectionPtr> objects;
    objects.reserve(records.size());
    for (const PHCollectionRecord& r : records) {
        if (r.isList)
            objects.append(std::make_shared<PHCollectionList>(r));
        else
            objects.append(std::make_shared<PHAssetCollection>(r));
    }
    const PHFetchOptions& options = *query.options;
    // Evaluated on the finished objects through valueForKey(), not through predicateSQL(), so the
    // counts and dates set above can be used in it.
    if (!options.predicate().isNull()) {
        QList<PHCollectionPtr> kept;
        for (const PHCollectionPtr& c : objects)
            if (options.predicate().evaluate([&](const QString& key) { return c->valueForKey(key); }))
                kept.append(c);
        objects = kept;
    }
    if (!options.sortDescriptors().isEmpty()) {
        const QList<NSSortDescriptor> descriptors = options.sortDescriptors();
        // Descriptors are tried in turn and the first that finds a difference decides. The stable
        // sort leaves equal collections in the order the SQL gave them, which is their position or
        // the order of the identifiers.
        std::stable_sort(objects.begin(), objects.end(), [&](const PHCollectionPtr& x, const PHCollectionPtr& y) {
            for (const NSSortDescriptor& d : descriptors) {
                const int c = compareValues(x->valueForKey(d.key), y->valueForKey(d.key));
                if (c != 0)
                    return d.ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // Last of all, so that the limit counts collections that passed the predicate, in their final
    // order.
    if (options.fetchLimit() > 0 && objects.size() > options.fetchLimit())
        objects.resize(options.fetchLimit());
    for (const PHCollectionPtr& c : objects)
        out->append(c);
    return true;
}

namespace {

// Nine columns with the indexes 0 to 8, read by number in readSmartRow(). updateSmartRows() puts
// the trashed flag after them, at index 9.
const char* const kSmartRowColumns =
    "a.id, a.creation_date, a.added_date, a.media_type, a.media_subtypes, a.favorite, a.hidden, "
    "a.burst_identifier IS NOT NULL, a.represents_burst";

SmartRow readSmartRow(const Statement& s)
{
    SmartRow r;
    r.rowID = s.int64(0);
    // Recorded separately, because the next read turns NULL into 0.
    r.hasCreation = !s.isNull(1);
    r.creation = s.int64(1);
    r.added = s.int64(2);
    r.mediaType = int(s.int64(3));
    r.subtypes = s.int64(4);
    r.favorite = s.int64(5) != 0;
    r.hidden = s.int64(6) != 0;
    r.inBurst = s.int64(7) != 0;
    r.representsBurst = s.int64(8) != 0;
    return r;
}

// The comparison for std::lower_bound, which relies on the rows being in ascending order of row
// id.
bool byRow(const SmartRow& r, qint64 row) { return r.rowID < row; }

} // namespace

// Brings the cached rows up to the newest change, with as little reading as possible: nothing if
// the number is the same, just the touched assets if the log tells which, or else the whole table.
// Answers false when the rows cannot be used.
bool PHLibraryDatabase::updateSmartRows()
{
    if (!m_smartRows)
        m_smartRows = std::make_unique<SmartRows>();
    SmartRows& cache = *m_smartRows;
    // Read before the rows. If another process writes in between, its change has a higher number
    // and is looked at again next time; a number read afterwards could hide it.
    const qint64 now = lastChangeSequence(nullptr);
    if (now < 0)
        return false;
    if (cache.sequence == now)
        return true;
    QList<ChangeEntry> entries;
    // A full read is needed when nothing is loaded, when the number has gone back (as after a
    // rollback of changes already read here), when the log cannot be read, or when more than 4096
    // entries are waiting. The order of the tests matters: the log is not queried if an earlier
    // one holds.
    bool whole = cache.sequence < 0 || now < cache.sequence || !changesBetween(cache.sequence, now, &entries, nullptr)
        || entries.size() > 4096;
    QStringList touched;
    // Inserts, updates and deletions of assets are treated alike, since the current row shows the
    // outcome. Entries for collections and resources are passed over because nothing in SmartRow
    // comes from them.
    for (const ChangeEntry& entry : std::as_const(entries)) {
        if (entry.uuid == QLatin1String("*"))
            whole = true;
        else if (entry.entity == QLatin1String("asset"))
            touched << entry.uuid;
    }
    if (whole) {
        cache.rows.clear();
        // Ordered by id to establish the order that the binary search below depends on.
        Statement s(m_db, QStringLiteral("SELECT %1 FROM assets a WHERE a.trashed = 0 ORDER BY a.id").arg(QLatin1String(kSmartRowColumns)));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW)
            cache.rows.push_back(readSmartRow(s));
        if (rc != SQLITE_DONE) {
            // The rows are incomplete, so they are marked as unusable and the next call starts
            // over.
            cache.sequence = -1;
            return false;
        }
        cache.sequence = now;
        return true;
    }
    if (!touched.isEmpty()) {
        // Trashed assets are not filtered out here, unlike in the full read: they have to show up
        // so that their rows can be removed.
        Statement s(m_db, QStringLiteral("SELECT %1, a.trashed FROM assets a WHERE a.uuid IN (SELECT value FROM json_each(?))")
                              .arg(QLatin1String(kSmartRowColumns)));
        s.bind(1, identifiersJSON(touched));
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            const SmartRow row = readSmartRow(s);
            // With the ids 3, 7 and 9 cached, asset 8 is not present and goes in before 9, asset 7
            // replaces its old row, and a trashed 7 is erased. In each case the order by id
            // survives.
            const auto at = std::lower_bound(cache.rows.begin(), cache.rows.end(), row.rowID, byRow);
            const bool present = at != cache.rows.end() && at->rowID == row.rowID;
            if (s.int64(9) != 0) {
                if (present)
                    cache.rows.erase(at);
            } else if (present) {
                *at = row;
            } else {
                // Inserting at the found place also covers an asset that comes back from the trash
                // with an old id.
                cache.rows.insert(at, row);
            }
        }
        if (rc != SQLITE_DONE) {
            cache.sequence = -1;
            return false;
        }
    }
    // Set only after all rows are in, so an interrupted update does not pass for a finished one.
    cache.sequence = now;
    return true;
}

// Counts each smart album and finds its date range by going over the cached rows, without a query
// per album. An empty hash means that the rows could not be brought up to date.
QHash<int, std::tuple<qint64, QVariant, QVariant>> PHLibraryDatabase::smartAlbumStatistics()
{
    QHash<int, std::tuple<qint64, QVariant, QVariant>> stats;
    if (!updateSmartRows())
        return stats;
    // One cutoff for the whole pass, worked out as in smartCondition(), so that all rows are
    // judged by the same moment.
    const qint64 recent = QDateTime::currentMSecsSinceEpoch() - kRecentlyAddedMs;
    for (const SmartAlbum& album : kSmartAlbums) {
        qint64 count = 0, first = 0, last = 0;
        bool dated = false;
        const bool hiddenToo = album.subtype == PHAssetCollectionSubtypeSmartAlbumAllHidden;
        for (const SmartRow& r : m_smartRows->rows) {
            // As smartCondition: hidden assets only in the hidden album, bursts by their representative.
            if ((r.hidden && !hiddenToo) || (r.inBurst && !r.representsBurst) || !album.holds(r, recent))
                continue;
            // Undated assets count too; they just have no part in the date range. Creation times
            // 500, 200 and none give a count of 3, a first of 200 and a last of 500.
            ++count;
            if (!r.hasCreation)
                continue;
            // The first dated row sets both ends. Starting from the initial 0 would make 1970 the
            // earliest date of nearly any album.
            first = dated ? std::min(first, r.creation) : r.creation;
            last = dated ? std::max(last, r.creation) : r.creation;
            dated = true;
        }
        stats.insert(album.subtype, {count, dated ? QVariant(first) : QVariant(), dated ? QVariant(last) : QVariant()});
    }
    return stats;
}

namespace {

// Shares one error code with the lookups above, so callers can recognise a missing item whatever
// its kind.
NSError notFound(const QString& what, const QString& uuid)
{
    return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                    QStringLiteral("No %1 \"%2\".").arg(what, uuid));
}

} // namespace

// Renames an album or a folder. The condition spares smart albums, and it needs is_list because
// folders have type 2 as well; a smart album's UUID is therefore answered as not found.
bool PHLibraryDatabase::setCollectionTitle(const QString& collectionUUID, const QString& title, NSError* error)
{
    Statement s(m_db, QStringLiteral("UPDATE collections SET title = ? WHERE uuid = ? AND NOT (is_list = 0 AND type = 2)"));
    s.bindAll({title, collectionUUID});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not rename the collection")));
        return false;
    }
    // Checked before recordChange() runs statements that would replace this count.
    if (sqlite3_changes(m_db) == 0) {
        setError(error, notFound(QStringLiteral("album or folder"), collectionUUID));
        return false;
    }
    return recordChange(QStringLiteral("update"), QStringLiteral("collection"), collectionUUID, error) > 0;
}

// Deletes an album, or a folder with all it contains; the assets themselves stay in the library.
// The UUIDs are collected first because the tree can no longer be walked once the rows are gone.
bool PHLibraryDatabase::deleteCollection(const QString& collectionUUID, NSError* error)
{
    // Everything below goes too (by the cascade); record each so that observers hear of it.
    QStringList doomed;
    {
        // Starts at the given collection and adds the children of each one found. For a folder F
        // with an album A and a folder G that holds B, it yields F, A, G and B. A smart album does
        // not match the start, so the list stays empty.
        Statement s(m_db, QStringLiteral(
            "WITH RECURSIVE t(id, uuid) AS (SELECT id, uuid FROM collections WHERE uuid = ? AND NOT (is_list = 0 AND type = 2) "
            "UNION ALL SELECT c.id, c.uuid FROM collections c JOIN t ON c.parent_id = t.id) SELECT uuid FROM t"));
        s.bind(1, collectionUUID);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW)
            doomed << s.text(0);
        if (rc != SQLITE_DONE) {
            setError(error, databaseError(m_db, rc, QStringLiteral("Could not delete the collection")));
            return false;
        }
    }
    if (doomed.isEmpty()) {
        setError(error, notFound(QStringLiteral("album or folder"), collectionUUID));
        return false;
    }
    Statement s(m_db, QStringLiteral("DELETE FROM collections WHERE uuid = ?"));
    s.bind(1, collectionUUID);
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not delete the collection")));
        return false;
    }
    // The stamping inside recordChange() finds no rows any more; what counts here is one log entry
    // per deleted collection.
    for (const QString& uuid : doomed)
        if (recordChange(QStringLiteral("delete"), QStringLiteral("collection"), uuid, error) <= 0)
            return false;
    return true;
}

// Marks the asset as trashed and keeps its row, resources and memberships. Fetches leave it out
// from then on. A second call finds no untrashed row and answers "not found".
bool PHLibraryDatabase::deleteAsset(const QString& assetUUID, NSError* error)
{
    Statement s(m_db, QStringLiteral("UPDATE assets SET trashed = 1, modification_date = ? WHERE uuid = ? AND trashed = 0"));
    s.bindAll({QDateTime::currentMSecsSinceEpoch(), assetUUID});
    if (s.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not delete the asset")));
        return false;
    }
    if (sqlite3_changes(m_db) == 0) {
        setError(error, notFound(QStringLiteral("asset"), assetUUID));
        return false;
    }
    // Albums that held it change too.
    QStringList albums;
    {
        // The memberships are still there, so the albums can be read after the update.
        Statement a(m_db, QStringLiteral("SELECT c.uuid FROM memberships m JOIN collections c ON c.id = m.collection_id "
                                         "JOIN assets a ON a.id = m.asset_id WHERE a.uuid = ?"));
        a.bind(1, assetUUID);
        while (a.step() == SQLITE_ROW)
            albums << a.text(0);
    }
    for (const QString& album : albums)
        if (recordChange(QStringLiteral("update"), QStringLiteral("collection"), album, error) <= 0)
            return false;
    // The log says "delete" although the row remains, since for observers the asset is gone.
    return recordChange(QStringLiteral("delete"), QStringLiteral("asset"), assetUUID, error) > 0;
}

// Lists an ordinary album's assets in album order; the id settles equal positions so that the
// order is repeatable. The result can be rearranged and passed to setCollectionMembers().
bool PHLibraryDatabase::collectionMembers(const QString& albumUUID, QStringList* assetUUIDs, NSError* error)
{
    assetUUIDs->clear();
    Statement c(m_db, QStringLiteral("SELECT id FROM collections WHERE uuid = ? AND is_list = 0 AND type = 1"));
    c.bind(1, albumUUID);
    if (c.step() != SQLITE_ROW) {
        setError(error, notFound(QStringLiteral("album"), albumUUID));
        return false;
    }
    // A deleted photo has left the album: listing it would make every later rearrangement fail.
    Statement s(m_db, QStringLiteral("SELECT a.uuid FROM memberships m JOIN assets a ON a.id = m.asset_id "
                                     "WHERE m.collection_id = ? AND a.trashed = 0 ORDER BY m.position, a.id"));
    s.bind(1, c.int64(0));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        *assetUUIDs << s.text(0);
    if (rc != SQLITE_DONE) {
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the album")));
        return false;
    }
    return true;
}

// Replaces an album's whole content with the given list. All memberships are removed first and
// then written again from position 0, so a failure in between is undone only by the caller's
// transaction.
bool PHLibraryDatabase::setCollectionMembers(const QString& albumUUID, const QStringList& assetUUIDs, NSError* error)
{
    qint64 collectionID = 0;
    {
        Statement c(m_db, QStringLiteral("SELECT id FROM collections WHERE uuid = ? AND is_list = 0 AND type = 1"));
        c.bind(1, albumUUID);
        if (c.step() != SQLITE_ROW) {
            setError(error, notFound(QStringLiteral("album"), albumUUID));
            return false;
        }
        collectionID = c.int64(0);
    }
    // This also clears memberships of trashed assets, which collectionMembers() does not list.
    Statement clear(m_db, QStringLiteral("DELETE FROM memberships WHERE collection_id = ?"));
    clear.bind(1, collectionID);
    if (clear.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, clear.resultCode(), QStringLiteral("Could not change the album")));
        return false;
    }
    QSet<QString> seen;
    qint64 position = 0;
    for (const QString& uuid : assetUUIDs) {
        // A repeated asset keeps its first place: A, B, A is stored as A at 0 and B at 1.
        // Inserting it again would violate the primary key.
        if (seen.contains(uuid))
            continue;
        seen.insert(uuid);
        // The asset is looked up in the same statement, so an unknown or trashed one inserts
        // nothing and is caught by the count below.
        Statement s(m_db, QStringLiteral("INSERT INTO memberships(collection_id, asset_id, position) "
                                         "SELECT ?, id, ? FROM assets WHERE uuid = ? AND trashed = 0"));
        s.bindAll({collectionID, position++, uuid});
        if (s.step() != SQLITE_DONE) {
            setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not change the album")));
            return false;
        }
        if (sqlite3_changes(m_db) == 0) {
            setError(error, notFound(QStringLiteral("asset"), uuid));
            return false;
        }
    }
    return recordChange(QStringLiteral("update"), QStringLiteral("collection"), albumUUID, error) > 0;
}

namespace {

// The row of a folder ("" for the top level, answered as 0); -1 when there is none.
qint64 folderRow(sqlite3* db, const QString& folderUUID)
{
    // Row ids given out by SQLite start at 1, so 0 is free to stand for the top level, and
    // negative values for "not found".
    if (folderUUID.isEmpty())
        return 0;
    Statement s(db, QStringLiteral("SELECT id FROM collections WHERE uuid = ? AND is_list = 1"));
    s.bind(1, folderUUID);
    return s.step() == SQLITE_ROW ? s.int64(0) : -1;
}

} // namespace

// The direct children of a folder in their order, folders and albums mixed. The coalesce() turns a
// missing parent into 0, so the same query serves the top level; smart albums also lie there and
// are left out.
bool PHLibraryDatabase::childCollections(const QString& folderUUID, QStringList* collectionUUIDs, NSError* error)
{
    collectionUUIDs->clear();
    const qint64 folder = folderRow(m_db, folderUUID);
    if (folder < 0) {
        setError(error, notFound(QStringLiteral("folder"), folderUUID));
        return false;
    }
    Statement s(m_db, QStringLiteral("SELECT uuid FROM collections WHERE coalesce(parent_id, 0) = ? "
                                     "AND NOT (is_list = 0 AND type = 2) ORDER BY position, id"));
    s.bind(1, folder);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        *collectionUUIDs << s.text(0);
    if (rc != SQLITE_DONE) {
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the folder")));
        return false;
    }
    return true;
}

// Makes the listed collections the children of a folder, in that order, wherever they were before.
// Former children that are not listed move to the top level. It writes step by step, so a rejected
// entry leaves the earlier ones changed unless the caller's transaction rolls back.
bool PHLibraryDatabase::setChildCollections(const QString& folderUUID, const QStringList& collectionUUIDs, NSError* error)
{
    const qint64 folder = folderRow(m_db, folderUUID);
    if (folder < 0) {
        setError(error, notFound(QStringLiteral("folder"), folderUUID));
        return false;
    }
    // The children before the change, needed to tell newcomers from those that merely change
    // places, and to find the ones left out.
    QStringList before;
    if (!childCollections(folderUUID, &before, error))
        return false;
    // The 0 of the top level must be stored as NULL: no collection has row id 0, and the foreign
    // key would reject it.
    const QVariant parent = folder == 0 ? QVariant() : QVariant(folder);
    QSet<QString> kept;
    qint64 position = 0;
    for (const QString& uuid : collectionUUIDs) {
        // A repeated entry keeps its first place and uses up no position.
        if (kept.contains(uuid))
            continue;
        kept.insert(uuid);
        // The top level lies inside nothing, so nothing moved there can form a circle.
        if (folder != 0) {
            // A folder may not end up inside itself.
            Statement cycle(m_db, QStringLiteral(
                "WITH RECURSIVE up(id, parent) AS (SELECT id, parent_id FROM collections WHERE id = ? "
                "UNION ALL SELECT c.id, c.parent_id FROM collections c JOIN up ON c.id = up.parent) "
                "SELECT 1 FROM up JOIN collections x ON x.id = up.id WHERE x.uuid = ?"));
            // Walks from the target folder up through its parents and looks for the collection to
            // be moved. If G lies in F, moving F into G climbs from G to F, finds F and refuses;
            // moving a folder into itself is found at the first step.
            cycle.bindAll({folder, uuid});
            if (cycle.step() == SQLITE_ROW) {
                setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorChangeNotSupported,
                                                         QStringLiteral("A folder cannot go inside itself.")));
                return false;
            }
        }
        Statement s(m_db, QStringLiteral("UPDATE collections SET parent_id = ?, position = ? "
                                         "WHERE uuid = ? AND NOT (is_list = 0 AND type = 2)"));
        s.bindAll({parent, position++, uuid});
        if (s.step() != SQLITE_DONE) {
            setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not change the folder")));
            return false;
        }
        // Nothing matched: the UUID is unknown or belongs to a smart album, which cannot be moved.
        if (sqlite3_changes(m_db) == 0) {
            setError(error, notFound(QStringLiteral("album or folder"), uuid));
            return false;
        }
        // A child that was already in the folder gets no entry, as the folder's own entry at the
        // end covers the new order. The top level has no row that could carry such an entry, so
        // there each child is logged.
        if ((!before.contains(uuid) || folder == 0) && recordChange(QStringLiteral("update"), QStringLiteral("collection"), uuid, error) <= 0)
            return false;
    }
    // Children left out go to the top level rather than vanish.
    for (const QString& uuid : before) {
        if (kept.contains(uuid))
            continue;
        // Appends the child after the last top-level position, worked out anew each time, so
        // several children left out keep their relative order. If the top level itself is being
        // arranged, the unlisted ones simply move to its end.
        Statement s(m_db, QStringLiteral("UPDATE collections SET parent_id = NULL, position = "
                                         "(SELECT coalesce(max(position), -1) + 1 FROM collections WHERE parent_id IS NULL) "
                                         "WHERE uuid = ?"));
        s.bind(1, uuid);
        if (s.step() != SQLITE_DONE) {
            setError(error, databaseError(m_db, s.resultCode(), QStringLiteral("Could not change the folder")));
            return false;
        }
        if (recordChange(QStringLiteral("update"), QStringLiteral("collection"), uuid, error) <= 0)
            return false;
    }
    // The top level is not a row, and its children have been logged one by one.
    if (folder == 0)
        return true;
    return recordChange(QStringLiteral("update"), QStringLiteral("collection"), folderUUID, error) > 0;
}

// Swaps the resources of types 5 and 7 for new ones and leaves the others alone. The paths of the
// removed rows are appended to replacedPaths; the files are not deleted here, so that is left to
// the caller. The new records get their row ids, positions and asset filled in.
bool PHLibraryDatabase::setAdjustmentResources(const QString& assetUUID, QList<PHResourceRecord>* resources,
                                               QStringList* replacedPaths, NSError* error)
{
    qint64 assetID = 0;
    {
        Statement a(m_db, QStringLiteral("SELECT id FROM assets WHERE uuid = ? AND trashed = 0"));
        a.bind(1, assetUUID);
        if (a.step() != SQLITE_ROW) {
            setError(error, notFound(QStringLiteral("asset"), assetUUID));
            return false;
        }
        assetID = a.int64(0);
    }
    {
        // Has to run before the delete, which removes the only record of these paths.
        Statement old(m_db, QStringLiteral("SELECT path FROM resources WHERE asset_id = ? AND type IN (5, 7)"));
        old.bind(1, assetID);
        while (old.step() == SQLITE_ROW)
            *replacedPaths << old.text(0);
    }
    Statement d(m_db, QStringLiteral("DELETE FROM resources WHERE asset_id = ? AND type IN (5, 7)"));
    d.bind(1, assetID);
    if (d.step() != SQLITE_DONE) {
        setError(error, databaseError(m_db, d.resultCode(), QStringLiteral("Could not change the asset's content")));
        return false;
    }
    int position = 0;
    {
        // Asked after the delete, so the places of removed resources at the end are used again:
        // with others left at 0 and 1, the new ones start at 2.
        Statement p(m_db, QStringLiteral("SELECT coalesce(max(position), -1) + 1 FROM resources WHERE asset_id = ?"));
        p.bind(1, assetID);
        if (p.step() == SQLITE_ROW)
            position = int(p.int64(0));
    }
    for (PHResourceRecord& r : *resources) {
        // The column in_cloud is written as 0, marking each new file as present in the library.
        Statement rs(m_db, QStringLiteral("INSERT INTO resources(asset_id, position, type, uti, original_filename, path, "
                                          "in_cloud, file_size) VALUES(?, ?, ?, ?, ?, ?, 0, ?)"));
        r.assetRowID = assetID;
        r.assetUUID = assetUUID;
        r.position = position++;
        rs.bindAll({assetID, r.position, int(r.type), r.uniformTypeIdentifier, r.originalFilename, r.relativePath,
                    r.fileSize});
        if (rs.step() != SQLITE_DONE) {
            setError(error, databaseError(m_db, rs.resultCode(), QStringLiteral("Could not add a resource")));
            return false;
        }
        r.rowID = sqlite3_last_insert_rowid(m_db);
    }
    Statement m(m_db, QStringLiteral("UPDATE assets SET modification_date = ? WHERE id = ?"));
    m.bindAll({QDateTime::currentMSecsSinceEpoch(), assetID});
    m.step();
    // The kind "content" sets a change of the picture itself apart from the "update" logged for
    // flags, so a reader of the log can tell when images need loading again.
    return recordChange(QStringLiteral("content"), QStringLiteral("asset"), assetUUID, error) > 0;
}

// The entries after one number up to and including another, oldest first: after 10 up to 12 gives
// 11 and 12. Using the last upper end as the next lower one therefore neither skips nor repeats an
// entry.
bool PHLibraryDatabase::changesBetween(qint64 after, qint64 upTo, QList<ChangeEntry>* out, NSError* error)
{
    out->clear();
    Statement s(m_db, QStringLiteral("SELECT seq, kind, entity, uuid FROM changes WHERE seq > ? AND seq <= ? ORDER BY seq"));
    s.bindAll({after, upTo});
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        out->append({s.int64(0), s.text(1), s.text(2), s.text(3)});
    // Entries already appended stay in the list here, so a caller must look at the result before
    // using it.
    if (rc != SQLITE_DONE) {
        setError(error, databaseError(m_db, rc, QStringLiteral("Could not read the change sequence")));
        return false;
    }
    return true;
}
