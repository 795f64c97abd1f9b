#pragma once

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"

#include <QHash>
#include <QList>

#include <mutex>

/// An ordered, immutable list of assets over an array the maker hands over: file assets, or
/// library photos wherever the program builds a list of its own. Positions are found by local
/// identifier in constant time, so another instance of the same file finds its place; where
/// two assets share an identifier the later position is the one found.
///
/// Thread-safety: immutable once made; any thread may read.
class PHURLFetchResult : public PHFetchResult<PHAsset> {
    LM_OBJECT(PHURLFetchResult)
public:
    explicit PHURLFetchResult(const QList<std::shared_ptr<PHAsset>>& assetArray);
    ~PHURLFetchResult() override;

    const QList<std::shared_ptr<PHAsset>>& assetArray() const { return m_assetArray; }
    /// Made on first use: a result that is only shown (a sort, a refilter) never needs it.
    const QHash<QString, qsizetype>& identifierIndexDict() const;

    qsizetype count() const override { return m_assetArray.size(); }
    PHObjectPtr objectAtIndexUntyped(qsizetype index) const override;
    /// By local identifier; NSNotFound for nullptr or an identifier not in the result.
    qsizetype indexOfObject(const PHObject* object) const override;
    using PHFetchResult<PHAsset>::indexOfObject;
    /// Membership by the assets' equality.
    bool containsObject(const PHObject* object) const override;
    using PHFetchResult<PHAsset>::containsObject;
    /// The first position in [location, location + length) of an equal object; NSNotFound
    /// for none.
    qsizetype indexOfObjectInRange(const PHObject* object, qsizetype location, qsizetype length) const;
    qsizetype countOfAssetsWithMediaType(PHAssetMediaType) const override { return 0; }

    /// Equal to another such result holding the same identifiers at the same positions.
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override { return std::size_t(m_assetArray.size()); }
    QString description() const override;

private:
    QList<std::shared_ptr<PHAsset>> m_assetArray;
    mutable std::once_flag m_identifierIndexOnce;
    mutable QHash<QString, qsizetype> m_identifierIndexDict;
};

using PHURLFetchResultPtr = std::shared_ptr<PHURLFetchResult>;
