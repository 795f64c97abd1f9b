#include "EditDocumentTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/DocumentCache.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void writeSidecar(const QString& image, qint64 version, const QByteArray& data)
{
    const QString path = EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    ASSERT_TRUE(writePropertyListToFile(QVariantMap{{QStringLiteral("version"), version},
                                                    {QStringLiteral("currentAdjustmentData"), data}},
                                        path, NSPropertyListXMLFormat_v1_0));
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(DocumentTest, ManagerChecksTheAdjustedStateOnlyOnTheFirstRequest)
{
    EditDocumentManager manager;
    const QString image = makeJPEG(QStringLiteral("twice.jpg"));
    writeSidecar(image, 7, "edit");
    const auto asset = fileAsset(image);
    const auto first = manager.editDocumentForAsset(asset);
    const auto second = manager.editDocumentForAsset(asset);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second) << "the manager keeps no documents";
    ASSERT_EQ(library->signatures.size(), 2);
    EXPECT_TRUE(library->signatures[0].checkAdjusted);
    EXPECT_FALSE(library->signatures[1].checkAdjusted);
    EXPECT_FALSE(library->signatures[0].force);
    EXPECT_TRUE(manager.adjustmentWasChecked(asset->localIdentifier()));
}

// Nil versus an empty document: a file without a sidecar is an empty document for editing
// (when the image passes the check) and nil otherwise; the check's failures alert.
TEST_F(DocumentTest, ManagerHandsOutEmptyDocumentsOnlyForEditing)
{
    EditDocumentManager manager;
    const QString image = makeJPEG(QStringLiteral("fresh.jpg"));
    const auto asset = fileAsset(image);
    EXPECT_FALSE(manager.editDocumentForAsset(asset, false, true));
    EXPECT_TRUE(library->signatures.isEmpty());

    const auto forEditing = manager.editDocumentForAsset(asset, true, true);
    ASSERT_TRUE(forEditing);
    EXPECT_FALSE(forEditing->hasAdjustmentData());
    EXPECT_TRUE(forEditing->imageFileCanBeOpened());
    ASSERT_EQ(library->signatures.size(), 1);
    EXPECT_FALSE(library->signatures[0].checkAdjusted) << "no sidecar was read";
    EXPECT_TRUE(library->signatures[0].force);
    EXPECT_EQ(library->bookmarks, QStringList{QStringLiteral("singleFileEditor|%1|0").arg(image)});

    struct Row {
        const char* name;
        QString image;
        bool bookmarkFails;
        QString alert;
        const char* logged;
    };
    const QString garbage = QDir(folder).filePath(QStringLiteral("garbage.jpg"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'g'));
    }
    const QString newer = makeJPEG(QStringLiteral("newer.jpg"));
    writeSidecar(newer, 8, "later");
    const QString cantOpen = localizedString(QStringLiteral("Can't open file"));
    const Row rows[] = {
        {"undecodable image", garbage, false, QString(cantOpen).replace(QStringLiteral("%@"), garbage), "garbage.jpg' for editing"},
        {"no bookmark", makeJPEG(QStringLiteral("unbookmarked.jpg")), true,
         QString(cantOpen).replace(QStringLiteral("%@"), QDir(folder).filePath(QStringLiteral("unbookmarked.jpg"))),
         "unable to make a bookmark for URL"},
        {"newer sidecar", newer, false, localizedString(QStringLiteral("adjustments too new")), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        alerts->messages.clear();
        log->clear();
        library->bookmarkFailure =
            row.bookmarkFails ? NSError::withDescription(NSCocoaErrorDomain, 256, QStringLiteral("no bookmark")) : NSError();
        EXPECT_FALSE(manager.editDocumentForAsset(fileAsset(row.image), true, true));
        drainMainQueue();
        // One alert, which gives the reason after the file's name.
        ASSERT_EQ(alerts->messages.size(), 1) << qPrintable(alerts->messages.join(QLatin1Char('\n')));
        EXPECT_TRUE(alerts->messages.first().startsWith(row.alert)) << qPrintable(alerts->messages.first());
        if (row.logged) {
            EXPECT_TRUE(log->join(QLatin1Char('\n')).contains(QLatin1String(row.logged))) << qPrintable(log->join(QLatin1Char('\n')));
        }
    }
    EXPECT_EQ(fileBytes(garbage), QByteArray(3000, 'g'));
}

TEST_F(DocumentTest, ManagerGivesPhotosAssetsTheirDocumentWhateverTheFlags)
{
    EditDocumentManager manager;
    PHAssetRecord record;
    record.uuid = QStringLiteral("8C7D6E5F-0000-4000-8000-000000000001");
    const auto photo = std::make_shared<PHAsset>(record);
    for (const bool editing : {false, true})
        for (const bool alert : {false, true}) {
            const auto document = manager.editDocumentForAsset(photo, editing, alert);
            ASSERT_TRUE(document);
            EXPECT_EQ(document->className(), QStringLiteral("PHEditDocument"));
            EXPECT_EQ(document->asset(), photo);
            EXPECT_FALSE(document->saveWithError(nullptr));
            EXPECT_TRUE(document->fullSizeFileName().isNull());
        }
    EXPECT_TRUE(library->signatures.isEmpty());
    EXPECT_FALSE(manager.editDocumentForAsset(nullptr, true, true));
}

