#include "app/shell/document/Document.h"

#include "app/library/CollectionSelection.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"

#include <QSet>
#include <algorithm>

namespace {
const QString kTabTagKey = QStringLiteral("lastLeftSideTabItemTag");
const QString kOutlineTagKey = QStringLiteral("lastSelectedOutlineViewTag");
const QString kLastItemKey = QStringLiteral("lastDiskItemSelectedPartialPath");
const QString kSelectionsKey = QStringLiteral("collectionSelectionDictionary");
const QString kFileURLKey = QStringLiteral("fileURLToEdit");
const QString kShowViewerKey = QStringLiteral("showViewerOnOpen");
const QString kUserSavedKey = QStringLiteral("userSavedDocument");
const QString kPhotoLibraryKey = QStringLiteral("forPhotoLibrary");
const QString kTabWidthKey = QStringLiteral("tabWidthConstraint");
const QString kFavoritesHeightKey = QStringLiteral("favoritesHeightConstraint");
const QString kThumbnailSizeKey = QStringLiteral("thumbnailSizeTag");
const QString kExpandKey = QStringLiteral("expandItemArray");
const QString kFavoritesExpandKey = QStringLiteral("favoritesExpandItemArray");
const QString kPhotosSeparator = QStringLiteral("|||");

QString describe(const NSError& error)
{
    const QString detail = error.userInfo().value(QStringLiteral("NSDebugDescription")).toString();
    return detail.isEmpty() ? error.localizedDescription() : detail;
}

// Reads one field; a failure is noted and the decoder cleared so the next key still reads.
class FieldReader {
public:
    FieldReader(NSCoder& coder, QStringList& issues) : m_coder(coder), m_issues(issues) {}

    template <typename Read>
    auto read(const QString& key, Read read) -> decltype(read())
    {
        auto value = read();
        const NSError error = m_coder.takeDecodingError();
        if (error.isNull())
            return value;
        note(key, describe(error));
        return decltype(read()){};
    }

    void note(const QString& key, const QString& reason) { m_issues.append(QStringLiteral("%1: %2").arg(key, reason)); }

    // A list of strings; anything else in it is dropped and noted.
    QStringList stringList(const QString& key)
    {
        const QVariant value = read(key, [&] {
            return m_coder.decodeObjectOfClasses({QStringLiteral("NSArray"), QStringLiteral("NSMutableArray")}, key);
        });
        QStringList strings;
        if (!value.isValid())
            return strings;
        if (value.metaType() != QMetaType::fromType<QVariantList>()) {
            note(key, QStringLiteral("not an array"));
            return strings;
        }
        for (const QVariant& element : value.toList()) {
            if (element.metaType() == QMetaType::fromType<QString>())
                strings.append(element.toString());
            else
                note(key, QStringLiteral("an element of type %1 is not a string").arg(QString::fromLatin1(element.typeName())));
        }
        return strings;
    }

private:
    NSCoder& m_coder;
    QStringList& m_issues;
};

QString deletingLastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}
} // namespace

Document::Document() = default;
Document::~Document() = default;

