#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/NSPredicate.h"
#include "platform/photos/NSSortDescriptor.h"
#include "platform/photos/PhotosTypes.h"

#include <QList>

/// What a fetch returns and in which order. Options are plain values: a fetch copies them.
/// Without sort descriptors assets come in the container's own order (albums: the album's
/// order; everything else: oldest first by creation date); without a predicate nothing is
/// filtered. Hidden assets are left out unless `includeHiddenAssets` is set (the hidden smart
/// album always holds them).
class PHFetchOptions : public NSObject {
    LM_OBJECT(PHFetchOptions)
public:
    PHFetchOptions() = default;

    const QList<NSSortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<NSSortDescriptor>& descriptors) { m_sortDescriptors = descriptors; }

    const NSPredicate& predicate() const { return m_predicate; }
    void setPredicate(const NSPredicate& predicate) { m_predicate = predicate; }

    bool includeHiddenAssets() const { return m_includeHiddenAssets; }
    void setIncludeHiddenAssets(bool include) { m_includeHiddenAssets = include; }

    bool includeAllBurstAssets() const { return m_includeAllBurstAssets; }
    void setIncludeAllBurstAssets(bool include) { m_includeAllBurstAssets = include; }

    /// A bit set of PHAssetSourceType; 0 means every source.
    unsigned includeAssetSourceTypes() const { return m_includeAssetSourceTypes; }
    void setIncludeAssetSourceTypes(unsigned types) { m_includeAssetSourceTypes = types; }

    /// 0 means no limit.
    qsizetype fetchLimit() const { return m_fetchLimit; }
    void setFetchLimit(qsizetype limit) { m_fetchLimit = limit < 0 ? 0 : limit; }

    bool wantsIncrementalChangeDetails() const { return m_wantsIncrementalChangeDetails; }
    void setWantsIncrementalChangeDetails(bool wants) { m_wantsIncrementalChangeDetails = wants; }

    std::shared_ptr<NSObject> copyObject() const override { return std::make_shared<PHFetchOptions>(*this); }

private:
    QList<NSSortDescriptor> m_sortDescriptors;
    NSPredicate m_predicate;
    bool m_includeHiddenAssets = false;
    bool m_includeAllBurstAssets = false;
    unsigned m_includeAssetSourceTypes = 0;
    qsizetype m_fetchLimit = 0;
    bool m_wantsIncrementalChangeDetails = true;
};

using PHFetchOptionsPtr = std::shared_ptr<PHFetchOptions>;
