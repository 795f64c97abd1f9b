/*
 * Archives, restores, copies and describes the browsing state of a container. Encoding and
 * decoding share the key constants below, so the two must change together. An absent value is
 * written as an explicit nil and comes back as none, which keeps "no selection" distinct from "an
 * empty selection". The sort order also passes through the user defaults: the constructor reads it
 * from there and decoding writes it back. Registration must run before an unarchiver can be
 * expected to know these classes.
 */
#include "app/library/CollectionSelection.h"

#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSIndexPathObject.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QStringList>

namespace {

// These strings are the archive format: changing one makes the value stored under it in existing
// archives unreachable.
const QString kPartialPathKey = QStringLiteral("partial path");
const QString kPrimarySelectionKey = QStringLiteral("primary selection");
const QString kSelectionArrayKey = QStringLiteral("selection array");
const QString kSortOrderKey = QStringLiteral("sort order");
const QString kFiltersOnKey = QStringLiteral("filtersOn");
const QString kBrowserFiltersKey = QStringLiteral("browserFilters");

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
    selection->m_selectionIdentifier = coder.decodeObjectOfClass(QStringLiteral("NSString"), kPartialPathKey).toString();
    // When nothing of this class is decoded, the optional stays empty.
    if (const auto primary = coder.decodeObjectOfClass<NSIndexPathObject>(kPrimarySelectionKey))
        selection->m_primarySelection = primary->indexPath();
    const QVariant array =
        coder.decodeObjectOfClasses({QStringLiteral("NSArray"), NSIndexPathObject::staticClassName()}, kSelectionArrayKey);
    // An invalid variant means no array was archived and leaves the optional unset; an archived
    // empty array gives a set but empty list.
    if (array.isValid()) {
        QList<NSIndexPath> paths;
        for (const auto& path : objectsFromVariantList<NSIndexPathObject>(array.toList()))
            if (path)
                paths.append(path->indexPath());
        selection->m_selectionArray = paths;
    }
    selection->m_filtersOn = coder.decodeBoolForKey(kFiltersOnKey);
    const QVariant filters = coder.decodeObjectOfClasses(
        {QStringLiteral("NSArray"), QStringLiteral("NSMutableArray"), BrowserFilter::staticClassName(),
         FlagFilter::staticClassName(), RatingFilter::staticClassName(), AdjustmentFilter::staticClassName(),
         FileTypeFilter::staticClassName(), DateFilter::staticClassName(), LocationFilter::staticClassName(),
         FileNameFilter::staticClassName()},
        kBrowserFiltersKey);
    if (filters.isValid()) {
        auto decoded = std::make_shared<FilterArray>(objectsFromVariantList<BrowserFilter>(filters.toList()));
        // Only a list that has entries, all of them doing nothing, is dropped. An empty list is
        // kept as an empty array, so a null m_filters and an empty one both occur and readers must
        // handle each.
        if (!(!decoded->isEmpty() && BrowserFilter::filterArrayIsNOP(*decoded)))
            selection->m_filters = std::move(decoded);
    }
    // Without the key, the order the constructor took from the defaults stays. With it, the value
    // also becomes the default: after decoding 3, the next new selection starts at 3.
    if (coder.containsValueForKey(kSortOrderKey)) {
        selection->m_sortOrder = coder.decodeInt32ForKey(kSortOrderKey);
        NSUserDefaults::standardUserDefaults().setInteger(selection->m_sortOrder, kSortOrderDefaultKey);
    }
    // The coder's error is looked at once, after the last decode, so a single failed value
    // discards the whole selection.
    if (!coder.error().isNull())
        return nullptr;
    return selection;
}

void CollectionSelection::encodeWithCoder(NSCoder& coder) const
{
    // A null identifier is archived as nil and an empty one as a string, so the difference
    // survives; decoding nil gives a null string again.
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
    // Only the pointer is copied: a change made inside the array shows in both selections, while
    // setFilters on one leaves the other as it was.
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
    // Only the item number of the primary index path is shown, and the sort order is printed
    // unsigned, so -1 would appear as 4294967295.
    return QStringLiteral("%1: selectionIdentifier = %2, sortOrder = %3, primarySelection = %4, %5")
        .arg(NSObject::description(), m_selectionIdentifier.isNull() ? QStringLiteral("(null)") : m_selectionIdentifier)
        .arg(quint32(m_sortOrder))
        .arg(primary, filters);
}

void ensureCollectionSelectionRegistered()
{
    // The static initialiser runs once however often this is called, also from several threads. It
    // registers the index paths and filters along with the selection because initWithCoder decodes
    // objects of those classes.
    static const bool registered = [] {
        ensureIndexPathCodingRegistered();
        ensureBrowserFiltersRegistered();
        return registerCodingClass<CollectionSelection>();
    }();
    (void)registered;
}
