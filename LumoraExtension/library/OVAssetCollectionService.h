#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

class PHAsset;
class PHAssetCollection;
template <typename T>
class PHFetchResult;

/// Gives transient Photos collections (made on the fly from assets) a stable special
/// identifier, so that a window configuration can name them across launches. Lives for the
/// process and only grows; it is not saved.
///
/// Thread-safety: any thread (one lock around the table).
class OVAssetCollectionService {
public:
    static OVAssetCollectionService& sharedAssetCollectionService();

    /// Records the special identifier under the collection's local identifier, replacing an
    /// earlier one.
    void trackAssetCollection(const std::shared_ptr<PHAssetCollection>& collection, const QString& specialIdentifier);
    /// The special identifier recorded for a local identifier, else the identifier itself.
    QString localIdentifierToSpecialIdentifier(const QString& localIdentifier) const;

    /// A transient collection of the assets, recorded under the special identifier; nullptr
    /// (nothing recorded) before macOS 10.15.
    std::shared_ptr<PHAssetCollection> transientAssetCollectionWithAssets(const QList<std::shared_ptr<PHAsset>>& assets,
                                                                          const QString& title,
                                                                          const QString& specialIdentifier);
    std::shared_ptr<PHAssetCollection> transientAssetCollectionWithAssetFetchResult(
        const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult, const QString& title, const QString& specialIdentifier);

private:
    OVAssetCollectionService();
    mutable std::mutex m_lock;
    QHash<QString, QString> m_localIdentifierToSpecialIdentifierDictionary;
};
