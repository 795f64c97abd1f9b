#include "LumoraExtension/library/PhotoLibraryIndexer.h"

PhotoLibraryIndexer::PhotoLibraryIndexer(PHMetadataDBManager* database, bool rebuildDatabase)
    : m_database(database), m_rebuildDatabase(rebuildDatabase)
{
}

void PhotoLibraryIndexer::doInitialLibraryScanIfNeeded()
{
    m_completedInitialScan = true;
}

void PhotoLibraryIndexer::indexAssetArray(const QList<std::shared_ptr<PHAsset>>&, const QString&, const QString&, bool,
                                          std::function<void(bool)> completion)
{
    if (completion)
        completion(true);
}
