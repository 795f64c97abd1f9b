#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/PrefetchController.h"
#include "LumoraExtension/render/PrefetchRenderer.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererCache.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetRecord.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>

namespace {

/// A prefetcher whose completion the test calls.
class ManualPrefetcher : public PrefetchProtocol {
public:
    // Holds the prefetchers in the order they were made, so tests can pick them by index. These
    // references also keep a prefetcher alive after the controller has replaced it, which a late
    // finish() needs.
    static inline std::vector<std::shared_ptr<ManualPrefetcher>> made;
    void prefetchAsset(const std::shared_ptr<PHAsset>&, Completion completion) override { m_completion = completion; }
    // Only counts. It does not call the completion, so the controller hears nothing back from a
    // cancel.
    void cancelPrefetch() override { ++cancels; }
    // Reports finished and not cancelled. prefetchAsset must have stored a completion first.
    void finish() { m_completion(true, false); }
    int cancels = 0;

private:
    Completion m_completion;
};

PrefetchController::PrefetcherClass manualClass()
{
    // Called by the controller when it needs a prefetcher; each call makes a new one.
    return [] {
        auto prefetcher = std::make_shared<ManualPrefetcher>();
        ManualPrefetcher::made.push_back(prefetcher);
        return prefetcher;
    };
}

PHAssetPtr photosAsset(const char* uuid)
{
    PHAssetRecord record;
    record.uuid = QLatin1String(uuid);
    // A plain PHAsset, not a PHURLAsset: it stands for a library photo without a file URL.
    return std::make_shared<PHAsset>(record);
}

class PrefetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FileLibraryServices::install();
        PrefetchRenderer::setMainScreenSizeFunction([] { return CGSizeMake(1440, 900); });
        // The function captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        setNSBeepFunction([this] { ++beeps; });
        // A fresh folder name gives each test its own file paths, so edits and cache entries of
        // another test or run are not picked up.
        folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("prefetch-") + QUuid::createUuid().toString(QUuid::Id128));
        QDir().mkpath(folder);
        ManualPrefetcher::made.clear();
    }
    void TearDown() override
    {
        PrefetchRenderer::setMainScreenSizeFunction(nullptr);
        setNSBeepFunction(nullptr);
        LibraryServices::setShared(nullptr);
        ManualPrefetcher::made.clear();
    }

    QString stage(const QString& fixture, const QString& name)
    {
        // Returns an empty string when the fixture is not there, which callers use to skip.
        const QString source = lumora::test::fixturePath(fixture);
        if (source.isEmpty())
            return {};
        const QString target = QDir(folder).filePath(name);
        QFile::copy(source, target);
        return target;
    }

    struct Outcome {
        // done is written last and read first. Being atomic, it makes the two plain flags visible
        // to the waiting thread, whichever thread completed.
        std::atomic<bool> done{false};
        bool finished = false, cancelled = false;
    };
    static bool wait(const std::shared_ptr<Outcome>& outcome)
    {
        // Waits for at least 20 seconds before giving up. Work sent to the main queue runs here
        // only when this thread drains it, so sleeping alone could wait in vain.
        for (int i = 0; i < 20000 && !outcome->done; ++i) {
            dispatch_main_queue_drain();
            QThread::msleep(1);
        }
        return outcome->done;
    }
    static std::shared_ptr<Outcome> start(PrefetchRenderer& prefetcher, const PHAssetPtr& asset)
    {
        // The completion shares ownership of the outcome, so one that arrives after a timeout
        // still writes to living memory.
        auto outcome = std::make_shared<Outcome>();
        prefetcher.prefetchAsset(asset, [outcome](bool finished, bool cancelled) {
            outcome->finished = finished;
            outcome->cancelled = cancelled;
            outcome->done = true;
        });
        return outcome;
    }

    std::atomic<int> beeps{0};
    QString folder;
};

} // namespace

