/*
 * Holds typed data as a list of items and passes it between the program and Qt's clipboard and
 * drag data. Writing calls change m_items and then call pushToClipboard, which encodes the
 * contents through makeMimeData; reading calls start with refreshFromClipboard, which replaces
 * m_items through readMimeData when another program owns the clipboard. Both steps do nothing
 * unless the pasteboard has the general name and a GUI application exists. encodeContainer and
 * decodeContainer are a pair and must change together: they carry the full item list, while text,
 * file URLs and the first item's other types also go out separately.
 */
#include "platform/appkit/NSPasteboard.h"

#include "platform/foundation/NSLog.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

const QString NSPasteboard::kItemContainerFormat = QStringLiteral("application/x-lumora-pasteboard-items");

namespace {

const QString kTextFormat = QStringLiteral("text/plain");
// Limits of what a container from another process may claim before its bytes are believed.
constexpr quint32 kMaxItems = 1'000'000;
constexpr quint32 kMaxTypesPerItem = 256;
constexpr quint32 kMaxTypeLength = 4096;
const QByteArray kContainerMagic("LMPB\x01", 5);

bool decodesAsUtf8(const QByteArray& data, QString* text)
{
    // Stateless makes a character cut off at the end of the data an error instead of a remainder
    // kept for a next call. The conversion runs when its result becomes a QString, so hasError is
    // meaningful only after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(data);
    if (decoder.hasError())
        return false;
    if (text)
        *text = std::move(decoded);
    return true;
}

void appendNumber(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// The layout is the magic bytes, the item count, then for each item its type count and for each
// type the name length, name, data length and data. Numbers take four bytes, high byte first. One
// item with the type "a" and the data "hi" gives 5 + 4 + 4 + 4 + 1 + 4 + 2 = 24 bytes.
QByteArray encodeContainer(const QList<NSPasteboardItemPtr>& items)
{
    QByteArray out = kContainerMagic;
    appendNumber(out, quint32(items.size()));
    for (const NSPasteboardItemPtr& item : items) {
        const QStringList types = item->types();
        appendNumber(out, quint32(types.size()));
        for (const QString& type : types) {
            const QByteArray name = type.toUtf8();
            const QByteArray data = item->dataForType(type);
            appendNumber(out, quint32(name.size()));
            out.append(name);
            appendNumber(out, quint32(data.size()));
            out.append(data);
        }
    }
    return out;
}

// Reads a container, refusing the whole of it at the first thing out of place: a container
// from another program that does not parse says nothing trustworthy about any of its items.
bool decodeContainer(const QByteArray& bytes, QList<NSPasteboardItemPtr>* items)
{
    qsizetype at = 0;
    const auto number = [&](quint32* value) {
        if (bytes.size() - at < 4)
            return false;
        *value = qFromBigEndian<quint32>(bytes.constData() + at);
        at += 4;
        return true;
    };
    const auto chunk = [&](quint32 length, QByteArray* out) {
        // `at` never passes the end, so the subtraction cannot go negative, and testing the
        // remainder rather than `at + length` leaves no sum to overflow. With 10 bytes left, a
        // claimed length of 11 is refused before anything is copied.
        if (quint64(bytes.size() - at) < length)
            return false;
        *out = bytes.mid(at, length);
        at += length;
        return true;
    };
    if (!bytes.startsWith(kContainerMagic))
        return false;
    at = kContainerMagic.size();
    quint32 count = 0;
    if (!number(&count) || count > kMaxItems)
        return false;
    QList<NSPasteboardItemPtr> result;
    for (quint32 i = 0; i < count; ++i) {
        quint32 typeCount = 0;
        if (!number(&typeCount) || typeCount > kMaxTypesPerItem)
            return false;
        auto item = NSPasteboardItem::item();
        for (quint32 t = 0; t < typeCount; ++t) {
            quint32 nameLength = 0, dataLength = 0;
            QByteArray name, data;
            QString type;
            // The order of these tests is the order of the fields: each successful read moves `at`
            // on, and the first failure stops the rest. An empty name is refused, while empty data
            // is allowed.
            if (!number(&nameLength) || nameLength == 0 || nameLength > kMaxTypeLength || !chunk(nameLength, &name) ||
                !decodesAsUtf8(name, &type) || !number(&dataLength) || !chunk(dataLength, &data))
                return false;
            item->setDataForType(data, type);
        }
        result.append(item);
    }
    // Bytes left over also refuse the container. `items` is assigned only past this point, so the
    // caller's list is untouched on failure.
    if (at != bytes.size())
        return false;
    *items = std::move(result);
    return true;
}

QHash<QString, NSPasteboard*>& namedPasteboards()
{
    static QHash<QString, NSPasteboard*> pasteboards;
    return pasteboards;
}

} // namespace

// Items -------------------------------------------------------------------------------------

QStringList NSPasteboardItem::types() const
{
    QStringList types;
    for (const auto& entry : m_entries)
        types.append(entry.first);
    return types;
}

QString NSPasteboardItem::availableTypeFromArray(const QStringList& types) const
{
    for (const QString& type : types)
        for (const auto& entry : m_entries)
            if (entry.first == type)
                return type;
    return {};
}

bool NSPasteboardItem::setDataForType(const QByteArray& data, const QString& type)
{
    if (type.isEmpty())
        return false;
    // A type set again keeps its place in the order and only its data changes, so a type occurs at
    // most once.
    for (auto& entry : m_entries) {
        if (entry.first == type) {
            entry.second = data;
            return true;
        }
    }
    m_entries.append({type, data});
    return true;
}

bool NSPasteboardItem::setStringForType(const QString& string, const QString& type)
{
    return setDataForType(string.toUtf8(), type);
}

QByteArray NSPasteboardItem::dataForType(const QString& type) const
{
    for (const auto& entry : m_entries)
        if (entry.first == type)
            return entry.second;
    return {};
}

QString NSPasteboardItem::stringForType(const QString& type) const
{
    for (const auto& entry : m_entries) {
        if (entry.first != type)
            continue;
        QString text;
        if (!decodesAsUtf8(entry.second, &text)) {
            NSLogf("NSPasteboardItem: the data of type '%s' is no UTF-8 text", qUtf8Printable(type));
            return {};
        }
        // An empty text is returned as an empty but non-null string, because null tells the caller
        // that the type is missing or unreadable.
        return text.isNull() ? QString("") : text;
    }
    return {};
}

// Pasteboards --------------------------------------------------------------------------------

NSPasteboard::NSPasteboard(QString name) : m_name(std::move(name)) {}

NSPasteboard* NSPasteboard::generalPasteboard()
{
    return pasteboardWithName(NSPasteboardNameGeneral);
}

NSPasteboard* NSPasteboard::pasteboardWithName(const QString& name)
{
    NSPasteboard*& pasteboard = namedPasteboards()[name];
    if (!pasteboard)
        pasteboard = new NSPasteboard(name); // named pasteboards last as long as the process
    return pasteboard;
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithUniqueName()
{
    // These pasteboards are not entered in namedPasteboards, so one is freed with its last shared
    // pointer, and asking pasteboardWithName for its name gives a different object.
    static int counter = 0;
    return std::make_shared<NSPasteboard>(QStringLiteral("Lumora pasteboard %1").arg(++counter));
}

long NSPasteboard::clearContents()
{
    m_items.clear();
    m_owner = nullptr;
    pushToClipboard();
    return ++m_changeCount;
}

long NSPasteboard::declareTypes(const QStringList& types, const void* owner)
{
    m_items.clear();
    auto item = NSPasteboardItem::item();
    // Each type is stored with empty data, so types() lists it before its data arrives. Empty and
    // repeated names add no entry.
    for (const QString& type : types)
        item->setDataForType({}, type);
    m_items.append(item);
    m_owner = owner;
    pushToClipboard();
    return ++m_changeCount;
}

bool NSPasteboard::writeObjects(const QList<NSPasteboardItemPtr>& items)
{
    // The pointers are stored, not copies of the items. A later change to an item shows in
    // m_items, but the clipboard keeps the bytes encoded by the last push.
    for (const NSPasteboardItemPtr& item : items)
        if (item)
            m_items.append(item);
    pushToClipboard();
    return true;
}

bool NSPasteboard::writeFileURLs(const QList<QUrl>& urls)
{
    // Collected aside first, so one URL that is invalid or not local leaves the pasteboard as it
    // was.
    QList<NSPasteboardItemPtr> items;
    for (const QUrl& url : urls) {
        if (!url.isValid() || !url.isLocalFile())
            return false;
        auto item = NSPasteboardItem::item();
        item->setStringForType(url.toString(QUrl::FullyEncoded), NSPasteboardTypeFileURL);
        items.append(item);
    }
    return writeObjects(items);
}

NSPasteboardItemPtr NSPasteboard::firstItem()
{
    if (m_items.isEmpty())
        m_items.append(NSPasteboardItem::item());
    return m_items.front();
}

bool NSPasteboard::setDataForType(const QByteArray& data, const QString& type)
{
    const bool stored = firstItem()->setDataForType(data, type);
    pushToClipboard();
    return stored;
}

bool NSPasteboard::setStringForType(const QString& string, const QString& type)
{
    return setDataForType(string.toUtf8(), type);
}

QList<NSPasteboardItemPtr> NSPasteboard::pasteboardItems() const
{
    // The reading calls each refresh for themselves. While another program owns the clipboard this
    // builds new item objects each time, so items from an earlier call are not the ones a later
    // call returns.
    refreshFromClipboard();
    return m_items;
}

QStringList NSPasteboard::types() const
{
    refreshFromClipboard();
    return m_items.isEmpty() ? QStringList() : m_items.front()->types();
}

QString NSPasteboard::availableTypeFromArray(const QStringList& types) const
{
    refreshFromClipboard();
    return m_items.isEmpty() ? QString() : m_items.front()->availableTypeFromArray(types);
}

QByteArray NSPasteboard::dataForType(const QString& type) const
{
    refreshFromClipboard();
    return m_items.isEmpty() ? QByteArray() : m_items.front()->dataForType(type);
}

QString NSPasteboard::stringForType(const QString& type) const
{
    refreshFromClipboard();
    return m_items.isEmpty() ? QString() : m_items.front()->stringForType(type);
}

QList<QUrl> NSPasteboard::readFileURLs() const
{
    refreshFromClipboard();
    QList<QUrl> urls;
    for (const NSPasteboardItemPtr& item : m_items) {
        const QString text = item->stringForType(NSPasteboardTypeFileURL);
        if (text.isEmpty())
            continue;
        const QUrl url(text);
        if (!url.isValid() || !url.isLocalFile() || !QFileInfo::exists(url.toLocalFile())) {
            NSLogf("NSPasteboard: '%s' names no file; it is left out", qUtf8Printable(text.left(200)));
            continue;
        }
        urls.append(url);
    }
    return urls;
}

// Works on m_items as they stand, without a refresh, since pushToClipboard calls it to send them
// out. The caller owns the result; an empty pasteboard gives an object with no formats, not null.
QMimeData* NSPasteboard::makeMimeData() const
{
    auto* data = new QMimeData;
    if (m_items.isEmpty())
        return data;
    data->setData(kItemContainerFormat, encodeContainer(m_items));
    // The first item's types stand on their own too, for readers that know no container.
    const NSPasteboardItemPtr& first = m_items.front();
    // File URLs are left to setUrls below. Other URLs get no format of their own and travel in the
    // container alone.
    for (const QString& type : first->types()) {
        if (type == NSPasteboardTypeString)
            data->setText(first->stringForType(type));
        else if (type != NSPasteboardTypeFileURL && type != NSPasteboardTypeURL)
            data->setData(type, first->dataForType(type));
    }
    QList<QUrl> urls;
    for (const NSPasteboardItemPtr& item : m_items) {
        const QString text = item->stringForType(NSPasteboardTypeFileURL);
        const QUrl url(text);
        if (!text.isEmpty() && url.isValid())
            urls.append(url);
    }
    if (!urls.isEmpty())
        data->setUrls(urls);
    return data;
}

void NSPasteboard::refreshFromClipboard() const
{
    if (m_name != NSPasteboardNameGeneral || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || clipboard->ownsClipboard())
        return;
    const_cast<NSPasteboard*>(this)->readMimeData(clipboard->mimeData());
}

void NSPasteboard::readMimeData(const QMimeData* data)
{
    // The old contents go first, so null data or a refused container leaves the pasteboard empty,
    // and the count still grows.
    m_items.clear();
    ++m_changeCount;
    if (!data)
        return;
    if (data->hasFormat(kItemContainerFormat)) {
        QList<NSPasteboardItemPtr> items;
        if (decodeContainer(data->data(kItemContainerFormat), &items)) {
            m_items = items;
            return;
        }
        NSLog("NSPasteboard: a malformed item container was refused");
        return;
    }
    // From another program: one item per file URL, the other types on the first item.
    for (const QUrl& url : data->urls()) {
        if (!url.isValid())
            continue;
        auto item = NSPasteboardItem::item();
        item->setStringForType(url.toString(QUrl::FullyEncoded), url.isLocalFile() ? NSPasteboardTypeFileURL
                                                                                   : NSPasteboardTypeURL);
        m_items.append(item);
    }
    // Chosen only when a usable format turns up, so data without one adds no empty item. If URLs
    // made items above, the text and other types join the first URL's item.
    NSPasteboardItemPtr first;
    for (const QString& format : data->formats()) {
        QString type;
        if (format == kTextFormat)
            type = NSPasteboardTypeString;
        else if (!format.contains(QLatin1Char('/')))
            type = format; // a type identifier, as the program's own types are
        else
            continue;
        if (!first)
            first = m_items.isEmpty() ? m_items.emplace_back(NSPasteboardItem::item()) : m_items.front();
        // Text goes through QMimeData's own decoding and is stored as UTF-8, which stringForType
        // requires; other formats keep their raw bytes.
        first->setDataForType(format == kTextFormat ? data->text().toUtf8() : data->data(format), type);
    }
}

std::shared_ptr<NSPasteboard> NSPasteboard::pasteboardWithMimeData(const QMimeData* data)
{
    auto pasteboard = pasteboardWithUniqueName();
    pasteboard->readMimeData(data);
    return pasteboard;
}

void NSPasteboard::pushToClipboard() const
{
    // Only the general pasteboard is the desktop's clipboard.
    if (m_name != NSPasteboardNameGeneral || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // The clipboard takes ownership of the object makeMimeData returns, so nothing is deleted
    // here.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(makeMimeData());
}
