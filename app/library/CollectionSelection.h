#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSIndexSet.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class BrowserFilter;

/// "Sort Order Default Key": the standard user-defaults integer a new selection takes its
/// sort order from, and the last decoded selection writes back.
inline const QString kSortOrderDefaultKey = QStringLiteral("Sort Order Default Key");

/// The remembered browsing state of one container in one window: the selected items and the
/// primary one (as index paths into the container's filtered, sorted list), the sort-order
/// tag and the browser filters with their master switch. Archived in window configurations
/// under "CollectionSelection"; `filterAny` is never archived or copied.
///
/// Decoding is secure: anything but the listed classes under its keys fails the archive, and
/// a filter list whose filters all do nothing decodes as none.
class CollectionSelection : public NSObject, public NSSecureCoding {
    LM_OBJECT(CollectionSelection)
public:
    using FilterArray = QList<std::shared_ptr<BrowserFilter>>;

    /// Sort order from "Sort Order Default Key" (0 when unset); everything else none or NO.
    CollectionSelection();
    ~CollectionSelection() override;

    static std::shared_ptr<CollectionSelection> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    /// A new selection sharing this one's filter array (the very same array object).
    NSObjectPtr copyObject() const override;
    QString description() const override;

    bool filtersOn() const { return m_filtersOn; }
    void setFiltersOn(bool on) { m_filtersOn = on; }
    bool filterAny() const { return m_filterAny; }
    void setFilterAny(bool any) { m_filterAny = any; }
    qint32 sortOrder() const { return m_sortOrder; }
    void setSortOrder(qint32 sortOrder) { m_sortOrder = sortOrder; }
    QString selectionIdentifier() const { return m_selectionIdentifier; }
    void setSelectionIdentifier(const QString& identifier) { m_selectionIdentifier = identifier; }
    std::optional<NSIndexPath> primarySelection() const { return m_primarySelection; }
    void setPrimarySelection(const std::optional<NSIndexPath>& indexPath) { m_primarySelection = indexPath; }
    std::optional<QList<NSIndexPath>> selectionArray() const { return m_selectionArray; }
    void setSelectionArray(const std::optional<QList<NSIndexPath>>& indexPaths) { m_selectionArray = indexPaths; }
    /// nullptr when the container has no filters.
    std::shared_ptr<FilterArray> filters() const { return m_filters; }
    void setFilters(const std::shared_ptr<FilterArray>& filters) { m_filters = filters; }

private:
    bool m_filtersOn = false;
    bool m_filterAny = false;
    qint32 m_sortOrder = 0;
    QString m_selectionIdentifier;
    std::optional<NSIndexPath> m_primarySelection;
    std::optional<QList<NSIndexPath>> m_selectionArray;
    std::shared_ptr<FilterArray> m_filters;
};

/// Registers the selection, the index paths and the browser filters with the unarchivers.
void ensureCollectionSelectionRegistered();