TEST(PrefetchFitting, ScreenFitTable)
{
    // The smaller of the two side ratios wins. For 4000 x 6000 they are 1440 / 4000 = 0.36 and 900
    // / 6000 = 0.15, so the width is 4000 * 0.15 = 600. Small images are enlarged, and an empty
    // image or screen gives 0 rather than a division by zero.
    const struct {
        const char* name;
        CGSize size, screen;
        double width, scale;
    } rows[] = {
        {"rotated 6000 x 4000 on 1440 x 900", {4000, 6000}, {1440, 900}, 600, 0.15},
        {"6000 x 4000 on 1440 x 900", {6000, 4000}, {1440, 900}, 1350, 0.225},
        {"smaller than the screen", {720, 450}, {1440, 900}, 1440, 2},
        {"no extent", {0, 0}, {1440, 900}, 0, 0},
        {"no screen", {6000, 4000}, {0, 0}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CGRect fitted;
        EXPECT_DOUBLE_EQ(PrefetchRenderer::fittedScale(row.size, row.screen, &fitted), row.scale);
        EXPECT_DOUBLE_EQ(fitted.size.width, row.width);
    }
}

// One prefetcher per asset: a second prefetch replaces the entry and the first one's late
// completion leaves it, so it can still be cancelled; cancelling removes nothing.
TEST_F(PrefetchTest, ControllerKeepsOnePrefetcherPerAsset)
{
    PrefetchController controller(manualClass());
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")));
    // A second object for the same file: the controller must match assets by what they refer to,
    // not by pointer.
    const auto sameFile = PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")));
    const auto other = PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/b.jpg")));

    controller.cancel(); // nothing running: nothing happens
    controller.cancelAsset(asset);
    EXPECT_TRUE(controller.prefetchers().isEmpty());

    controller.prefetchAsset(asset);
    controller.prefetchAsset(sameFile);
    controller.prefetchAsset(other);
    ASSERT_EQ(ManualPrefetcher::made.size(), 3u);
    const auto first = ManualPrefetcher::made[0], second = ManualPrefetcher::made[1], third = ManualPrefetcher::made[2];
    ASSERT_EQ(controller.prefetchers().size(), 2);
    // The entry for a.jpg now holds the second prefetcher.
    EXPECT_EQ(controller.prefetchers().first().second, second);

    // A completion may remove an entry only if that entry still holds the prefetcher that
    // completed; matching by asset alone would drop the second one here.
    first->finish();
    ASSERT_EQ(controller.prefetchers().size(), 2) << "the first completion leaves the second's entry";
    controller.cancelAsset(asset);
    EXPECT_EQ(second->cancels, 1);
    // The replaced prefetcher is cancelled neither by the replacement nor by cancelAsset.
    EXPECT_EQ(first->cancels, 0);
    // An asset without an entry changes nothing, as the counts below confirm.
    controller.cancelAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(QStringLiteral("/photos/none.jpg"))));

    // Reaches all current entries, so the second goes from 1 to 2 and the third from 0 to 1.
    controller.cancel();
    EXPECT_EQ(second->cancels, 2);
    EXPECT_EQ(third->cancels, 1);
    EXPECT_EQ(controller.prefetchers().size(), 2) << "cancelling removes nothing";

    second->finish();
    third->finish();
    EXPECT_TRUE(controller.prefetchers().isEmpty());
}

// A warmed renderer lands in the renderer cache with one beep; the render is at the screen's
// fit, a rotated edit fitted with width and height exchanged (600 x 900 at 0.15).
TEST_F(PrefetchTest, RendererIsWarmedAtScreenFitAndCached)
{
    const QString sony = stage(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("DSC01.JPG"));
    if (sony.isEmpty())
        GTEST_SKIP() << "sony fixture not present";
    const QString rotated = stage(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("DSC02.JPG"));
    {
        // Saves a quarter turn as the edit document of the second copy, so its prefetch has to
        // load the edit to get the right shape.
        EditModel model(QUrl::fromLocalFile(rotated));
        model.rotate(90);
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(rotated));
        ASSERT_TRUE(writePropertyListToFile(
            QVariantMap{{QStringLiteral("version"), qint64(7)}, {QStringLiteral("currentAdjustmentData"), model.adjustmentData()}},
            EditDocument::fullEditDocumentPathForAsset(asset), NSPropertyListXMLFormat_v1_0));
    }
    const struct {
        QString path;
        double width, height;
    } rows[] = {{sony, 1350, 900}, {rotated, 600, 900}};
    int expectedBeeps = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(qPrintable(row.path));
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(row.path));
        // Emptied first, so a renderer found afterwards can only come from this prefetch.
        RendererCache::sharedCache().setRenderer(nullptr, asset);
        auto prefetcher = std::make_shared<PrefetchRenderer>();
        const auto outcome = start(*prefetcher, asset);
        ASSERT_TRUE(wait(outcome));
        EXPECT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->cancelled);
        const auto cached = RendererCache::sharedCache().rendererForAsset(asset);
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached, prefetcher->renderer());
        EXPECT_EQ(beeps, ++expectedBeeps);
        // An image here shows that the cached renderer has really rendered and was not merely
        // created.
        const CIImagePtr image = cached->lastImageRendered();
        ASSERT_TRUE(image);
        // One pixel of tolerance allows for rounding the scaled size.
        EXPECT_NEAR(image->extent().size.width, row.width, 1.0);
        EXPECT_NEAR(image->extent().size.height, row.height, 1.0);
        RendererCache::sharedCache().setRenderer(nullptr, asset);
    }
}

