#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class BrowserFilter;
class PHAsset;

/// What the filter popover reports to and asks of the grid it belongs to.
class FilterDelegate {
public:
    virtual ~FilterDelegate() = default;
    /// Every change: copies of all nine filters in their fixed order (disabled ones too), the
    /// master switch and the any/all choice. `completion` may be empty.
    virtual void filtersChangedWithFilterCopy(const QList<std::shared_ptr<BrowserFilter>>& filters,
        bool enabled, bool filterAny, std::function<void(bool)> completion)
        = 0;
    /// The container shown; empty when there is none.
    virtual QString containerIdentifier() const = 0;
    /// The tags every asset carries and those only some carry; no asset list means the
    /// container's whole unfiltered contents. A Photos grid has none.
    virtual void tagsForAssets(
        const QList<std::shared_ptr<PHAsset>>* assets, QSet<QString>* tagsSet, QSet<QString>* tagsMixed) const
    {
        (void)assets;
        (void)tagsSet;
        (void)tagsMixed;
    }
};
