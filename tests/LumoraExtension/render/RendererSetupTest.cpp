/*
 * Checks what a renderer has ready after construction or a rebuild: its RAW filters, queues,
 * contexts and lock, and how these differ between ordinary, minimal export and low-memory modes.
 * Most tests write a small image to a temporary folder, build an edit model from its URL,
 * construct a renderer and read its filters through consumerFilters(). The later tests hold an
 * operation open across a rebuild, run the ProRAW check under several system versions, and look at
 * the numbering and descriptions of operations.
 */
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/render/HistogramBlockOperation.h"
#include "LumoraExtension/render/RenderBlockOperation.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/macOSRenderer.h"
#include "RendererTestSupport.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/dispatch/NSOperationQueue.h"
#include "platform/foundation/NSProcessInfo.h"
#include "tests/support/Fixtures.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <condition_variable>
#include <set>

namespace {

using rendertest::modelFor;
using rendertest::writeGreyPNG;

// The base initializer with low-memory mode, which no subclass passes.
class LowMemoryRenderer : public Renderer {
public:
    // The last flag turns on sharing: one RAW filter serves every consumer, and
    // lockRendererIfNeeded() then really takes a lock.
    LowMemoryRenderer(const EditModelPtr& model, const QUrl& url)
        : Renderer(model, url, {}, {}, false, false, true)
    {
        // The export and histogram contexts are compared with this one, so it has to be set before
        // the test reads them.
        setCIContext(CIContext::contextWithOptions({}));
    }
};

// The order matters: callers index into the result, and positions 3, 4 and 5 are the filters made
// on first request. Calling this therefore also creates them, from the main-thread filter as it
// stands at that moment.
std::vector<CIFilterPtr> consumerFilters(Renderer& renderer)
{
    return {renderer.mainThreadRAWFilter(), renderer.renderQueueRAWFilter(), renderer.histogramQueueRAWFilter(),
            renderer.curvesHistogramQueueRAWFilter(), renderer.renderQueueRAWSamplingFilter(),
            renderer.exportRAWFilter()};
}

TEST(RendererSetup, OrdinaryImageGetsOneIndependentFilterPerConsumer)
{
    QTemporaryDir dir;
    const QUrl url = writeGreyPNG(dir, 64, 48);
    const EditModelPtr model = modelFor(url);
    // The original is a PNG, so this decoder version must not reach any filter; the loop below
    // checks that none reports "6".
    model->rftAdjustment()->setRawVersion(QStringLiteral("6"));
    // No URL and no data are passed, yet the extent comes out as 64 by 48: the image is found
    // through the model's own URL.
    macOSRenderer renderer(model, QUrl(), {}, {}, false, false);
    // The lazily made filters copy the main-thread filter as it is when first asked for.
    renderer.mainThreadRAWFilter()->setValue(0.7, kCIInputEVKey);

    EXPECT_FALSE(renderer.isRAW());
    EXPECT_TRUE(CGRectEqualToRect(renderer.imageExtent(), CGRectMake(0, 0, 64, 48)));
    const std::vector<CIFilterPtr> filters = consumerFilters(renderer);
    // Raw pointers are compared by identity, so two consumers sharing one filter would leave the
    // set smaller than the list. The list keeps the filters alive meanwhile.
    std::set<CIFilter*> distinct;
    for (const CIFilterPtr& filter : filters) {
        ASSERT_NE(filter, nullptr);
        distinct.insert(filter.get());
        EXPECT_NE(filter->valueForKey(kCIInputDecoderVersionKey).toString(), QStringLiteral("6"));
    }
    EXPECT_EQ(distinct.size(), filters.size());
    // Positions 3 to 5 are the curves histogram, sampling and export filters. They were first
    // requested after the exposure was set, so they carry 0.7.
    for (std::size_t lazy : {3u, 4u, 5u})
        EXPECT_EQ(filters[lazy]->valueForKey(kCIInputEVKey).toDouble(), 0.7) << lazy;
    // The histogram filter existed before the exposure changed, and a change to the main-thread
    // filter does not flow on to it.
    EXPECT_NE(renderer.histogramQueueRAWFilter()->valueForKey(kCIInputEVKey).toDouble(), 0.7);
    // Lazily made filters are made once.
    EXPECT_EQ(renderer.exportRAWFilter(), filters[5]);

    ASSERT_NE(renderer.renderQueue(), nullptr);
    EXPECT_EQ(renderer.renderQueue()->name(), QStringLiteral("Render Queue"));
    // With a limit of one, operations on this queue run one after another and never use the render
    // queue's filter at the same time.
    EXPECT_EQ(renderer.renderQueue()->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(renderer.renderQueue()->qualityOfService(), NSQualityOfServiceUserInitiated);
    EXPECT_EQ(renderer.exportQueue()->name(), QStringLiteral("Export Queue"));
    EXPECT_EQ(renderer.histogramQueue()->name(), QStringLiteral("Histogram Queue"));
    EXPECT_EQ(renderer.curveHistogramQueue()->name(), QStringLiteral("Curves Histogram Queue"));
    // Each consumer has its own filter here, so there is nothing to guard and the returned lock is
    // empty.
    EXPECT_FALSE(renderer.lockRendererIfNeeded().holdsLock());
}

TEST(RendererSetup, MinimalExportRendererHasOnlyRenderAndExportState)
{
    QTemporaryDir dir;
    const QUrl url = writeGreyPNG(dir);
    macOSRenderer renderer(modelFor(url), url, {}, {}, true, true);

    ASSERT_NE(renderer.renderQueueRAWFilter(), nullptr);
    const CIFilterPtr exportFilter = renderer.exportRAWFilter();
    ASSERT_NE(exportFilter, nullptr);
    // The export filter is separate from the render filter even in this mode, where there is no
    // main-thread filter to copy.
    EXPECT_NE(exportFilter, renderer.renderQueueRAWFilter());
    EXPECT_EQ(renderer.mainThreadRAWFilter(), nullptr);
    EXPECT_EQ(renderer.histogramQueueRAWFilter(), nullptr);
    // Copies of a missing main-thread filter stay missing.
    EXPECT_EQ(renderer.curvesHistogramQueueRAWFilter(), nullptr);
    EXPECT_EQ(renderer.renderQueueRAWSamplingFilter(), nullptr);
    EXPECT_NE(renderer.renderQueue(), nullptr);
    EXPECT_NE(renderer.exportQueue(), nullptr);
    EXPECT_EQ(renderer.histogramQueue(), nullptr);
    EXPECT_EQ(renderer.curveHistogramQueue(), nullptr);
}

TEST(RendererSetup, UnreadableOriginalLeavesEveryFilterNil)
{
    QTemporaryDir dir;
    // A file that exists but holds no image; the second URL names a file that does not exist. Both
    // must end in the same empty state.
    QFile junk(dir.filePath(QStringLiteral("junk.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image at all");
    // QFile buffers its writes, so the file is closed before the renderer reads it.
    junk.close();
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png")));
    for (const QUrl& url : {QUrl::fromLocalFile(junk.fileName()), missing}) {
        macOSRenderer renderer(modelFor(url), url, {}, {}, false, false);
        for (const CIFilterPtr& filter : consumerFilters(renderer))
            EXPECT_EQ(filter, nullptr) << qPrintable(url.toString());
        EXPECT_FALSE(renderer.isRAW());
        EXPECT_FALSE(renderer.canApplyDepth());
        EXPECT_TRUE(CGRectEqualToRect(renderer.imageExtent(), CGRectZero));
        // The graph answers nothing rather than failing.
        EXPECT_EQ(renderer._imageWithLinearFiltersApplied(modelFor(url), CGSizeMake(10, 10), false, nullptr,
                                                          renderer.renderQueueRAWFilter(), 1.0, false),
                  nullptr);
    }
}

TEST(RendererSetup, RawFilterWithNothingToDecode)
{
    QTemporaryDir dir;
    const QUrl url = writeGreyPNG(dir);
    macOSRenderer renderer(modelFor(url), url, {}, {}, true, false);

    // Starts as false so that the check below proves the call wrote the flag, even though it
    // returned no filter.
    bool canBeCopied = false;
    EXPECT_EQ(renderer.rawFilterWithURL(QUrl(), {}, {}, &canBeCopied), nullptr);
    EXPECT_TRUE(canBeCopied);

    // Data without a type identifier counts as no data: the URL is decoded.
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The bytes are a valid PNG, but without a type identifier they are ignored, and the empty URL
    // leaves nothing to decode. The flag pointer may be null.
    EXPECT_EQ(renderer.rawFilterWithURL(QUrl(), data, {}, nullptr), nullptr);
    EXPECT_NE(renderer.rawFilterWithURL(url, data, {}, nullptr), nullptr);
    // Data with its type identifier is decoded without a URL.
    canBeCopied = false;
    EXPECT_NE(renderer.rawFilterWithURL(QUrl(), data, QStringLiteral("public.png"), &canBeCopied), nullptr);
    EXPECT_TRUE(canBeCopied);
}

TEST(RendererSetup, DecoderVersionFromTheEditOnRawOriginals)
{
    LUMORA_REQUIRE_FIXTURE(path, "raw/kodak-c330.kdc.raw");
    const QUrl url = QUrl::fromLocalFile(path);
    // The last entry of the list is what the renderer falls back on when the edit names no usable
    // version.
    const QString newest = CIRAWFilter::decoderVersions().last();
    struct Case {
        QString rawVersion;
        QString expected;
    };
    // An explicit "6" is kept, while an unset version and "0" both mean no choice and give the
    // last listed decoder.
    for (const Case& c : {Case{QStringLiteral("6"), QStringLiteral("6")}, Case{QString(), newest},
                          Case{QStringLiteral("0"), newest}}) {
        const EditModelPtr model = modelFor(url);
        model->rftAdjustment()->setRawVersion(c.rawVersion);
        macOSRenderer renderer(model, url, {}, {}, false, false);
        ASSERT_TRUE(renderer.isRAW());
        EXPECT_GT(renderer.imageExtent().size.width, 0);
        // The lazily made filters are included, so the version has to survive copying as well as
        // the first setup.
        for (const CIFilterPtr& filter : consumerFilters(renderer)) {
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(filter->valueForKey(kCIInputDecoderVersionKey).toString(), c.expected)
                << "rawVersion '" << qPrintable(c.rawVersion) << "'";
        }
    }
}

TEST(RendererSetup, LowMemoryModeSharesOneFilterAndContextUnderTheLock)
{
    QTemporaryDir dir;
    const QUrl url = writeGreyPNG(dir);
    LowMemoryRenderer renderer(modelFor(url), url);
    EXPECT_TRUE(renderer.shareFilter());
    // All six getters, the lazy ones included, must return the same object, not equal copies.
    for (const CIFilterPtr& filter : consumerFilters(renderer))
        EXPECT_EQ(filter, renderer.renderQueueRAWFilter());
    EXPECT_EQ(renderer.ciExportContext(), renderer.ciContext());
    EXPECT_EQ(renderer.histogramCIContext(), renderer.ciContext());
    EXPECT_EQ(renderer.curveHistogramCIContext(), renderer.ciContext());

    RendererLock held = renderer.lockRendererIfNeeded();
    EXPECT_TRUE(held.holdsLock());
    // A rebuild replaces the lock; releasing the one held still balances it.
    renderer.setupRendererWithModel(modelFor(url), url, {}, {}, false, false, true, true);
    // Taken on the same thread while `held` is still locked, which works because the rebuild gave
    // the renderer a new lock.
    RendererLock second = renderer.lockRendererIfNeeded();
    EXPECT_TRUE(second.holdsLock());
    // The lock is released through the object passed in, not through the renderer's current lock,
    // so `held` ends up empty although the renderer has moved on.
    renderer.unlockRendererIfNeeded(held);
    EXPECT_FALSE(held.holdsLock());
}

// An operation queued before a rebuild finishes with the filter it captured.
TEST(RendererSetup, RebuildLeavesRunningOperationsTheirState)
{
    QTemporaryDir dir;
    const QUrl url = writeGreyPNG(dir, 32, 16);
    macOSRenderer renderer(modelFor(url), url, {}, {}, false, false);

    // Guards `started` and `release`, which hand control back and forth between the test and the
    // operation.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    // Starts as the null rectangle, so the final comparison fails if the block never gets to
    // render.
    CGRect renderedExtent = CGRectNull;

    const NSOperationQueuePtr oldQueue = renderer.renderQueue();
    CIFilterPtr captured = renderer.renderQueueRAWFilter();
    // Kept only for comparing addresses. That is sound because the operation still owns the old
    // filter, so its address cannot be reused by the new one.
    const CIFilter* oldFilter = captured.get();
    auto op = std::make_shared<RenderBlockOperation>();
    // The filter is captured by value and the rest by reference, so the test must wait for the
    // operation before its locals go out of scope.
    op->addExecutionBlock([&, captured] {
        {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // The predicate covers both spurious wakeups and a release that is set before the wait
            // begins.
            changed.wait(lock, [&] { return release; });
        }
        renderedExtent = CIImageExtent(captured->outputImage());
    });
    // Drops the test's own reference, so that after the rebuild the old filter lives on through
    // the operation's copy.
    captured.reset();
    oldQueue->addOperation(op);
    {
        std::unique_lock lock(mutex);
        // Makes sure the block is already running, not just queued, when the rebuild happens.
        changed.wait(lock, [&] { return started; });
    }

    // A different size, 20 by 10 against 32 by 16, shows which image each filter decodes.
    const QUrl other = rendertest::writePNG(dir, QStringLiteral("other.png"), 20, 10,
                                            [](int, int) { return QColor(10, 200, 30); });
    renderer.setupRendererWithModel(modelFor(other), other, {}, {}, false, false, true, false);
    // These checks do not return early on failure; leaving here would abandon an operation that
    // still waits and refers to the test's locals.
    EXPECT_NE(renderer.renderQueue(), oldQueue);
    EXPECT_NE(renderer.renderQueueRAWFilter().get(), oldFilter);
    EXPECT_TRUE(CGRectEqualToRect(renderer.imageExtent(), CGRectMake(0, 0, 20, 10)));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Has to come before `renderedExtent` is read, since the operation writes it on another thread
    // without the mutex.
    op->waitUntilFinished();
    EXPECT_TRUE(CGRectEqualToRect(renderedExtent, CGRectMake(0, 0, 32, 16)));
}

// A filter that answers the keys the ProRAW test reads.
class ProRAWProbe final : public CIFilter {
    LM_OBJECT(ProRAWProbe)
public:
    static QList<CIFilterInput> inputTable()
    {
        return {{kCIInputDecoderVersionKey, CIInputType::String},
                {kCIActiveKeys, CIInputType::Array},
                {QStringLiteral("inputProfileName"), CIInputType::String}};
    }
    // Puts the profile name where a DNG's metadata would carry it, under "{DNG}" and then
    // "ProfileName", so no real ProRAW file is needed.
    CIImagePtr outputImage() override
    {
        const QVariantMap dng{{QStringLiteral("ProfileName"), valueForKey(QStringLiteral("inputProfileName"))}};
        return CIImage::emptyImage()->imageBySettingProperties({{QStringLiteral("{DNG}"), dng}});
    }
};

TEST(RendererSetup, ProRAWOnOldSystems)
{
    // filterWithName() finds the probe by its class name, so it must be registered first.
    CIFilter::registerFilterClass<ProRAWProbe>(ProRAWProbe::staticClassName());
    const QString apple = QStringLiteral("Apple Embedded Color Profile");
    struct Case {
        NSOperatingSystemVersion os;
        QString version;
        bool hasNoiseReductionKey;
        QString profile;
        bool expected;
    };
    // The first five rows change only the system: 10.15.7 and 11.0.1 count as old, 11.1.0 and
    // later do not. The last three stay on 10.15.7 and each break one other condition: the decoder
    // version, the absence of the noise reduction key, or the profile name.
    const Case cases[] = {
        {{10, 15, 7}, QStringLiteral("8.dng"), false, apple, true},
        {{11, 0, 1}, QStringLiteral("8.dng"), false, apple, true},
        {{11, 1, 0}, QStringLiteral("8.dng"), false, apple, false},
        {{12, 0, 0}, QStringLiteral("8.dng"), false, apple, false},
        {{13, 0, 0}, QStringLiteral("8.dng"), false, apple, false},
        {{10, 15, 7}, QStringLiteral("8"), false, apple, false},
        {{10, 15, 7}, QStringLiteral("8.dng"), true, apple, false},
        {{10, 15, 7}, QStringLiteral("8.dng"), false, QStringLiteral("Camera Standard"), false},
    };
    for (const Case& c : cases) {
        NSProcessInfo::setOperatingSystemVersion(c.os);
        CIFilterPtr probe = CIFilter::filterWithName(ProRAWProbe::staticClassName());
        ASSERT_NE(probe, nullptr);
        probe->setValue(c.version, kCIInputDecoderVersionKey);
        probe->setValue(c.hasNoiseReductionKey ? QVariantList{kCIInputLuminanceNoiseReductionAmountKey} : QVariantList{},
                        kCIActiveKeys);
        probe->setValue(c.profile, QStringLiteral("inputProfileName"));
        EXPECT_EQ(Renderer::isProRAWFilterOnOldOS(probe), c.expected)
            << c.os.majorVersion << "." << c.os.minorVersion << " " << qPrintable(c.version);
    }
    // The version is set for the whole process, so the default is put back for the tests that
    // follow.
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
    EXPECT_FALSE(Renderer::isProRAWFilterOnOldOS(nullptr));
}

TEST(RendererOperations, RenderNumbersAndDescriptions)
{
    // The two operations are of different classes yet get consecutive numbers, so the counter is
    // shared. Creating another operation between them would break the next check.
    RenderBlockOperation first;
    HistogramBlockOperation second;
    EXPECT_EQ(second.renderID(), first.renderID() + 1);
    first.setRenderSize(CGSizeMake(800, 600));
    first.setSkip(true);
    EXPECT_TRUE(first.skip());
    EXPECT_TRUE(CGSizeEqualToSize(first.renderSize(), CGSizeMake(800, 600)));
    // The braces are escaped because they are regex syntax, and arg() fills %1 with the render ID.
    // The addresses vary from run to run, so they are matched only as hexadecimal digits.
    const QRegularExpression pattern(QStringLiteral("^<RenderBlockOperation: 0x[0-9a-f]+> renderID: %1, 0x[0-9a-f]+; "
                                                    "size = \\{800, 600\\}$")
                                         .arg(first.renderID()));
    EXPECT_TRUE(pattern.match(first.description()).hasMatch()) << qPrintable(first.description());
    EXPECT_EQ(CurvesHistogramBlockOperation().className(), QStringLiteral("CurvesHistogramBlockOperation"));
    EXPECT_EQ(LevelsHistogramBlockOperation().className(), QStringLiteral("LevelsHistogramBlockOperation"));
}

} // namespace
