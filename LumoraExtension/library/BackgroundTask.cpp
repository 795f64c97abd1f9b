/*
 * Holds the state that a worker and the main thread share about one task, and the batch and
 * refetch helpers that subclasses build their loops from. Strings and the completion handler go
 * through one mutex and are handed out as copies, while counters and flags are atomics that need
 * no lock. A typical worker refetches its assets, walks them with forEachBatch() and lowers the
 * remaining count after each slice.
 */
#include "LumoraExtension/library/BackgroundTask.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"

#include <QStringList>

BackgroundTask::~BackgroundTask() = default;

std::shared_ptr<BackgroundTask> BackgroundTask::taskWithName(const QString& name)
{
    auto task = std::make_shared<BackgroundTask>();
    task->setName(name);
    return task;
}

QString BackgroundTask::name() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_name;
}

void BackgroundTask::setName(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_name = name;
}

QString BackgroundTask::currentItem() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_currentItem;
}

void BackgroundTask::setCurrentItem(const QString& item)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_currentItem = item;
}

BackgroundTask::CompletionHandler BackgroundTask::completionHandler() const
{
    // The copy lets the caller run the handler after the lock is released, so the handler may
    // itself use the locked accessors.
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_completionHandler;
}

void BackgroundTask::setCompletionHandler(CompletionHandler handler)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_completionHandler = std::move(handler);
}

QString BackgroundTask::description() const
{
    // Read once, so that the null test and the printed text agree even if a worker changes the
    // item meanwhile.
    const QString item = currentItem();
    return QStringLiteral("%1 <%2> name = %3, currentItem = %4, total = %5, remaining = %6")
        .arg(className(), QStringLiteral("0x") + QString::number(quintptr(this), 16), name(),
             item.isNull() ? QStringLiteral("(null)") : item)
        .arg(total())
        .arg(remaining());
}

void BackgroundTask::forEachBatch(const std::shared_ptr<PHFetchResult<PHAsset>>& fetchResult, qsizetype batchSize,
                                  const std::function<void(const AssetBatch&, qsizetype)>& body)
{
    const qsizetype n = fetchResult ? fetchResult->count() : 0;
    for (qsizetype start = 0; start < n; start += batchSize) {
        // For 1200 assets and a batch size of 500 the slices start at 0, 500 and 1000, and the
        // last is min(500, 200) = 200. The batch size must be above 0 or start would not advance.
        const qsizetype size = std::min(batchSize, n - start);
        AssetBatch batch;
        batch.reserve(size);
        for (qsizetype i = start; i < start + size; ++i)
            if (auto asset = fetchResult->objectAtIndex(i))
                batch.append(std::move(asset));
        // Null objects were left out, so the batch can be shorter than the size passed beside it;
        // progress should follow the size.
        body(batch, size);
    }
}

std::shared_ptr<PHFetchResult<PHAsset>> BackgroundTask::fetchAssetsAnew(const AssetBatch& assets)
{
    QStringList identifiers;
    identifiers.reserve(assets.size());
    for (const auto& asset : assets)
        if (asset)
            identifiers.append(asset->localIdentifier());
    // An empty list, or one of nulls, gives an empty result without a library fetch.
    if (identifiers.isEmpty())
        return std::make_shared<PHFetchResult<PHAsset>>();
    return PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr);
}
