/*
 * Gives each metadata test its own home and records alerts in memory. SetUp() redirects the home
 * and the alert service before it resets the shared manager, so the one made on first use finds
 * both in place. TearDown() drops the manager first and restores the surroundings last. Main-queue
 * work runs when these helpers drain the queue.
 */
#include "MetadataStoreFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSFileManager.h"

#include <QDir>
#include <QFile>
#include <QThread>

namespace lumora::test {

long RecordingAlerts::simpleAlertWithMessageText(const QString& text)
{
    messages.append(text);
    return NSAlertFirstButtonReturn;
}

// Ignores the button titles and returns `answer`, so a test can pick the second button beforehand.
// The one-button form above does not look at `answer`.
long RecordingAlerts::simpleAlertWithMessageText(const QString& text, const QString&, const QString&)
{
    messages.append(text);
    return answer;
}

void MetadataStoreTest::SetUp()
{
    ASSERT_TRUE(m_home.isValid());
    m_env = std::make_unique<ScopedEnv>("LUMORA_HOME", m_home.path());
    m_alerts = std::make_shared<RecordingAlerts>();
    setSimpleAlertService(m_alerts);
    AssetMetadataManager::resetSharedAssetMetadataManager();
}

void MetadataStoreTest::TearDown()
{
    // The manager goes while its home and alert service still exist, and the drain runs what it
    // left on the main queue. Restoring either earlier would let that work reach outside the test.
    AssetMetadataManager::resetSharedAssetMetadataManager();
    dispatch_main_queue_drain();
    setSimpleAlertService(nullptr);
    m_env.reset();
}

std::shared_ptr<AssetMetadataManager> MetadataStoreTest::manager()
{
    return AssetMetadataManager::sharedAssetMetadataManager();
}

// Goes through manager(), so one is created if none exists yet.
void MetadataStoreTest::reopen()
{
    // Let the start-up tasks of the old manager finish before its databases close.
    waitFor([this] { return manager()->startupTasksBegun(); });
    AssetMetadataManager::resetSharedAssetMetadataManager();
    dispatch_main_queue_drain();
}

QString MetadataStoreTest::filesDatabasePath() const
{
    return stringByExpandingTildeInPath(QStringLiteral("~/Documents/metadata.db"));
}

QString MetadataStoreTest::photosDatabasePath() const
{
    return stringByExpandingTildeInPath(QStringLiteral("~/Library/Application Support/phmetadata.db"));
}

QString MetadataStoreTest::makeFile(const QString& name, const QByteArray& bytes)
{
    const QString folder = m_home.filePath(QStringLiteral("scratch"));
    // Creates the parent of the full path, so `name` may contain subfolders, as in "a/b.jpg".
    QDir().mkpath(QFileInfo(QDir(folder).filePath(name)).absolutePath());
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

std::shared_ptr<PHURLAsset> MetadataStoreTest::fileAsset(const QString& name)
{
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(makeFile(name)));
}

bool MetadataStoreTest::waitFor(const std::function<bool()>& done)
{
    // 5000 rounds of at least 1 ms make about five seconds, plus the time the drained work takes.
    // Draining comes before the check, so work already queued counts in the first round.
    for (int i = 0; i < 5000; ++i) {
        dispatch_main_queue_drain();
        if (done())
            return true;
        QThread::msleep(1);
    }
    return false;
}

} // namespace lumora::test
