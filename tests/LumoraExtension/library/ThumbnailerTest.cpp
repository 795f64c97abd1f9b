#include "CloudLibraryFixture.h"
#include "LibraryFixture.h"

#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/appkit/NSAlert.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/CGImage.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QUuid>

using namespace lumora::test;

namespace {

class SilentAlerts : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override
    {
        messages << text;
        return NSAlertFirstButtonReturn;
    }
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        return simpleAlertWithMessageText(text);
    }
    QStringList messages;
};

/// What one operation told its progress block and the notification centre.
struct Report {
    QMutex lock;
    QList<bool> progress;
    NSError error;
    std::atomic<int> notifications{0};
    QVariantMap userInfo;
    NSObserverToken token;

    ThumbnailRenderOperation::ProgressHandler handler()
    {
        return [this](bool started, const std::shared_ptr<PHAsset>&, const NSError& e) {
            QMutexLocker guard(&lock);
            progress.append(started);
            if (!started)
                error = e;
        };
    }
    void observe(const std::shared_ptr<PHAsset>& asset)
    {
        token = NSNotificationCenter::defaultCenter().addObserverForName(
            kThumbnailsUpdatedNotification, asset.get(), nullptr, [this](const NSNotification& n) {
                userInfo = n.userInfo;
                ++notifications;
            });
    }
};

QByteArray bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        FileLibraryServices::install();
        alerts = std::make_shared<SilentAlerts>();
        setSimpleAlertService(alerts);
        folder = scratchFolder("thumbnails");
    }
    void TearDown() override
    {
        pumpUntil([] { return false; }, 0);
        setSimpleAlertService(nullptr);
        LibraryServices::setShared(nullptr);
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kPreviewSizeDefaultsKey);
    }

    QString stage(const QString& fixture, const QString& name)
    {
        const QString source = fixturePath(fixture);
        const QString target = QDir(folder).filePath(name);
        if (source.isEmpty() || !QFile::copy(source, target))
            return {};
        QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }
    static QString sidecarFor(const QString& image)
    {
        return EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(image));
    }
    static void writeSidecar(const QString& image, qint64 version, const QByteArray& data)
    {
        ASSERT_TRUE(writePropertyListToFile(QVariantMap{{QStringLiteral("version"), version},
                                                        {QStringLiteral("currentAdjustmentData"), data}},
                                            sidecarFor(image), NSPropertyListXMLFormat_v1_0));
    }
    /// Queues an operation for the file and waits for its end.
    void run(const std::shared_ptr<PHAsset>& asset, Report& report, bool force = false)
    {
        report.observe(asset);
        auto& thumbnailer = Thumbnailer::sharedThumbnailer();
        thumbnailer.addOperation(thumbnailer.thumbnailOperationForAsset(asset, 0, force, report.handler()));
        ASSERT_TRUE(pumpUntil([&] { return report.notifications > 0 && thumbnailer.renderQueue().operationCount() == 0; }, 120));
        pumpUntil([] { return false; }, 0);
    }

    std::shared_ptr<SilentAlerts> alerts;
    QString folder;
};

} // namespace

TEST(Thumbnailer, PreviewSizeFollowsThePreference)
{
    struct Case {
        qint64 preference;
        CGSize full, output, expected;
    } cases[] = {
        {2, {8000, 6000}, {8000, 6000}, {5120, 3840}},
        {2, {4000, 3000}, {4000, 3000}, {4000, 3000}},
        {1, {6000, 4000}, {6000, 4000}, {3000, 2000}},
        {1, {6000, 4000}, {2000, 1000}, {2000, 1000}}, // a crop smaller than half is kept
        {1, {6000, 4000}, {4000, 3000}, {2668, 2000}}, // fitted into half the full size, rounded outward
        {0, {6000, 4000}, {6000, 4000}, {6000, 4000}},
        {7, {6000, 4000}, {5000, 4000}, {5000, 4000}},
    };
    for (const Case& c : cases) {
        NSUserDefaults::standardUserDefaults().setInteger(c.preference, kPreviewSizeDefaultsKey);
        const CGSize size = Thumbnailer::adjustFullSizeForPreviewPreference(c.full, c.output);
        EXPECT_EQ(size.width, c.expected.width) << c.preference << " " << c.output.width;
        EXPECT_EQ(size.height, c.expected.height) << c.preference << " " << c.output.width;
    }
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kPreviewSizeDefaultsKey);
}

