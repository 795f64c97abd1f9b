#include "app/library/CollectionSelection.h"

#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSIndexPathObject.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QStringList>
#include <optional>

namespace {

const QString kPartialPathKey = QStringLiteral("partial path");
const QString kPrimarySelectionKey = QStringLiteral("primary selection");
const QString kSelectionArrayKey = QStringLiteral("selection array");
const QString kSortOrderKey = QStringLiteral("sort order");
const QString kFiltersOnKey = QStringLiteral("filtersOn");
const QString kBrowserFiltersKey = QStringLiteral("browserFilters");

// Plain values (strings, numbers) pass the coder's class checks; under these keys they are
// as foreign as any other class and fail the archive the same way.
bool refuseUnless(NSCoder& coder, bool acceptable, const QString& key)
{
    if (!acceptable)
        coder.failWithError(NSError::withDescription(
            NSCocoaErrorDomain, NSCoderReadCorruptError, QStringLiteral("value of key \"%1\" was of an unexpected class").arg(key)));
    return acceptable;
}

/// Every element of the array as a T, or nullopt (the coder failed) when the value is no
/// array or holds anything else.
template <typename T>
std::optional<QList<std::shared_ptr<T>>> objectsOfKind(NSCoder& coder, const QVariant& value, const QString& key)
{
    const bool isArray = value.metaType() == QMetaType::fromType<QVariantList>();
    QList<std::shared_ptr<T>> objects;
    if (isArray)
        for (const QVariant& element : value.toList()) {
            auto object = objectFromVariant<T>(element);
            if (!object) {
                refuseUnless(coder, false, key);
                return std::nullopt;
            }
            objects.append(std::move(object));
        }
    if (!refuseUnless(coder, isArray, key))
        return std::nullopt;
    return objects;
}

qint32 defaultSortOrder()
{
    return qint32(NSUserDefaults::standardUserDefaults().integerForKey(kSortOrderDefaultKey));
}

} // namespace

CollectionSelection::CollectionSelection() : m_sortOrder(defaultSortOrder()) {}

CollectionSelection::~CollectionSelection() = default;

std::shared_ptr<CollectionSelection> CollectionSelection::initWithCoder(NSCoder& coder)
{
    auto selection = std::make_shared<CollectionSelection>();
    const QVariant identifier = coder.decodeObjectOfClass(QStringLiteral("NSString"), kPartialPathKey);
    if (identifier.isValid() && !refuseUnless(coder, identifier.metaType() == QMetaType::fromType<QString>(), kPartialPathKey))
        return nullptr;
    selection->m_selectionIdentifier = identifier.toString();

    const QVariant primary = coder.decodeObjectOfClass(NSIndexPathObject::staticClassName(), kPrimarySelectionKey);
    if (primary.isValid()) {
        const auto path = objectFromVariant<NSIndexPathObject>(primary);
        if (!refuseUnless(coder, path != nullptr, kPrimarySelectionKey))
            return nullptr;
        selection->m_primarySelection = path->indexPath();
    }

    const QVariant array =
        coder.decodeObjectOfClasses({QStringLiteral("NSArray"), NSIndexPathObject::staticClassName()}, kSelectionArrayKey);
    if (array.isValid()) {
        const auto paths = objectsOfKind<NSIndexPathObject>(coder, array, kSelectionArrayKey);
        if (!paths)
            return nullptr;
        QList<NSIndexPath> indexPaths;
        for (const auto& path : *paths)
            indexPaths.append(path->indexPath());
        selection->m_selectionArray = indexPaths;
    }

    selection->m_filtersOn = coder.decodeBoolForKey(kFiltersOnKey);
    const QVariant filters = coder.decodeObjectOfClasses(
        {QStringLiteral("NSArray"), QStringLiteral("NSMutableArray"), BrowserFilter::staticClassName(),
         FlagFilter::staticClassName(), RatingFilter::staticClassName(), AdjustmentFilter::staticClassName(),
         FileTypeFilter::staticClassName(), DateFilter::staticClassName(), LocationFilter::staticClassName(),
         FileNameFilter::staticClassName()},
        kBrowserFiltersKey);
    if (filters.isValid()) {
        const auto decoded = objectsOfKind<BrowserFilter>(coder, filters, kBrowserFiltersKey);
        if (!decoded)
            return nullptr;
        if (decoded->isEmpty() || !BrowserFilter::filterArrayIsNOP(*decoded))
            selection->m_filters = std::make_shared<FilterArray>(*decoded);
    }

    if (coder.containsValueForKey(kSortOrderKey)) {
        selection->m_sortOrder = coder.decodeInt32ForKey(kSortOrderKey);
        if (!coder.error().isNull())
            return nullptr;
        NSUserDefaults::standardUserDefaults().setInteger(selection->m_sortOrder, kSortOrderDefaultKey);
    }
    if (!coder.error().isNull())
        return nullptr;
    return selection;
}

void CollectionSelection::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeObject(m_selectionIdentifier.isNull() ? QVariant() : QVariant(m_selectionIdentifier), kPartialPathKey);
    coder.encodeObject(m_primarySelection ? std::make_shared<NSIndexPathObject>(*m_primarySelection) : nullptr,
                       kPrimarySelectionKey);
    if (m_selectionArray) {
        QList<std::shared_ptr<NSIndexPathObject>> paths;
        for (const NSIndexPath& path : *m_selectionArray)
            paths.append(std::make_shared<NSIndexPathObject>(path));
        coder.encodeObject(paths, kSelectionArrayKey);
    } else {
        coder.encodeObject(QVariant(), kSelectionArrayKey);
    }
    coder.encodeInt32(m_sortOrder, kSortOrderKey);
    coder.encodeBool(m_filtersOn, kFiltersOnKey);
    if (m_filters)
        coder.encodeObject(*m_filters, kBrowserFiltersKey);
    else
        coder.encodeObject(QVariant(), kBrowserFiltersKey);
}

NSObjectPtr CollectionSelection::copyObject() const
{
    auto copy = std::make_shared<CollectionSelection>();
    copy->m_selectionIdentifier = m_selectionIdentifier;
    copy->m_primarySelection = m_primarySelection;
    copy->m_selectionArray = m_selectionArray;
    copy->m_sortOrder = m_sortOrder;
    copy->m_filtersOn = m_filtersOn;
    copy->m_filters = m_filters;
    return copy;
}

QString CollectionSelection::description() const
{
    const QString primary = m_primarySelection ? QString::number(m_primarySelection->item) : QStringLiteral("nil");
    QString filters = QStringLiteral("no filters");
    if (m_filters && !m_filters->isEmpty()) {
        QStringList parts;
        for (const auto& filter : *m_filters)
            parts.append(filter ? filter->description() : QStringLiteral("(null)"));
        filters = QStringLiteral("filtersOn = %1, filters = (%2)").arg(int(m_filtersOn)).arg(parts.join(QStringLiteral(", ")));
    }
    return QStringLiteral("%1: selectionIdentifier = %2, sortOrder = %3, primarySelection = %4, %5")
        .arg(NSObject::description(), m_selectionIdentifier.isNull() ? QStringLiteral("(null)") : m_selectionIdentifier)
        .arg(quint32(m_sortOrder))
        .arg(primary, filters);
}

void ensureCollectionSelectionRegistered()
{
    static const bool registered = [] {
        ensureIndexPathCodingRegistered();
        ensureBrowserFiltersRegistered();
        return registerCodingClass<CollectionSelection>();
    }();
    (void)registered;
}
