#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class PHAsset;
class PHMetadataDBManager;

/// Keeps the Photos database's rows and in-memory sets in step with the library. For now it
/// indexes nothing: every request completes at once with success.
class PhotoLibraryIndexer {
public:
    PhotoLibraryIndexer(PHMetadataDBManager* database, bool rebuildDatabase);

    void doInitialLibraryScanIfNeeded();
    bool completedInitialScan() const { return m_completedInitialScan; }
    bool completedInitialRatingsAndFlagCheck() const { return m_completedInitialScan; }
    void cancelAllIncrementalIndexers() {}
    void indexAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& indexerIdentifier,
                         const QString& indexerName, bool updateAdjustmentState, std::function<void(bool)> completion);
    /// Progress of the task indexing that collection; 0 when none runs.
    double indexingProgressForCollectionIdentifier(const QString&) const { return 0; }

private:
    PHMetadataDBManager* m_database;
    bool m_rebuildDatabase;
    bool m_completedInitialScan = false;
};