TEST(Thumbnailer, AVeryHighRequestLowersTheQueuedOne)
{
    auto& thumbnailer = Thumbnailer::sharedThumbnailer();
    EXPECT_EQ(thumbnailer.renderQueue().name(), "Thumbnail Render Operation Queue");
    EXPECT_EQ(thumbnailer.renderQueue().maxConcurrentOperationCount(), 1);
    const auto first = PHURLAsset::assetWithURL(QUrl::fromLocalFile("/nowhere/first.jpg"));
    const auto second = PHURLAsset::assetWithURL(QUrl::fromLocalFile("/nowhere/second.jpg"));
    EXPECT_FALSE(thumbnailer.thumbnailOperationForAsset(libraryAssetWithResources({}), 2, false, nullptr));

    thumbnailer.renderQueue().setSuspended(true);
    std::atomic<int> ended{0};
    const auto progress = [&](bool started, const std::shared_ptr<PHAsset>&, const NSError&) { ended += started ? 0 : 1; };
    const auto op1 = thumbnailer.thumbnailOperationForAsset(first, 2, false, progress);
    thumbnailer.addOperation(op1);
    EXPECT_EQ(op1->queuePriority(), NSOperationQueuePriorityVeryHigh);
    EXPECT_TRUE(thumbnailer.thumbnailPendingForAsset(first));
    EXPECT_FALSE(thumbnailer.thumbnailPendingForAsset(second));
    const auto op2 = thumbnailer.thumbnailOperationForAsset(second, 2, false, progress);
    EXPECT_EQ(op1->queuePriority(), NSOperationQueuePriorityHigh);
    EXPECT_EQ(op2->queuePriority(), NSOperationQueuePriorityVeryHigh);
    EXPECT_EQ(thumbnailer.thumbnailOperationForAsset(second, 1, false, nullptr)->queuePriority(), NSOperationQueuePriorityHigh);
    EXPECT_EQ(thumbnailer.thumbnailOperationForAsset(second, 0, false, nullptr)->queuePriority(), NSOperationQueuePriorityNormal);

    // A queued operation cancelled before it starts still reports its end, once.
    op1->cancel();
    thumbnailer.renderQueue().setSuspended(false);
    ASSERT_TRUE(pumpUntil([&] { return thumbnailer.renderQueue().operationCount() == 0; }));
    EXPECT_EQ(ended, 1);

    thumbnailer.excludeAssetFromThumbnailing(first);
    EXPECT_TRUE(thumbnailer.shouldExcludeAssetFromThumbnailing(first));
    EXPECT_FALSE(thumbnailer.shouldExcludeAssetFromThumbnailing(second));
}

TEST_F(Thumbnails, AnEditedFileIsRenderedOnceIntoItsSidecar)
{
    const QString image = stage("jpeg/sony-a6000.jpg", "edited.jpg");
    if (image.isEmpty())
        GTEST_SKIP() << "fixture not present";
    const QByteArray original = bytes(image);
    auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(image));
    model->setTiffOrientation(6); // a quarter turn: the preview is portrait
    writeSidecar(image, 7, model->adjustmentData());
    NSUserDefaults::standardUserDefaults().setInteger(1, kPreviewSizeDefaultsKey);
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(image));
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    for (const long long slot : {160, 480, 1024})
        cache.setObject(NSCGImage::imageWithCGImage(nullptr), ThumbnailCache::thumbnailCacheKeyForAsset(asset, slot));

    Report report;
    run(asset, report);
    EXPECT_EQ(report.progress, QList<bool>({true, false}));
    EXPECT_FALSE(report.error) << report.error.localizedDescription().toStdString();
    ASSERT_EQ(report.userInfo.keys(), QStringList({"0", "1024", "256", "512"}));
    const auto full = std::static_pointer_cast<NSCGImage>(report.userInfo.value("0").value<NSObjectPtr>());
    EXPECT_EQ(full->size().width, 2000);
    EXPECT_EQ(full->size().height, 3000);
    // The grid's two slots were dropped on the main queue; the viewer's is the viewer's business.
    EXPECT_FALSE(cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160)));
    EXPECT_FALSE(cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 480)));
    EXPECT_TRUE(cache.objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 1024)));

    // The sidecar on disk holds the set now; the original is untouched.
    EditDocument reopened;
    ASSERT_TRUE(reopened.openWithAsset(asset));
    EXPECT_TRUE(reopened.hasAllThumbnails());
    const auto stored = reopened.thumbnailForSize("1024");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size().height, 1024);
    EXPECT_EQ(stored->size().width, 682);
    EXPECT_EQ(bytes(image), original);

    // Up to date: the next request renders nothing and reports no set.
    Report again;
    run(asset, again);
    EXPECT_EQ(again.progress, QList<bool>({true, false}));
    EXPECT_TRUE(again.userInfo.isEmpty());
}

