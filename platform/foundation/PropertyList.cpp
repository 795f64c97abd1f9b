/*
 * Converts property lists between bytes, files and QVariant trees. Reading first checks the raw
 * bytes (the object table of a binary list, the nesting of an XML one), then has libplist parse
 * them and turns the resulting nodes into QVariants. Writing goes through Walker, which refuses
 * values a list cannot hold: XML is built as libplist nodes, while binary output is fed to
 * BinaryPropertyListWriter, which stores equal scalars once and lays out the file when data() is
 * called. Containers hold references, so children are added before their parent. The state that
 * outlives a call is a per-thread record of the last writer's table sizes.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/NSError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Deeper trees than this are refused both ways: the parser and the converters recurse, and
// no list the program reads or writes comes near it.
constexpr int kMaxDepth = 512;
// Binary lists may share objects; expanded, a small file could otherwise become billions
// of nodes.
constexpr quint64 kMaxExpandedObjects = quint64(1) << 24;
// Seconds from the Unix epoch to the platform's reference date, 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateOffsetMs = 978307200000LL;

const char kUIDKey[] = "CF$UID";

// Lets PlistPtr own a whole tree, since plist_free releases a node together with its children.
// Hold only nodes without a parent in it; a child that has been appended to a container belongs to
// that container and would be freed twice.
struct PlistDeleter {
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The user sees one fixed message for every read failure; the specific reason goes only into
// NSDebugDescription.
NSError corruptError(const QString& why)
{
    return NSError(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
        { { NSLocalizedDescriptionKey,
              QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.") },
            { QStringLiteral("NSDebugDescription"), why } });
}

// Unlike corruptError, the reason appears in the localized message as well, because it names the
// value the caller passed in.
NSError invalidError(const QString& why)
{
    return NSError(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
        { { NSLocalizedDescriptionKey, QStringLiteral("Property list invalid for format: %1").arg(why) },
            { QStringLiteral("NSDebugDescription"), why } });
}

// ---- structural checks before handing outside data to the parser ----------------------

quint64 readBigEndian(const uchar* p, int size)
{
    // Most significant byte first: each step shifts what was read so far and adds the next byte,
    // so 0x01 0x2C gives 1 * 256 + 44 = 300. Callers pass at most 8 bytes; a longer field would
    // push its leading bytes out of the result.
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

/// Checks the object table of a binary list: offsets and references inside the file,
/// lengths inside the object area, no cycles, bounded depth and expanded size.
bool checkBinaryStructure(const QByteArray& data, QString* why)
{
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    const quint64 n = quint64(data.size());
    // An 8-byte header and a 32-byte trailer are the least a list can have. This must be tested
    // first, because the trailer pointer below is computed by going back 32 bytes from the end.
    if (n < 8 + 32 || std::memcmp(d, "bplist0", 7) != 0) {
        *why = QStringLiteral("binary list too short or without its header");
        return false;
    }
    // The first six trailer bytes are not examined. Then come two one-byte sizes and three 8-byte
    // numbers, the same layout that BinaryPropertyListWriter::data writes.
    const uchar* trailer = d + n - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 top = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 objectAreaEnd = n - 32;
    // The order of these tests matters: the size is known to be non-zero before it divides, and
    // the table offset is known to be in range before it is subtracted. Dividing rather than
    // multiplying keeps a huge object count from wrapping. In a 100-byte file with its table at 60
    // and one-byte offsets, at most (68 - 60) / 1 = 8 objects pass, which also bounds the vectors
    // below by the file size.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0
        || top >= objectCount || tableOffset < 8 || tableOffset > objectAreaEnd
        || objectCount > (objectAreaEnd - tableOffset) / quint64(offsetSize)) {
        *why = QStringLiteral("binary list trailer out of range");
        return false;
    }

    const quint64 count = objectCount;
    std::vector<quint64> offsets(count);
    for (quint64 i = 0; i < count; ++i) {
        offsets[i] = readBigEndian(d + tableOffset + i * quint64(offsetSize), offsetSize);
        // Each object must start after the header and before the offset table, so its marker byte
        // can be read without a further check.
        if (offsets[i] < 8 || offsets[i] >= tableOffset) {
            *why = QStringLiteral("object offset out of range");
            return false;
        }
    }

    // Per object: where its references start and how many it has.
    std::vector<quint64> refStart(count, 0);
    std::vector<quint64> refCount(count, 0);
    std::vector<uchar> textHasNul(count, 0);
    for (quint64 i = 0; i < count; ++i) {
        quint64 pos = offsets[i];
        const uchar marker = d[pos++];
        const int type = marker >> 4;
        quint64 length = marker & 0x0F;
        // The subtraction cannot wrap: pos starts at most at tableOffset, and each later advance
        // is preceded by a successful fits() for the same number of bytes.
        auto fits = [&](quint64 bytes) { return bytes <= tableOffset - pos; };
        // Replaces a low nibble of 0xF by the count stored in the integer object that follows, and
        // leaves pos at the first content byte. For 0x5F 0x10 0x14 the second byte announces one
        // byte of integer, so the length becomes 20. Smaller nibbles are the count themselves.
        auto readLength = [&]() -> bool {
            if (length != 0x0F)
                return true;
            if (!fits(1))
                return false;
            const uchar intMarker = d[pos++];
            const int intBytes = 1 << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || intBytes > 8 || !fits(quint64(intBytes)))
                return false;
            length = readBigEndian(d + pos, intBytes);
            pos += quint64(intBytes);
            return true;
        };
        bool ok = true;
        switch (type) {
        case 0x0: // null, booleans, fill
            break;
        // Here the nibble is an exponent, not a count: 0x13 means 2^3 = 8 bytes. An exponent of 4
        // is let through because 16-byte integers carry unsigned values beyond the signed 64-bit
        // range.
        case 0x1: // integer of 2^n bytes
            ok = length <= 4 && fits(quint64(1) << length);
            break;
        case 0x2: // real of 2^n bytes
            ok = length <= 3 && fits(quint64(1) << length);
            break;
        case 0x3: // date
            ok = fits(8);
            break;
        case 0x4: // data
            ok = readLength() && fits(length);
            break;
        case 0x5: // ASCII string
            ok = readLength() && fits(length);
            // The bytes are searched only when they fit in the object area. A NUL is merely
            // recorded here; it leads to refusal only if the string turns out to be used as a
            // dictionary key.
            textHasNul[i] = ok && std::memchr(d + pos, 0, size_t(length)) != nullptr;
            break;
        case 0x6: // UTF-16 string
            // Limiting the length to half the 64-bit range keeps length * 2 from wrapping to a
            // small number that would appear to fit.
            ok = readLength() && length <= std::numeric_limits<quint64>::max() / 2 && fits(length * 2);
            // A unit is NUL only when both of its bytes are zero, so the text is stepped through
            // in pairs; the letter A, 0x00 0x41, must not count as one.
            for (quint64 u = 0; ok && u < length && !textHasNul[i]; ++u)
                textHasNul[i] = d[pos + 2 * u] == 0 && d[pos + 2 * u + 1] == 0;
            break;
        case 0x8: // UID
            // A UID stores its byte count minus one in the nibble, so 0x80 is followed by one byte
            // and 0x83 by four.
            ok = fits(length + 1);
            break;
        case 0xA: // array
        case 0xC: // set
        case 0xD: // dictionary
            ok = readLength();
            if (ok) {
                const quint64 refs = type == 0xD ? length * 2 : length;
                // The first half of the test is what makes `refs` meaningful for a dictionary,
                // where it was doubled before the check. The second half compares by division for
                // the same reason as the trailer check.
                ok = length <= (std::numeric_limits<quint64>::max() / 2)
                    && refs <= (tableOffset - pos) / quint64(refSize);
                if (ok) {
                    refStart[i] = pos;
                    refCount[i] = refs;
                    // Every reference is proved to be below `count` here, so the two passes that
                    // follow index their tables with references without testing them again.
                    for (quint64 r = 0; r < refs && ok; ++r)
                        ok = readBigEndian(d + pos + r * quint64(refSize), refSize) < count;
                }
            }
            break;
        // A type not listed above refuses the whole list, even when no container refers to that
        // object.
        default:
            ok = false;
        }
        if (!ok) {
            *why = QStringLiteral("object %1 malformed").arg(i);
            return false;
        }
    }

    // The parser keeps a NUL inside a dictionary key, and libplist's key accessor then
    // aborts the process on it.
    for (quint64 i = 0; i < count; ++i) {
        if ((d[offsets[i]] >> 4) != 0xD)
            continue;
        // A dictionary stores all its key references before its value references: with 3 pairs it
        // has 6 references, and numbers 0 to 2 are the keys. Only that first half is looked at, so
        // NULs in values do not matter here.
        for (quint64 r = 0; r < refCount[i] / 2; ++r) {
            if (textHasNul[readBigEndian(d + refStart[i] + r * quint64(refSize), refSize)]) {
                *why = QStringLiteral("dictionary key with a NUL character");
                return false;
            }
        }
    }

    // Iterative depth-first walk from the top object: cycles, depth, expanded size.
    enum : uchar { Unvisited, Active, Done };
    // Active marks the objects on the path from the top to the current one, Done those whose
    // expanded size is known. Meeting an Active object again is a cycle, while meeting a Done one
    // is just a shared object. Objects that the top does not reach stay Unvisited and count for
    // nothing.
    std::vector<uchar> state(count, Unvisited);
    std::vector<quint64> expanded(count, 1);
    struct Frame {
        quint64 object;
        quint64 nextRef;
    };
    std::vector<Frame> stack;
    stack.push_back({ top, 0 });
    state[top] = Active;
    while (!stack.empty()) {
        // This refers into the vector, so a push_back may leave it dangling. That is why the
        // object number is copied, nextRef is advanced before the child is pushed, and nothing
        // touches `frame` after the push.
        Frame& frame = stack.back();
        const quint64 object = frame.object;
        if (frame.nextRef < refCount[object]) {
            const quint64 child
                = readBigEndian(d + refStart[object] + frame.nextRef * quint64(refSize), refSize);
            ++frame.nextRef;
            if (state[child] == Active) {
                *why = QStringLiteral("object %1 contains itself").arg(child);
                return false;
            }
            if (state[child] == Unvisited) {
                // The stack holds one frame per object on the current path, so a path of 512
                // objects passes and a 513th is refused. variantFromNode counts the top as depth 0
                // and therefore does not hit its own limit on a list that passed here.
                if (stack.size() >= size_t(kMaxDepth)) {
                    *why = QStringLiteral("nesting deeper than %1").arg(kMaxDepth);
                    return false;
                }
                state[child] = Active;
                stack.push_back({ child, 0 });
            }
            continue;
        }
        // All children are Done by now, so their sizes are final. A shared child is added once per
        // reference: arrays that each name the one below twice expand to 3, 7, 15 and so on, and
        // 24 such levels above a leaf already exceed the limit. Testing after each addition also
        // keeps the sum from overflowing.
        quint64 total = 1;
        for (quint64 r = 0; r < refCount[object]; ++r) {
            const quint64 child = readBigEndian(d + refStart[object] + r * quint64(refSize), refSize);
            total += expanded[child];
            if (total > kMaxExpandedObjects) {
                *why = QStringLiteral("list expands to too many objects");
                return false;
            }
        }
        expanded[object] = total;
        state[object] = Done;
        stack.pop_back();
    }
    return true;
}

/// Nesting depth of array and dict elements of an XML list, from the raw text.
bool checkXMLDepth(const QByteArray& data, QString* why)
{
    // This is a scan for tags and not a parse: text between tags is skipped, and malformed markup
    // is left for the parser to reject. Comments and CDATA sections are jumped over, because an
    // <array> written inside them opens no element.
    const char* p = data.constData();
    const char* end = p + data.size();
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        auto startsWith = [&](const char* text) {
            const size_t len = std::strlen(text);
            return size_t(end - p) >= len && std::memcmp(p, text, len) == 0;
        };
        auto skipPast = [&](const char* terminator) {
            const size_t len = std::strlen(terminator);
            const char* found = nullptr;
            // If the terminator is missing, the position moves to the end of the data, which ends
            // the scan without counting anything more.
            for (const char* q = p; q + len <= end; ++q) {
                if (std::memcmp(q, terminator, len) == 0) {
                    found = q;
                    break;
                }
            }
            p = found ? found + len : end;
        };
        if (startsWith("<!--")) {
            skipPast("-->");
            continue;
        }
        if (startsWith("<![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        const bool closing = startsWith("</");
        const char* name = p + (closing ? 2 : 1);
        const char* close = static_cast<const char*>(std::memchr(name, '>', size_t(end - name)));
        if (!close)
            break;
        auto isTag = [&](const char* tag) {
            const size_t len = std::strlen(tag);
            // The length test also guarantees that name[len] lies at or before the closing '>', so
            // it can be read. The delimiter test on it tells <dict> and <dict/> from a longer name
            // that merely begins with "dict".
            if (size_t(close - name) < len || std::memcmp(name, tag, len) != 0)
                return false;
            const char after = name[len];
            return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n'
                || after == '\r';
        };
        if (isTag("array") || isTag("dict")) {
            // An element such as <array/> opens and closes at once, so it leaves the depth as it
            // is.
            const bool selfClosing = close[-1] == '/';
            if (closing)
                --depth;
            else if (!selfClosing && ++depth > kMaxDepth) {
                *why = QStringLiteral("nesting deeper than %1").arg(kMaxDepth);
                return false;
            }
        }
        p = close + 1;
    }
    return true;
}

// ---- plist_t -> QVariant -------------------------------------------------------------

QDateTime dateFromNode(plist_t node)
{
    int32_t sec = 0;
    int32_t usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // The library answers whole seconds truncated toward zero and the magnitude of the
    // fraction, so a negative time carries its fraction with the opposite sign.
    const qint64 fractionMs = (qint64(usec) + 500) / 1000;
    // With sec -1 and usec 250000 this gives -1000 - 250 = -1250 ms relative to the reference
    // date. The fraction was rounded to the nearest millisecond, so 1500 microseconds count as 2
    // ms.
    const qint64 ms = qint64(sec) * 1000 + (sec < 0 ? -fractionMs : fractionMs);
    return QDateTime::fromMSecsSinceEpoch(ms + kReferenceDateOffsetMs, Qt::UTC);
}

// Converts a node and everything below it, starting at depth 0 for the root. An invalid QVariant
// means failure, with the reason in `why`; one bad descendant makes every level above it give up,
// so a partial tree is not returned.
QVariant variantFromNode(plist_t node, int depth, QString* why)
{
    if (depth > kMaxDepth) {
        *why = QStringLiteral("nesting deeper than %1").arg(kMaxDepth);
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The 64 bits are taken as signed, the counterpart of plist_new_uint in Walker::build: a
        // node with all bits set reads as -1.
        return QVariant(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // The length comes from the library rather than from a terminator, so a string value with
        // a NUL inside keeps the text after it.
        return QVariant(QString::fromUtf8(text ? text : "", qsizetype(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(bytes ? bytes : "", qsizetype(length)));
    }
    case PLIST_DATE:
        return QVariant(dateFromNode(node));
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant::fromValue(PropertyListUID { value });
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        list.reserve(qsizetype(size));
        // The library finds an element by index from the front: iterate instead.
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        for (uint32_t i = 0; i < size; ++i) {
            plist_t child = nullptr;
            plist_array_next_item(node, iter, &child);
            QVariant item = child ? variantFromNode(child, depth + 1, why) : QVariant();
            if (!item.isValid()) {
                // A child that failed to convert has already recorded its own reason, which must
                // not be overwritten; only a missing child needs one here.
                if (!child)
                    *why = QStringLiteral("array shorter than its count");
                free(iter);
                return {};
            }
            list.append(std::move(item));
        }
        free(iter);
        return list;
    }
    case PLIST_DICT: {
        // XML spells a UID as {"CF$UID": n}; read it back as one.
        if (plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, kUIDKey);
            // Both conditions are needed: a dictionary with further entries, or whose single value
            // is not an integer, stays a dictionary. The test does not ask which format was read,
            // so a one-entry dictionary {"CF$UID": 5} from a binary list also becomes a UID of 5.
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                uint64_t value = 0;
                plist_get_uint_val(uid, &value);
                return QVariant::fromValue(PropertyListUID { value });
            }
        }
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // A null value is how the iteration reports its end. The key is a separate allocation
            // that the caller must free, both here and after it has been copied into a QString.
            if (!value) {
                free(key);
                break;
            }
            QVariant item = variantFromNode(value, depth + 1, why);
            const QString name = QString::fromUtf8(key ? key : "");
            free(key);
            if (!item.isValid()) {
                free(iter);
                return {};
            }
            map.insert(name, std::move(item));
        }
        free(iter);
        return map;
    }
    default:
        *why = QStringLiteral("value of an unsupported type");
        return {};
    }
}

// ---- QVariant -> plist_t and canonical form -------------------------------------------

enum class Kind { Invalid, Bool, Integer, Real, String, Data, Date, Array, Dictionary, UID };

// The one classification that normalize, build and write share, so that they accept the same value
// types. The UID test stands before the switch because a custom type's id is assigned at run time
// and cannot be a case label. Every integer width falls into one kind, QStringList counts as an
// array and QVariantHash as a dictionary; nil and unlisted types are Invalid.
Kind kindOf(const QVariant& value)
{
    if (!value.isValid())
        return Kind::Invalid;
    if (value.metaType() == QMetaType::fromType<PropertyListUID>())
        return Kind::UID;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QByteArray:
        return Kind::Data;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::Array;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return Kind::Dictionary;
    default:
        return Kind::Invalid;
    }
}

QString describeType(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("nil");
    return QString::fromLatin1(value.metaType().name());
}

/// Converts a tree into its canonical QVariant form or into library nodes, recording why
/// a value was refused.
struct Walker {
    // Meaningful only after a method has reported failure. It is not cleared on success, so
    // callers look at the returned value first and at this second.
    QString why;

    // The XML path hands text to libplist as C strings, which would end silently at the first NUL.
    // The same rule applies to binary output and to normalize, so that a string is accepted or
    // refused regardless of the format. `where` only completes the message.
    bool checkString(const QString& text, const QString& where)
    {
        if (text.contains(QChar(0))) {
            why = QStringLiteral("%1 holds a NUL character").arg(where);
            return false;
        }
        return true;
    }

    // Only the unsigned types that can be 64 bits wide need the range test; narrower ones fit in a
    // qint64 as they are. For example 9223372036854775808, one above the signed maximum, is
    // refused instead of turning negative.
    bool integerValue(const QVariant& value, qint64* out)
    {
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
            const quint64 u = value.toULongLong();
            if (u > quint64(std::numeric_limits<qint64>::max())) {
                why = QStringLiteral("unsigned integer %1 exceeds the signed 64-bit range").arg(u);
                return false;
            }
            *out = qint64(u);
            return true;
        }
        *out = value.toLongLong();
        return true;
    }

    // Splits a date into whole seconds and microseconds from the reference date; both parts carry
    // the sign, so 1250 ms before it gives -1 and -250000. The seconds must fit 32 bits, about 68
    // years either way, roughly 1932 to 2069. build uses the two numbers, while normalize and
    // write call this only for the validity and range checks.
    bool dateSeconds(const QVariant& value, int32_t* sec, int32_t* usec)
    {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            why = QStringLiteral("invalid date");
            return false;
        }
        const qint64 ms = date.toMSecsSinceEpoch() - kReferenceDateOffsetMs;
        const qint64 wholeSeconds = ms / 1000; // truncates toward zero, like the fraction below
        if (wholeSeconds < std::numeric_limits<int32_t>::min()
            || wholeSeconds > std::numeric_limits<int32_t>::max()) {
            why = QStringLiteral("date %1 outside the storable range").arg(date.toString(Qt::ISODate));
            return false;
        }
        *sec = int32_t(wholeSeconds);
        *usec = int32_t((ms % 1000) * 1000);
        return true;
    }

    // Canonical QVariant.
    QVariant normalize(const QVariant& value, int depth)
    {
        if (depth > kMaxDepth) {
            why = QStringLiteral("nesting deeper than %1").arg(kMaxDepth);
            return {};
        }
        // Each accepted kind ends up as one type: bool, qint64, double, QString, QByteArray, UTC
        // QDateTime, PropertyListUID, QVariantList or QVariantMap. Trees that differ only in
        // integer width or in the container class used therefore come out alike.
        switch (kindOf(value)) {
        case Kind::Invalid:
            why = QStringLiteral("value of type %1").arg(describeType(value));
            return {};
        case Kind::Bool:
            return QVariant(value.toBool());
        case Kind::Integer: {
            qint64 v = 0;
            if (!integerValue(value, &v))
                return {};
            return QVariant(v);
        }
        case Kind::Real:
            return QVariant(value.toDouble());
        case Kind::String: {
            const QString text = value.toString();
            if (!checkString(text, QStringLiteral("string")))
                return {};
            return QVariant(text);
        }
        case Kind::Data:
            return QVariant(value.toByteArray());
        case Kind::Date: {
            int32_t sec = 0;
            int32_t usec = 0;
            if (!dateSeconds(value, &sec, &usec))
                return {};
            // The instant is kept with its milliseconds; only the time zone is unified. The
            // seconds computed above served to check the range.
            return QVariant(value.toDateTime().toUTC());
        }
        case Kind::UID:
            return value;
        case Kind::Array: {
            QVariantList out;
            const QVariantList list = value.toList();
            out.reserve(list.size());
            for (const QVariant& item : list) {
                QVariant converted = normalize(item, depth + 1);
                if (!converted.isValid())
                    return {};
                out.append(std::move(converted));
            }
            return out;
        }
        case Kind::Dictionary: {
            QVariantMap out;
            // Shared by both container classes. One refused key or value abandons the whole
            // dictionary, so entries are not dropped silently.
            auto add = [&](const QString& key, const QVariant& item) {
                if (!checkString(key, QStringLiteral("dictionary key")))
                    return false;
                QVariant converted = normalize(item, depth + 1);
                if (!converted.isValid())
                    return false;
                out.insert(key, std::move(converted));
                return true;
            };
            // Both branches fill the same QVariantMap, so the arbitrary order of a hash becomes
            // key order in the result.
            if (value.typeId() == QMetaType::QVariantHash) {
                const QVariantHash hash = value.toHash();
                for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                    if (!add(it.key(), it.value()))
                        return {};
            } else {
                const QVariantMap map = value.toMap();
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    if (!add(it.key(), it.value()))
                        return {};
            }
            return out;
        }
        }
        return {};
    }

    // libplist node.
    plist_t build(const QVariant& value, int depth)
    {
        if (depth > kMaxDepth) {
            why = QStringLiteral("nesting deeper than %1").arg(kMaxDepth);
            return nullptr;
        }
        // The node returned belongs to the caller until it is put into a container, and null means
        // the value was refused with `why` set. normalize applies the same checks but yields
        // QVariants, so the two must be kept in step.
        switch (kindOf(value)) {
        case Kind::Invalid:
            why = QStringLiteral("value of type %1").arg(describeType(value));
            return nullptr;
        case Kind::Bool:
            return plist_new_bool(value.toBool() ? 1 : 0);
        case Kind::Integer: {
            qint64 v = 0;
            if (!integerValue(value, &v))
                return nullptr;
            return plist_new_uint(uint64_t(v)); // the library writes the bits as signed
        }
        case Kind::Real:
            return plist_new_real(value.toDouble());
        case Kind::String: {
            const QString text = value.toString();
            if (!checkString(text, QStringLiteral("string")))
                return nullptr;
            return plist_new_string(text.toUtf8().constData());
        }
        case Kind::Data: {
            const QByteArray bytes = value.toByteArray();
            return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
        }
        case Kind::Date: {
            int32_t sec = 0;
            int32_t usec = 0;
            if (!dateSeconds(value, &sec, &usec))
                return nullptr;
            return plist_new_date(sec, usec);
        }
        case Kind::UID:
            return plist_new_uid(value.value<PropertyListUID>().value);
        case Kind::Array: {
            // Owns the unfinished array, so that returning early on a refused element also frees
            // the elements already appended. release() gives it up on success.
            PlistPtr array(plist_new_array());
            const QVariantList list = value.toList();
            for (const QVariant& item : list) {
                plist_t child = build(item, depth + 1);
                if (!child)
                    return nullptr;
                // The array takes over the child here, which is why the child is held as a plain
                // pointer and not freed separately.
                plist_array_append_item(array.get(), child);
            }
            return array.release();
        }
        case Kind::Dictionary: {
            PlistPtr dict(plist_new_dict());
            auto add = [&](const QString& key, const QVariant& item) {
                if (!checkString(key, QStringLiteral("dictionary key")))
                    return false;
                // The child is finished before it is attached, so a refused value leaves no entry
                // behind; the dictionary itself is then freed by its PlistPtr.
                plist_t child = build(item, depth + 1);
                if (!child)
                    return false;
                plist_dict_set_item(dict.get(), key.toUtf8().constData(), child);
                return true;
            };
            if (value.typeId() == QMetaType::QVariantHash) {
                const QVariantHash hash = value.toHash();
                for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                    if (!add(it.key(), it.value()))
                        return nullptr;
            } else {
                const QVariantMap map = value.toMap();
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    if (!add(it.key(), it.value()))
                        return nullptr;
            }
            return dict.release();
        }
        }
        return nullptr;
    }
    // Binary list objects; false with `why` set when a value is refused.
    bool write(const QVariant& value, int depth, BinaryPropertyListWriter& writer, BinaryPropertyListWriter::Ref* out)
    {
        if (depth > kMaxDepth) {
            why = QStringLiteral("nesting deeper than %1").arg(kMaxDepth);
            return false;
        }
        // Recursion adds children first, and `*out` is set only on success. Unlike in build,
        // nothing needs undoing after a failure: objects already added stay in the writer, and the
        // caller discards the writer as a whole.
        switch (kindOf(value)) {
        case Kind::Invalid:
            why = QStringLiteral("value of type %1").arg(describeType(value));
            return false;
        case Kind::Bool:
            *out = writer.addBool(value.toBool());
            return true;
        case Kind::Integer: {
            qint64 v = 0;
            if (!integerValue(value, &v))
                return false;
            *out = writer.addInteger(v);
            return true;
        }
        case Kind::Real:
            *out = writer.addReal(value.toDouble());
            return true;
        case Kind::String: {
            const QString text = value.toString();
            if (!checkString(text, QStringLiteral("string")))
                return false;
            *out = writer.addString(text);
            return true;
        }
        case Kind::Data:
            *out = writer.addData(value.toByteArray());
            return true;
        case Kind::Date: {
            int32_t sec = 0;
            int32_t usec = 0;
            if (!dateSeconds(value, &sec, &usec))
                return false;
            // The value is computed from milliseconds again instead of from sec and usec, which
            // were needed only for the check. Binary dates are fractional seconds from the
            // reference date, so 1250 ms becomes 1.25.
            const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffsetMs;
            *out = writer.addDate(double(ms) / 1000.0);
            return true;
        }
        case Kind::UID: {
            // Readers take UIDs of at most four bytes: they index an archive's objects.
            const quint64 uid = value.value<PropertyListUID>().value;
            // Only the binary path has this limit; normalize and build pass a larger UID on.
            if (uid > 0xFFFFFFFFu) {
                why = QStringLiteral("UID %1 exceeds 32 bits").arg(uid);
                return false;
            }
            *out = writer.addUID(uid);
            return true;
        }
        case Kind::Array: {
            const QVariantList list = value.toList();
            // Sized in advance so that each element's reference has a fixed place to be written
            // to. The vector may go away afterwards, because addArray copies the references.
            std::vector<BinaryPropertyListWriter::Ref> items(size_t(list.size()));
            for (qsizetype i = 0; i < list.size(); ++i)
                if (!write(list.at(i), depth + 1, writer, &items[size_t(i)]))
                    return false;
            *out = writer.addArray(items.data(), items.size());
            return true;
        }
        case Kind::Dictionary: {
            std::vector<BinaryPropertyListWriter::Ref> keys;
            std::vector<BinaryPropertyListWriter::Ref> values;
            auto add = [&](const QString& key, const QVariant& item) {
                if (!checkString(key, QStringLiteral("dictionary key")))
                    return false;
                BinaryPropertyListWriter::Ref ref = 0;
                // The value is written before anything is pushed, so `keys` and `values` stay
                // equally long; addDictionary takes a single count for both. Equal keys in
                // different dictionaries get the same reference from addString.
                if (!write(item, depth + 1, writer, &ref))
                    return false;
                keys.push_back(writer.addString(key));
                values.push_back(ref);
                return true;
            };
            if (value.typeId() == QMetaType::QVariantHash) {
                const QVariantHash hash = value.toHash();
                keys.reserve(size_t(hash.size()));
                values.reserve(size_t(hash.size()));
                for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                    if (!add(it.key(), it.value()))
                        return false;
            } else {
                const QVariantMap map = value.toMap();
                keys.reserve(size_t(map.size()));
                values.reserve(size_t(map.size()));
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    if (!add(it.key(), it.value()))
                        return false;
            }
            *out = writer.addDictionary(keys.data(), values.data(), keys.size());
            return true;
        }
        }
        return false;
    }
};

// A cheap test that skips a UTF-8 byte order mark and white space and then looks for '<'. It only
// selects the branch to try; whether the text really is a property list is left to the parser.
bool looksLikeXML(const QByteArray& data)
{
    qsizetype i = 0;
    if (data.startsWith("\xEF\xBB\xBF"))
        i = 3;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    return i < data.size() && data[i] == '<';
}

} // namespace

// Answers an invalid QVariant on any failure, with the reason in `error`. The format is detected
// from the data, not taken from the caller.
QVariant propertyListFromData(const QByteArray& data, NSError* error, PropertyListFormat* format)
{
    if (data.isEmpty()) {
        setError(error, corruptError(QStringLiteral("no data")));
        return {};
    }
    // The library takes 32-bit lengths, so larger input must be stopped before the casts below
    // would cut its size short.
    if (quint64(data.size()) > std::numeric_limits<uint32_t>::max()) {
        setError(error, corruptError(QStringLiteral("data too large")));
        return {};
    }
    QString why;
    plist_t root = nullptr;
    PropertyListFormat detected;
    if (plist_is_binary(data.constData(), uint32_t(data.size()))) {
        detected = NSPropertyListBinaryFormat_v1_0;
        // Must run before plist_from_bin: it bounds the recursion and expansion and rejects
        // dictionary keys on which the library would abort the process.
        if (!checkBinaryStructure(data, &why)) {
            setError(error, corruptError(why));
            return {};
        }
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    } else if (looksLikeXML(data)) {
        detected = NSPropertyListXMLFormat_v1_0;
        if (!checkXMLDepth(data, &why)) {
            setError(error, corruptError(why));
            return {};
        }
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    } else {
        setError(error, corruptError(QStringLiteral("neither an XML nor a binary property list")));
        return {};
    }
    // Taking ownership right after parsing frees the tree on every later return; a null root is
    // simply held as nothing. The QVariants built from the tree keep their own copies of strings
    // and data.
    PlistPtr owner(root);
    if (!root) {
        setError(error, corruptError(QStringLiteral("the parser rejected the data")));
        return {};
    }
    QVariant result = variantFromNode(root, 0, &why);
    if (!result.isValid()) {
        setError(error, corruptError(why));
        return {};
    }
    // Written only when everything succeeded; after a failure the caller's variable keeps its old
    // value.
    if (format)
        *format = detected;
    return result;
}

QByteArray dataFromPropertyList(const QVariant& plist, PropertyListFormat format, NSError* error)
{
    if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) {
        setError(error, invalidError(QStringLiteral("format %1 cannot be written").arg(int(format))));
        return {};
    }
    // XML is rendered by libplist from a complete node tree, binary by the writer at the end of
    // this file. Both start from the same Walker checks, so NUL characters, unsupported types and
    // oversized integers are refused either way.
    Walker walker;
    QByteArray out;
    if (format == NSPropertyListBinaryFormat_v1_0) {
        BinaryPropertyListWriter writer;
        BinaryPropertyListWriter::Ref top = 0;
        if (!walker.write(plist, 0, writer, &top)) {
            setError(error, invalidError(walker.why));
            return {};
        }
        out = writer.data(top);
    } else {
        PlistPtr root(walker.build(plist, 0));
        if (!root) {
            setError(error, invalidError(walker.why));
            return {};
        }
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_xml(root.get(), &bytes, &length);
        out = QByteArray(bytes, qsizetype(length));
        plist_to_xml_free(bytes);
    }
    // Even the smallest list has a header or markup, so no output at all means failure. Callers
    // such as writePropertyListToFile depend on this and test only for emptiness.
    if (out.isEmpty())
        setError(error, invalidError(QStringLiteral("serialization failed")));
    return out;
}

// Booleans count as numbers here. In a tree from normalizedPropertyList only Bool, LongLong and
// Double can occur among these; the other cases serve values as callers built them.
bool isPropertyListNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Performs the full conversion and throws the result away, so it costs as much as
// normalizedPropertyList. A caller that needs the canonical tree as well should call that one
// instead and test its result.
bool isValidPropertyList(const QVariant& plist, NSError* error)
{
    Walker walker;
    if (walker.normalize(plist, 0).isValid())
        return true;
    setError(error, invalidError(walker.why));
    return false;
}

// An invalid QVariant can stand for refusal because no accepted value normalizes to one: nil
// itself is refused.
QVariant normalizedPropertyList(const QVariant& plist, NSError* error)
{
    Walker walker;
    QVariant result = walker.normalize(plist, 0);
    if (!result.isValid())
        setError(error, invalidError(walker.why));
    return result;
}

QVariant propertyListFromFile(const QString& path, NSError* error, PropertyListFormat* format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Asked only after opening has failed, to choose the error. Any failure on a path that
        // exists is reported with the no-permission code, whatever the actual cause.
        const bool missing = !QFileInfo::exists(path);
        setError(error,
            NSError(NSCocoaErrorDomain, missing ? NSFileReadNoSuchFileError : NSFileReadNoPermissionError,
                { { NSFilePathErrorKey, path },
                    { NSLocalizedDescriptionKey,
                        missing ? QStringLiteral(
                            "The file \u201c%1\u201d couldn\u2019t be opened because there is no such file.")
                                      .arg(QFileInfo(path).fileName())
                                : QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.")
                                      .arg(QFileInfo(path).fileName()) } }));
        return {};
    }
    NSError parseError;
    QVariant result = propertyListFromData(file.readAll(), &parseError, format);
    if (!result.isValid()) {
        // The error is rebuilt with the same domain, code and details plus the path, which
        // propertyListFromData cannot know. An empty file also arrives here, as corrupt with the
        // reason "no data".
        QVariantMap info = parseError.userInfo();
        info.insert(NSFilePathErrorKey, path);
        setError(error, NSError(parseError.domain(), parseError.code(), info));
    }
    return result;
}

// QSaveFile writes to a temporary file and replaces the target at commit(), so a reader finds
// either the old content or the new, and a failure leaves the old file in place. A short write
// counts as failure and prevents the commit.
bool writeDataAtomically(const QByteArray& data, const QString& path, NSError* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        // Error code and text are taken before cancelWriting() runs, so they describe the step
        // that failed.
        const bool denied = file.error() == QFileDevice::PermissionsError;
        setError(error,
            NSError(NSCocoaErrorDomain, denied ? NSFileWriteNoPermissionError : NSFileWriteUnknownError,
                { { NSFilePathErrorKey, path },
                    { NSLocalizedDescriptionKey,
                        QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved: %2")
                            .arg(QFileInfo(path).fileName(), file.errorString()) } }));
        file.cancelWriting();
        return false;
    }
    return true;
}

// Renames the file to "<path>.corrupt-<stamp>" and answers the new name, or a null string when the
// rename failed. The stamp has a resolution of one second, so a second file moved within it gets
// "-2" appended, the next one "-3", and earlier copies are kept.
QString moveUnreadableFileAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    return QFile::rename(path, aside) ? aside : QString();
}

// The list is serialized completely before the file is touched, so a refused value leaves an
// existing file as it was. Each of the two steps fills `error` itself.
bool writePropertyListToFile(
    const QVariant& plist, const QString& path, PropertyListFormat format, NSError* error)
{
    const QByteArray data = dataFromPropertyList(plist, format, error);
    if (data.isEmpty())
        return false;
    return writeDataAtomically(data, path, error);
}

// ---- binary writer ------------------------------------------------------------------------
//
// Layout: "bplist00", the objects, a table of their offsets, and a 32-byte trailer (offset
// size, reference size, object count, top object, table offset). Containers refer to their
// elements by index into the offset table, so a shared value is written once.

namespace {

// The first two are complete marker bytes; the others are type numbers that must be shifted into
// the high nibble, with a count or size in the low one. They match the types checkBinaryStructure
// accepts.
enum : uchar {
    kMarkerFalse = 0x08,
    kMarkerTrue = 0x09,
    kTypeInteger = 0x1,
    kTypeReal = 0x2,
    kTypeDate = 0x3,
    kTypeData = 0x4,
    kTypeASCII = 0x5,
    kTypeUTF16 = 0x6,
    kTypeUID = 0x8,
    kTypeArray = 0xA,
    kTypeDictionary = 0xD,
};

// Picks 1, 2, 4 or 8 and nothing between, because integer markers can express only powers of two:
// 255 takes 1 byte, 256 takes 2 and 65536 takes 4.
int bytesFor(quint64 value)
{
    if (value <= 0xFFu)
        return 1;
    if (value <= 0xFFFFu)
        return 2;
    if (value <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// The exponent for an integer marker's low nibble. It expects a result of bytesFor, as anything
// other than 1, 2 or 4 is answered with 3.
int log2Of(int bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3; }

// Fills the field from its last byte backwards, so 300 in two bytes becomes 0x01 0x2C. Higher
// bytes of a value that is too large are dropped, so `bytes` must suffice. The answer is the
// position after the field, which lets calls follow one another.
uchar* putBigEndian(uchar* p, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uchar(value & 0xFF);
        value >>= 8;
    }
    return p + bytes;
}

// Bytes of a marker with its count: the count sits in the low nibble below 15, else in an
// integer object that follows.
size_t markerSize(quint64 count) { return count < 15 ? 1 : 2 + size_t(bytesFor(count)); }

// Must write exactly markerSize(count) bytes, since the room for it is reserved by that function.
// A count of 20 for ASCII text gives 0x5F 0x10 0x14, three bytes, while a count of 14 gives the
// single byte 0x5E.
uchar* putMarker(uchar* p, int type, quint64 count)
{
    if (count < 15) {
        *p++ = uchar((type << 4) | int(count));
        return p;
    }
    *p++ = uchar((type << 4) | 0xF);
    const int bytes = bytesFor(count);
    *p++ = uchar((kTypeInteger << 4) | log2Of(bytes));
    return putBigEndian(p, count, bytes);
}

// Reals and dates are looked up by bit pattern rather than by value: 0.0 and -0.0 stay separate
// objects, and a NaN finds itself again, which a comparison of doubles would not allow.
quint64 doubleBits(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

// Scalars are encoded at once, marker included, but containers are kept as plain references: the
// width of a reference in the file depends on the final number of objects, known only in data().
// An object's index in `objects` is its reference.
struct BinaryPropertyListWriter::State {
    enum class Kind : uchar { Scalar, Array, Dictionary };
    struct Object {
        Kind kind;
        size_t start; // into `scalars` or `refs`
        size_t count; // bytes, or elements (pairs for a dictionary)
    };
    std::vector<Object> objects;
    std::vector<uchar> scalars;
    std::vector<Ref> refs;
    QHash<QString, Ref> strings;
    QHash<qint64, Ref> integers;
    QHash<quint64, Ref> bigIntegers;
    QHash<quint64, Ref> reals;
    QHash<quint64, Ref> dates;
    QHash<quint64, Ref> uids;
    // Archives number their objects from 0 and count with small integers: those are looked
    // up by value (the entry is the reference plus one; 0 when not written yet).
    std::vector<Ref> smallUIDs;
    std::vector<Ref> smallIntegers;
    QHash<QByteArray, Ref> datas;
    Ref bools[2] = { 0, 0 };
    bool haveBool[2] = { false, false };

    // Appends `size` bytes for a scalar and answers where to write them.
    uchar* beginScalar(size_t size, Ref* ref)
    {
        const size_t start = scalars.size();
        scalars.resize(start + size);
        objects.push_back({ Kind::Scalar, start, size });
        *ref = Ref(objects.size() - 1);
        // Valid only until the next scalar is begun, because enlarging the vector may move it;
        // callers fill the bytes immediately.
        return scalars.data() + start;
    }

    Ref fixedScalar(uchar marker, quint64 value, int bytes)
    {
        Ref ref = 0;
        uchar* p = beginScalar(1 + size_t(bytes), &ref);
        *p++ = marker;
        putBigEndian(p, value, bytes);
        return ref;
    }

    // Copies the references, for a dictionary all keys and then all values, which is the order the
    // format wants and data() emits unchanged. `count` is the number of pairs there, so twice as
    // many references are stored.
    Ref container(Kind kind, const Ref* first, const Ref* second, size_t count)
    {
        const size_t start = refs.size();
        refs.insert(refs.end(), first, first + count);
        if (second)
            refs.insert(refs.end(), second, second + count);
        objects.push_back({ kind, start, count });
        return Ref(objects.size() - 1);
    }
};

namespace {
// Lists written one after another on a thread tend to be alike (a window's configuration every
// few seconds), so a writer starts with the room the last one on its thread needed: growing
// the tables instead copies them and touches fresh memory several times over.
struct WriterSizes {
    size_t objects = 0;
    size_t scalarBytes = 0;
    size_t refs = 0;
    qsizetype strings = 0;
};
// One record per thread, so writers on different threads need no lock. It only affects reserved
// capacity, not the output.
thread_local WriterSizes lastWriterSizes;
constexpr size_t kMaxRememberedObjects = size_t(1) << 22;
} // namespace

BinaryPropertyListWriter::BinaryPropertyListWriter() : d(std::make_unique<State>())
{
    const WriterSizes& last = lastWriterSizes;
    d->objects.reserve(last.objects);
    d->scalars.reserve(last.scalarBytes);
    d->refs.reserve(last.refs);
    d->strings.reserve(last.strings);
}

BinaryPropertyListWriter::~BinaryPropertyListWriter()
{
    // Lists beyond about four million objects are not recorded, so that a single huge one does not
    // make later small writers on the thread reserve as much. Otherwise the last size replaces the
    // previous one, even when it is smaller.
    if (d->objects.size() <= kMaxRememberedObjects)
        lastWriterSizes = { d->objects.size(), d->scalars.size(), d->refs.size(), d->strings.size() };
}

std::size_t BinaryPropertyListWriter::objectCount() const { return d->objects.size(); }

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addBool(bool value)
{
    // A separate flag is needed because 0 is a valid reference, the one given to the first object.
    // The bool itself is the index: 0 for false, 1 for true.
    if (!d->haveBool[value]) {
        Ref ref = 0;
        *d->beginScalar(1, &ref) = value ? kMarkerTrue : kMarkerFalse;
        d->bools[value] = ref;
        d->haveBool[value] = true;
    }
    return d->bools[value];
}

namespace {
// A table looked up by value grows with the largest value and not with the number of entries, so
// these limits bound its memory. Values at or above them go to the hashes.
constexpr quint64 kSmallUIDLimit = quint64(1) << 22;
constexpr qint64 kSmallIntegerLimit = 1 << 16;

// The slot for `value` in a table looked up by value, grown as needed.
BinaryPropertyListWriter::Ref& smallSlot(std::vector<BinaryPropertyListWriter::Ref>& table, size_t value)
{
    // Growing to at least twice the old size keeps consecutive values from resizing the table each
    // time. New slots are 0, which means not written yet.
    if (value >= table.size())
        table.resize(std::max(value + 1, table.size() * 2), 0);
    return table[value];
}
} // namespace

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addInteger(qint64 value)
{
    if (value >= 0 && value < kSmallIntegerLimit) {
        Ref& slot = smallSlot(d->smallIntegers, size_t(value));
        if (!slot) {
            const int bytes = bytesFor(quint64(value));
            // Storing the reference plus one keeps 0 free as the empty mark. `slot` stays valid
            // across the call because fixedScalar changes only `scalars` and `objects`. The value
            // 300 becomes 0x11 0x01 0x2C here.
            slot = d->fixedScalar(uchar((kTypeInteger << 4) | log2Of(bytes)), quint64(value), bytes) + 1;
        }
        return slot - 1;
    }
    const auto it = d->integers.constFind(value);
    if (it != d->integers.constEnd())
        return *it;
    // 1, 2 and 4 bytes read as unsigned, 8 as signed: negatives always take 8.
    const int bytes = value < 0 ? 8 : bytesFor(quint64(value));
    // So -1 becomes 0x13 followed by eight 0xFF bytes, while 3000000000 fits into four bytes
    // because those are read as unsigned.
    const Ref ref = d->fixedScalar(uchar((kTypeInteger << 4) | log2Of(bytes)), quint64(value), bytes);
    d->integers.insert(value, ref);
    return ref;
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addUnsignedInteger(quint64 value)
{
    if (value <= quint64(std::numeric_limits<qint64>::max()))
        return addInteger(qint64(value));
    const auto it = d->bigIntegers.constFind(value);
    if (it != d->bigIntegers.constEnd())
        return *it;
    Ref ref = 0;
    // One marker and 16 bytes, of which the upper eight are zero. In an 8-byte integer the top bit
    // of such a value would make it read as negative.
    uchar* p = d->beginScalar(17, &ref);
    *p++ = uchar((kTypeInteger << 4) | 4);
    p = putBigEndian(p, 0, 8);
    putBigEndian(p, value, 8);
    d->bigIntegers.insert(value, ref);
    return ref;
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addReal(double value)
{
    const quint64 bits = doubleBits(value);
    const auto it = d->reals.constFind(bits);
    if (it != d->reals.constEnd())
        return *it;
    const Ref ref = d->fixedScalar(uchar((kTypeReal << 4) | 3), bits, 8);
    d->reals.insert(bits, ref);
    return ref;
}

// Takes seconds from the reference date, as Walker::write computes them. Dates have a hash of
// their own because a real with the same bits is a different object with a different marker.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addDate(double seconds)
{
    const quint64 bits = doubleBits(seconds);
    const auto it = d->dates.constFind(bits);
    if (it != d->dates.constEnd())
        return *it;
    const Ref ref = d->fixedScalar(uchar((kTypeDate << 4) | 3), bits, 8);
    d->dates.insert(bits, ref);
    return ref;
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addUID(quint64 value)
{
    if (value < kSmallUIDLimit) {
        Ref& slot = smallSlot(d->smallUIDs, size_t(value));
        if (!slot) {
            // For UIDs the nibble is the byte count minus one and not its exponent: 1, 2 and 4
            // bytes give 0, 1 and 3, so UID 300 is written as 0x81 0x01 0x2C.
            const int bytes = bytesFor(value);
            slot = d->fixedScalar(uchar((kTypeUID << 4) | (bytes - 1)), value, bytes) + 1;
        }
        return slot - 1;
    }
    const auto it = d->uids.constFind(value);
    if (it != d->uids.constEnd())
        return *it;
    const int bytes = bytesFor(value);
    const Ref ref = d->fixedScalar(uchar((kTypeUID << 4) | (bytes - 1)), value, bytes);
    d->uids.insert(value, ref);
    return ref;
}

// Dictionary keys and string values share one table, so text used as both is stored once. One unit
// of 0x80 or above switches the entire string to UTF-16: a lone U+00E9 becomes 0x61 0x00 0xE9.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addString(const QString& text)
{
    const auto it = d->strings.constFind(text);
    if (it != d->strings.constEnd())
        return *it;
    const QChar* units = text.constData();
    const size_t count = size_t(text.size());
    bool ascii = true;
    for (size_t i = 0; i < count && ascii; ++i)
        ascii = units[i].unicode() < 0x80;
    Ref ref = 0;
    if (ascii) {
        uchar* p = putMarker(d->beginScalar(markerSize(count) + count, &ref), kTypeASCII, count);
        for (size_t i = 0; i < count; ++i)
            p[i] = uchar(units[i].unicode());
    } else {
        // UTF-16 code units, big-endian; the count is in units, not characters.
        uchar* p = putMarker(d->beginScalar(markerSize(count) + 2 * count, &ref), kTypeUTF16, count);
        for (size_t i = 0; i < count; ++i) {
            const char16_t unit = units[i].unicode();
            *p++ = uchar(unit >> 8);
            *p++ = uchar(unit & 0xFF);
        }
    }
    d->strings.insert(text, ref);
    return ref;
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addData(const QByteArray& bytes)
{
    const auto it = d->datas.constFind(bytes);
    if (it != d->datas.constEnd())
        return *it;
    const size_t count = size_t(bytes.size());
    Ref ref = 0;
    uchar* p = putMarker(d->beginScalar(markerSize(count) + count, &ref), kTypeData, count);
    if (count)
        std::memcpy(p, bytes.constData(), count);
    d->datas.insert(bytes, ref);
    return ref;
}

// Arrays and dictionaries are not compared with earlier ones; each call adds a new object. To
// share a container, pass the same reference to several parents. The references must come from
// this writer, because they are indexes into its tables.
BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addArray(const Ref* items, std::size_t count)
{
    return d->container(State::Kind::Array, items, nullptr, count);
}

BinaryPropertyListWriter::Ref BinaryPropertyListWriter::addDictionary(
    const Ref* keys, const Ref* values, std::size_t count)
{
    return d->container(State::Kind::Dictionary, keys, values, count);
}

// Works in two passes, first computing each object's offset and then writing, and both must agree
// on every size. All objects added are written, whether or not `top` reaches them. An empty result
// means that nothing was added, `top` is not an object, or the size does not fit.
QByteArray BinaryPropertyListWriter::data(Ref top) const
{
    const size_t count = d->objects.size();
    if (count == 0 || top >= count)
        return {};
    // The largest reference is count - 1, so 256 objects still manage with one byte each and 257
    // need two.
    const int refSize = bytesFor(count - 1);

    // First the offsets, so that the file is allocated once at its final size.
    std::vector<quint64> offsets(count);
    quint64 position = 8;
    for (size_t i = 0; i < count; ++i) {
        const State::Object& object = d->objects[i];
        offsets[i] = position;
        if (object.kind == State::Kind::Scalar) {
            position += object.count;
        } else {
            const quint64 refCount = object.kind == State::Kind::Dictionary ? 2 * object.count : object.count;
            // A dictionary of two pairs with one-byte references takes 1 + 4 = 5 bytes. Scalars
            // need no such sum, since their marker is already in the stored bytes.
            position += markerSize(object.count) + refCount * quint64(refSize);
        }
    }
    const quint64 tableOffset = position;
    // Offsets only increase, so the last one decides the width of all entries.
    const int offsetSize = bytesFor(offsets.back());
    // For a lone empty array the marker sits at offset 8 and the table at 9, so the total is 9 + 1
    // + 32 = 42 bytes.
    const quint64 total = tableOffset + quint64(count) * quint64(offsetSize) + 32;
    if (total > quint64(std::numeric_limits<qsizetype>::max()))
        return {};

    // Left unfilled to save a pass over the memory; the header, objects, table and trailer written
    // below cover all `total` bytes.
    QByteArray out(qsizetype(total), Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(out.data());
    std::memcpy(p, "bplist00", 8);
    p += 8;
    for (const State::Object& object : d->objects) {
        if (object.kind == State::Kind::Scalar) {
            std::memcpy(p, d->scalars.data() + object.start, object.count);
            p += object.count;
            continue;
        }
        const bool dictionary = object.kind == State::Kind::Dictionary;
        p = putMarker(p, dictionary ? kTypeDictionary : kTypeArray, object.count);
        const Ref* ref = d->refs.data() + object.start;
        const size_t refCount = dictionary ? 2 * object.count : object.count;
        for (size_t r = 0; r < refCount; ++r)
            p = putBigEndian(p, ref[r], refSize);
    }
    for (quint64 offset : offsets)
        p = putBigEndian(p, offset, offsetSize);
    // The trailer starts with six zero bytes, which puts the two sizes at positions 6 and 7, where
    // checkBinaryStructure reads them.
    std::memset(p, 0, 6);
    p += 6;
    *p++ = uchar(offsetSize);
    *p++ = uchar(refSize);
    p = putBigEndian(p, count, 8);
    p = putBigEndian(p, top, 8);
    putBigEndian(p, tableOffset, 8);
    return out;
}