std::shared_ptr<Document> Document::initWithCoder(NSCoder& coder)
{
    auto document = std::make_shared<Document>();
    document->m_thumbnailSizeTag = 0;
    FieldReader reader(coder, document->m_decodingIssues);

    document->m_lastLeftSideTabItemTag = reader.read(kTabTagKey, [&] { return coder.decodeInt32ForKey(kTabTagKey); });
    document->m_lastSelectedOutlineViewTag =
        reader.read(kOutlineTagKey, [&] { return coder.decodeInt32ForKey(kOutlineTagKey); });
    const QVariant lastItem = reader.read(kLastItemKey, [&] { return coder.decodeObjectOfClass(QStringLiteral("NSString"), kLastItemKey); });
    if (lastItem.isValid() && lastItem.metaType() != QMetaType::fromType<QString>())
        reader.note(kLastItemKey, QStringLiteral("not a string"));
    else
        document->m_lastBrowserItemSelected = lastItem.toString();

    QStringList dropped;
    const QVariantMap selections = reader.read(kSelectionsKey, [&] {
        return coder.decodeDictionaryDroppingFailures(
            {QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"), CollectionSelection::staticClassName()},
            kSelectionsKey, &dropped);
    });
    for (const QString& reason : dropped)
        reader.note(kSelectionsKey, reason);
    document->m_selectionDictionary.reserve(std::max<qsizetype>(100, selections.size()));
    for (auto it = selections.constBegin(); it != selections.constEnd(); ++it) {
        auto selection = objectFromVariant<CollectionSelection>(*it);
        if (selection)
            document->m_selectionDictionary.insert(it.key(), std::move(selection));
        else if (it->isValid())
            reader.note(kSelectionsKey, QStringLiteral("%1: not a collection selection").arg(it.key()));
    }

    const QVariant url = reader.read(kFileURLKey, [&] { return coder.decodeObjectOfClass(QStringLiteral("NSURL"), kFileURLKey); });
    if (url.isValid() && url.metaType() != QMetaType::fromType<QUrl>())
        reader.note(kFileURLKey, QStringLiteral("not a URL"));
    else
        document->m_fileURLToEdit = url.toUrl();
    document->m_showViewerOnOpen = reader.read(kShowViewerKey, [&] { return coder.decodeBoolForKey(kShowViewerKey); });
    document->m_userSavedDocument = reader.read(kUserSavedKey, [&] { return coder.decodeBoolForKey(kUserSavedKey); });
    document->m_forPhotoLibrary = reader.read(kPhotoLibraryKey, [&] { return coder.decodeBoolForKey(kPhotoLibraryKey); });
    document->m_tabWidthConstraint = reader.read(kTabWidthKey, [&] { return coder.decodeInt64ForKey(kTabWidthKey); });
    document->m_favoritesHeightConstraint =
        reader.read(kFavoritesHeightKey, [&] { return coder.decodeInt64ForKey(kFavoritesHeightKey); });
    document->m_thumbnailSizeTag = reader.read(kThumbnailSizeKey, [&] { return coder.decodeInt32ForKey(kThumbnailSizeKey); });
    document->m_expandList = reader.stringList(kExpandKey);
    document->m_favoritesExpandList = reader.stringList(kFavoritesExpandKey);
    return document;
}

void Document::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeInt32(m_lastLeftSideTabItemTag, kTabTagKey);
    coder.encodeInt32(m_lastSelectedOutlineViewTag, kOutlineTagKey);
    coder.encodeObject(m_lastBrowserItemSelected.isNull() ? QVariant() : QVariant(m_lastBrowserItemSelected), kLastItemKey);
    QVariantMap selections;
    for (auto it = m_selectionDictionary.constBegin(); it != m_selectionDictionary.constEnd(); ++it)
        if (it.value())
            selections.insert(it.key(), variantFromObject(it.value()));
    coder.encodeObject(QVariant(selections), kSelectionsKey);
    coder.encodeObject(m_fileURLToEdit.isEmpty() ? QVariant() : QVariant(m_fileURLToEdit), kFileURLKey);
    coder.encodeBool(m_showViewerOnOpen, kShowViewerKey);
    coder.encodeBool(m_userSavedDocument, kUserSavedKey);
    coder.encodeBool(m_forPhotoLibrary, kPhotoLibraryKey);
    coder.encodeInt64(m_tabWidthConstraint, kTabWidthKey);
    coder.encodeInt64(m_favoritesHeightConstraint, kFavoritesHeightKey);
    coder.encodeInt32(m_thumbnailSizeTag, kThumbnailSizeKey);
    for (QStringList* list : {&m_expandList, &m_favoritesExpandList}) {
        cleanupExpansionList(*list);
        // Literal, case-sensitive order, as a byte-wise string compare gives.
        std::sort(list->begin(), list->end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseSensitive) < 0;
        });
    }
    coder.encodeObject(QVariant(m_expandList), kExpandKey);
    coder.encodeObject(QVariant(m_favoritesExpandList), kFavoritesExpandKey);
}

NSObjectPtr Document::copyObject() const
{
    auto copy = std::make_shared<Document>();
    copy->m_lastLeftSideTabItemTag = m_lastLeftSideTabItemTag;
    copy->m_lastSelectedOutlineViewTag = m_lastSelectedOutlineViewTag;
    copy->m_lastBrowserItemSelected = m_lastBrowserItemSelected;
    copy->m_selectionDictionary = m_selectionDictionary;
    copy->m_fileURLToEdit = m_fileURLToEdit;
    copy->m_showViewerOnOpen = m_showViewerOnOpen;
    copy->m_userSavedDocument = m_userSavedDocument;
    copy->m_forPhotoLibrary = m_forPhotoLibrary;
    copy->m_tabWidthConstraint = m_tabWidthConstraint;
    copy->m_favoritesHeightConstraint = m_favoritesHeightConstraint;
    copy->m_thumbnailSizeTag = m_thumbnailSizeTag;
    copy->m_expandList = m_expandList;
    copy->m_favoritesExpandList = m_favoritesExpandList;
    copy->m_fullFileName = m_fullFileName;
    return copy;
}

std::shared_ptr<CollectionSelection> Document::collectionSelectionForSelectionIdentifier(const QString& identifier,
                                                                                         bool createIfAbsent)
{
    if (const auto found = m_selectionDictionary.constFind(identifier); found != m_selectionDictionary.constEnd())
        return found.value();
    if (identifier.isEmpty() || !createIfAbsent)
        return nullptr;
    auto selection = std::make_shared<CollectionSelection>();
    selection->setSelectionIdentifier(identifier);
    m_selectionDictionary.insert(identifier, selection);
    return selection;
}

QString Document::parentForExpansionPath(const QString& identifier) const
{
    if (m_forPhotoLibrary) {
        QStringList components = identifier.split(kPhotosSeparator);
        components.removeLast();
        return components.join(kPhotosSeparator);
    }
    return deletingLastPathComponent(identifier);
}

bool Document::parentIsRoot(const QString& identifier) const
{
    if (m_forPhotoLibrary)
        return identifier.split(kPhotosSeparator).size() < 2;
    return identifier.isEmpty();
}

void Document::cleanupExpansionList(QStringList& list) const
{
    for (;;) {
        const QSet<QString> present(list.cbegin(), list.cend());
        QSet<QString> removals;
        removals.reserve(100);
        for (const QString& identifier : std::as_const(list)) {
            const QString parent = parentForExpansionPath(identifier);
            if (!parentIsRoot(parent) && !present.contains(parent)) {
                removals.insert(identifier);
                NSLog(QStringLiteral("removing %1").arg(identifier));
            }
        }
        if (removals.isEmpty())
            return;
        list.removeIf([&](const QString& identifier) { return removals.contains(identifier); });
    }
}

void ensureDocumentRegistered()
{
    static const bool registered = [] {
        ensureCollectionSelectionRegistered();
        return registerCodingClass<Document>();
    }();
    (void)registered;
}