// An edit saved while its thumbnails render (an undo right after a paste) stays: the late
// render stores nothing over it, and the newer edit is what the sidecar holds.
TEST_F(Thumbnails, AnEditSavedDuringTheRenderIsNeverWrittenBackOver)
{
    const QString image = stage("jpeg/sony-a6000.jpg", "undone.jpg");
    if (image.isEmpty())
        GTEST_SKIP() << "fixture not present";
    auto pasted = std::make_shared<EditModel>(QUrl::fromLocalFile(image));
    pasted->setTiffOrientation(6);
    writeSidecar(image, 7, pasted->adjustmentData());
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(image));

    Report report;
    report.observe(asset);
    auto& thumbnailer = Thumbnailer::sharedThumbnailer();
    const auto operation = thumbnailer.thumbnailOperationForAsset(asset, 0, true, report.handler());
    thumbnailer.addOperation(operation);
    // Once the render has read the document, the person undoes: the sidecar gets another edit.
    ASSERT_TRUE(pumpUntil([&] { return operation->editDocument() != nullptr; }, 60));
    auto undone = std::make_shared<EditModel>(QUrl::fromLocalFile(image));
    undone->setTiffOrientation(3);
    const QByteArray newer = undone->adjustmentData();
    ASSERT_NE(newer, pasted->adjustmentData());
    writeSidecar(image, 7, newer);
    ASSERT_TRUE(pumpUntil([&] { return thumbnailer.renderQueue().operationCount() == 0; }, 120));
    pumpUntil([] { return false; }, 0);

    EditDocument reopened;
    ASSERT_TRUE(reopened.openWithAsset(asset));
    EXPECT_TRUE(reopened.adjustmentData() == newer) << "the render wrote its older edit back";
}

TEST_F(Thumbnails, AnUneditedFileDropsItsOldThumbnails)
{
    const QString image = stage("jpeg/sony-a6000.jpg", "unedited.jpg");
    if (image.isEmpty())
        GTEST_SKIP() << "fixture not present";
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(image));
    {
        // An edit with its thumbnails, then reverted to no edits.
        EditDocument document;
        auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(image));
        model->setTiffOrientation(3);
        writeSidecar(image, 7, model->adjustmentData());
        ASSERT_TRUE(document.openWithAsset(asset));
        const CGImageRef tiny = CGImageCreateWithQImage(QImage(8, 8, QImage::Format_RGB32));
        document.setThumbnailImage(tiny, "256");
        document.setAdjustmentData(QByteArray());
        NSError error;
        ASSERT_TRUE(document.saveWithError(&error));
    }
    ThumbnailCache::sharedThumbnailCache().setObject(NSCGImage::imageWithCGImage(nullptr),
                                                     ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160));
    Report report;
    run(asset, report);
    EXPECT_EQ(report.progress, QList<bool>({true, false}));
    EXPECT_FALSE(report.error);
    EXPECT_TRUE(report.userInfo.isEmpty());
    EXPECT_FALSE(ThumbnailCache::sharedThumbnailCache().objectForKey(ThumbnailCache::thumbnailCacheKeyForAsset(asset, 160)));
    EditDocument reopened;
    reopened.openWithAsset(asset);
    EXPECT_FALSE(reopened.thumbnailForSize("256"));
}

TEST_F(Thumbnails, DocumentsThatCannotBeRenderedEndWithTheirCode)
{
    const QString newer = stage("jpeg/sony-a6000.jpg", "newer.jpg");
    if (newer.isEmpty())
        GTEST_SKIP() << "fixture not present";
    writeSidecar(newer, 8, "from a later version");
    const QString unreadable = stage("jpeg/sony-a6000.jpg", "unreadable.jpg");
    writeSidecar(unreadable, 7, "not an archive");
    const QString foreign = stage("jpeg/sony-a6000.jpg", "foreign.jpg");
    writeSidecar(foreign, 7, QByteArray("bplist00") + QByteArray(40, '\0'));
    const QString truncated = QDir(folder).filePath("truncated.jpg");
    {
        QFile file(truncated);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes(newer).left(8000));
    }
    // Camera metadata without pixels: the document opens, the renderer finds no image.
    const QString stripped = stage("raw-metadata/Nikon.nef", "stripped.nef");
    ASSERT_FALSE(stripped.isEmpty());
    for (const QString& image : {truncated, stripped}) {
        auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(image));
        model->setTiffOrientation(3);
        writeSidecar(image, 7, model->adjustmentData());
    }

    struct Case {
        QString image;
        qint64 code;
    } cases[] = {{newer, 103}, {unreadable, 104}, {foreign, 104}, {truncated, 103}, {stripped, 102}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        const QByteArray sidecar = bytes(sidecarFor(c.image));
        Report report;
        run(PHURLAsset::assetWithURL(QUrl::fromLocalFile(c.image)), report);
        EXPECT_EQ(report.progress, QList<bool>({true, false}));
        EXPECT_EQ(report.error.code(), c.code);
        EXPECT_EQ(bytes(sidecarFor(c.image)), sidecar) << "the document is left as it was";
    }
}