// Cancelled: (NO, YES), the cache as it was, no beep. Nothing to render (an image without
// extent): (NO, NO) and nothing cached. A library photo is not prepared at all.
TEST_F(PrefetchTest, CancelledEmptyAndLibraryPrefetchesCacheNothing)
{
    const QString image = QDir(folder).filePath(QStringLiteral("small.jpg"));
    {
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(image, "JPEG"));
    }
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(image));
    // Serves only as a marker in the cache: a cancelled prefetch that replaced or removed the
    // entry would be noticed.
    const auto earlier = Renderer::rendererWithClassName(Renderer::rendererClassToUse(), std::make_shared<EditModel>(QUrl()),
                                                         QUrl(), QByteArray(), QString(), true, false);
    RendererCache::sharedCache().setRenderer(earlier, asset);
    {
        auto prefetcher = std::make_shared<PrefetchRenderer>();
        const auto outcome = start(*prefetcher, asset);
        // The cancel comes before wait() drains the main queue for the first time.
        prefetcher->cancelPrefetch();
        ASSERT_TRUE(wait(outcome));
        EXPECT_FALSE(outcome->finished);
        EXPECT_TRUE(outcome->cancelled);
        EXPECT_EQ(RendererCache::sharedCache().rendererForAsset(asset), earlier);
    }
    // Cleared because the check without a screen uses this asset again and expects no entry.
    RendererCache::sharedCache().setRenderer(nullptr, asset);

    const QString broken = QDir(folder).filePath(QStringLiteral("broken.jpg"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes do not begin with a JPEG start marker, so there is no picture to decode and no
        // extent to fit.
        file.write(QByteArray(2048, '\x17'));
    }
    const auto brokenAsset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(broken));
    {
        auto prefetcher = std::make_shared<PrefetchRenderer>();
        const auto outcome = start(*prefetcher, brokenAsset);
        ASSERT_TRUE(wait(outcome));
        EXPECT_FALSE(outcome->finished);
        EXPECT_FALSE(outcome->cancelled);
        EXPECT_FALSE(RendererCache::sharedCache().rendererForAsset(brokenAsset));
    }

    // Replaces the screen set in SetUp for the rest of this test. The fitted scale becomes 0, so
    // even a readable picture leaves nothing to render.
    PrefetchRenderer::setMainScreenSizeFunction([] { return CGSizeMake(0, 0); });
    {
        auto prefetcher = std::make_shared<PrefetchRenderer>();
        const auto outcome = start(*prefetcher, asset);
        ASSERT_TRUE(wait(outcome)) << "no screen: nothing to fit";
        EXPECT_FALSE(outcome->finished);
        EXPECT_FALSE(RendererCache::sharedCache().rendererForAsset(asset));
    }

    PrefetchController controller(PrefetchController::prefetcherClassOf<PrefetchRenderer>());
    const auto photo = photosAsset("5E3C1C3A-0000-4000-8000-00000000000A");
    controller.prefetchAsset(photo);
    EXPECT_EQ(controller.prefetchers().size(), 1) << "no completion for a library photo: its entry stays";
    EXPECT_FALSE(RendererCache::sharedCache().rendererForAsset(photo));
    // Counts over the whole test: none of the prefetches above may beep.
    EXPECT_EQ(beeps, 0);
}