// The legacy table is written back only when an entry went, at most every 2 seconds; it never
// creates the file, never replaces one it could not read, and keeps the change when a write
// fails.
TEST_F(DocumentTest, LegacyDocumentCacheWritesOnlyRealChanges)
{
    DispatchVirtualClock::install();
    const QString path = QDir(folder).filePath(QStringLiteral("DocumentCache.plist"));
    const QVariantMap table{
        {QStringLiteral("/photos/a.jpg"),
         QVariantMap{{QStringLiteral("documentPath"), QStringLiteral("/docs/a.dat")}, {QStringLiteral("extra"), 5}}},
        {QStringLiteral("/photos/b.jpg"), QVariantMap{{QStringLiteral("documentPath"), QStringLiteral("/docs/b.dat")}}},
    };
    const auto waitForQueue = [](const std::shared_ptr<DocumentCache>& cache) { cache->cacheKeys(); };

    // Missing file: nothing is created.
    {
        auto cache = DocumentCache::cacheWithFile(path);
        EXPECT_TRUE(cache->cacheKeys().isEmpty());
        cache->clearCacheEntryForKeys({QStringLiteral("/photos/a.jpg")});
        EXPECT_FALSE(cache->dirty());
        DispatchVirtualClock::advance(5'000'000'000);
        waitForQueue(cache);
        EXPECT_FALSE(QFileInfo::exists(path));
    }

    // A readable table: unknown keys change nothing; a removed entry is written within 2 s,
    // the other entries' extra fields kept.
    ASSERT_TRUE(writePropertyListToFile(table, path, NSPropertyListBinaryFormat_v1_0));
    const QByteArray original = fileBytes(path);
    {
        auto cache = DocumentCache::cacheWithFile(path);
        EXPECT_EQ(cache->cacheKeys().size(), 2);
        EXPECT_EQ(cache->cacheEntryForKey(QStringLiteral("/photos/b.jpg"))->value(QStringLiteral("documentPath")).toString(),
                  QStringLiteral("/docs/b.dat"));
        EXPECT_FALSE(cache->cacheEntryForKey(QStringLiteral("/nowhere")));
        cache->clearCacheEntryForKeys({QStringLiteral("/nowhere")});
        cache->clearCacheEntryForKeys({});
        EXPECT_FALSE(cache->dirty());
        DispatchVirtualClock::advance(3'000'000'000);
        waitForQueue(cache);
        EXPECT_EQ(fileBytes(path), original);

        cache->clearCacheEntryForKeys({QStringLiteral("/photos/b.jpg"), QStringLiteral("/nowhere")});
        EXPECT_TRUE(cache->dirty());
        DispatchVirtualClock::advance(2'100'000'000);
        waitForQueue(cache);
        EXPECT_FALSE(cache->dirty());
        EXPECT_TRUE(fileBytes(path).startsWith("<?xml"));
        const QVariantMap written = propertyListFromFile(path).toMap();
        EXPECT_EQ(written.keys(), QStringList{QStringLiteral("/photos/a.jpg")});
        EXPECT_EQ(written.value(QStringLiteral("/photos/a.jpg")).toMap().value(QStringLiteral("extra")).toInt(), 5);

        // A write that fails keeps the change for the next round.
        QFile::remove(path);
        QDir().mkpath(path + QStringLiteral("/blocked"));
        cache->clearCacheEntryForKeys({QStringLiteral("/photos/a.jpg")});
        DispatchVirtualClock::advance(2'100'000'000);
        waitForQueue(cache);
        EXPECT_TRUE(cache->dirty());
        QDir(path).removeRecursively();
    }

    // A broken table: read as empty, left as it is.
    const QByteArray broken = QByteArray("<?xml version=\"1.0\"?><plist><dict><key>x</key>");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(broken);
    }
    log->clear();
    {
        auto cache = DocumentCache::cacheWithFile(path);
        EXPECT_TRUE(cache->cacheKeys().isEmpty());
        cache->clearCacheEntryForKeys({QStringLiteral("/photos/a.jpg")});
        DispatchVirtualClock::advance(5'000'000'000);
        waitForQueue(cache);
    }
    EXPECT_EQ(fileBytes(path), broken);
    EXPECT_TRUE(log->join(QLatin1Char('\n')).contains(path)) << qPrintable(log->join(QLatin1Char('\n')));
    DispatchVirtualClock::uninstall();
}
