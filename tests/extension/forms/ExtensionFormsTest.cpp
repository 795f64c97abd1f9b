// What the extension's build does differently, through the same calls the shared code makes.
#include "../../platform/photos/PhotosTestLibrary.h"

#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/shell/GuidedTour2.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/coreimage/CIImage.h"
#include "platform/coreimage/CINode.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// The pixel sources under a filter's output: a copy of a filter reads the same decoded data,
// a filter made by decoding again reads its own.
std::set<const void*> decodedSources(const CIFilterPtr& filter)
{
    std::set<const void*> found;
    const CIImagePtr image = filter ? filter->outputImage() : nullptr;
    std::vector<const CIEngine::Node*> stack;
    if (image && image->node())
        stack.push_back(image->node().get());
    while (!stack.empty()) {
        const CIEngine::Node* node = stack.back();
        stack.pop_back();
        if (const auto* source = dynamic_cast<const CIEngine::SourceNode*>(node); source && source->provider())
            found.insert(source->provider().get());
        for (const auto& input : node->inputs())
            stack.push_back(input.get());
    }
    return found;
}

bool shareSources(const CIFilterPtr& a, const CIFilterPtr& b)
{
    const std::set<const void*> first = decodedSources(a), second = decodedSources(b);
    return std::any_of(first.begin(), first.end(), [&](const void* p) { return second.count(p) > 0; });
}

} // namespace

TEST(ExtensionForms, HelpBrowserListsTheTwentyThreeEditingPages)
{
    GuidedTour2 tour;
    tour.awakeFromNib();
    const QStringList pages = tour.pageStrings();
    ASSERT_EQ(pages.size(), 23);
    EXPECT_EQ(pages.first(), QStringLiteral("5 Quick Things to Know"));
    EXPECT_LT(pages.indexOf(QStringLiteral("Auto Enhance")), pages.indexOf(QStringLiteral("Crop and Straighten")));
    for (const char* applicationOnly : {"File Browser", "Export", "Batch Processing", "Reconnect", "10 Quick Things to Know"})
        EXPECT_FALSE(pages.contains(QString::fromUtf8(applicationOnly))) << applicationOnly;
    EXPECT_EQ(tour.helpNameForRow(0), QStringLiteral("5 Quick Things to Know Help Page.rtfd"));
    // Each page is there to read, its own first page too.
    for (long row = 0; row < pages.size(); ++row)
        EXPECT_TRUE(QFileInfo(QDir(tour.helpPathForRow(row)).filePath(QStringLiteral("TXT.html"))).isFile())
            << tour.helpPathForRow(row).toStdString();
}

TEST(ExtensionForms, TheLibraryIsNeverAskedForAccess)
{
    const PHAuthorizationStatus before = PHPhotoLibrary::authorizationStatus();
    const auto library = PhotoLibrary::sharedPhotoLibrary();
    ASSERT_TRUE(library);
    bool answered = false;
    library->requestPhotoLibraryAuthorizationWithAuthorizationBlock([&](int) { answered = true; });
    QTest::qWait(400);
    dispatch_main_queue_drain();
    EXPECT_FALSE(answered);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), before);
}

TEST(ExtensionForms, AssetInfoHasNoPlaceholderAndNoDownloadToCancel)
{
    REQUIRE_TEST_LIBRARY(library);
    const auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({library.ids.value(QStringLiteral("sony"))}, nullptr)->firstObject();
    ASSERT_TRUE(asset);
    {
        const auto info = AssetInfo::assetInfoWithAsset(asset);
        ASSERT_TRUE(info);
        bool called = false;
        EXPECT_EQ(info->placeholderImageWithHighestQuality(true, true, true, [&](bool, const NSError&, const std::shared_ptr<CIImage>&) {
            called = true;
        }), nullptr);
        EXPECT_EQ(info->placeholderImageWithHighestQuality(false, false), nullptr);
        EXPECT_EQ(info->placeholderImageSizeForHighestQuality(true, true).width, 0);
        // A request some other code recorded stays: the extension has none of its own to cancel.
        info->setCurrentDownloadRequestID(41);
        info->cancelPendingDownloads();
        EXPECT_EQ(info->currentDownloadRequestID(), 41);
        QTest::qWait(200);
        dispatch_main_queue_drain();
        EXPECT_FALSE(called) << "the completion is never called";
    }
    dispatch_main_queue_drain();
    // Nor does the record's end cancel it.
    const auto other = AssetInfo::assetInfoWithAsset(asset);
    EXPECT_EQ(other->currentDownloadRequestID(), 41);
    other->setCurrentDownloadRequestID(0);
}

TEST(ExtensionForms, RAWFiltersComeFromCoreImageAloneAndAreDecodedEachTime)
{
    LUMORA_REQUIRE_FIXTURE(kodak, "raw/kodak-c330.kdc.raw");
    const QUrl url = QUrl::fromLocalFile(kodak);
    auto model = std::make_shared<EditModel>(url);
    const RendererPtr renderer = Renderer::rendererWithClassName(Renderer::rendererClassToUse(), model, url, {}, {}, false, false);
    ASSERT_TRUE(renderer);
    bool flag = true;
    EXPECT_TRUE(renderer->rawFilterWithURL(url, {}, {}, &flag));
    EXPECT_TRUE(flag) << "the caller's flag is never written";
    flag = false;
    EXPECT_FALSE(renderer->rawFilterWithURL(QUrl(), {}, {}, &flag));
    EXPECT_FALSE(flag);

    // Every filter the renderer keeps is an object of its own; a low-memory device shares one.
    const CIFilterPtr main = renderer->mainThreadRAWFilter(), queue = renderer->renderQueueRAWFilter(),
                      histogram = renderer->histogramQueueRAWFilter();
    ASSERT_TRUE(main && queue && histogram);
    EXPECT_NE(main, queue);
    EXPECT_NE(histogram, queue);
    // Not merely objects of their own: each reads pixels of its own decode, where a copy would
    // read the first one's.
    ASSERT_FALSE(decodedSources(main).empty());
    EXPECT_TRUE(shareSources(main, main->copy())) << "the check tells a copy";
    EXPECT_FALSE(shareSources(main, queue));
    EXPECT_FALSE(shareSources(histogram, queue));
    EXPECT_FALSE(shareSources(renderer->exportRAWFilter(), queue));
    renderer->setupRendererWithModel(model, url, {}, {}, false, false, true, true);
    EXPECT_EQ(renderer->mainThreadRAWFilter(), renderer->renderQueueRAWFilter());

    // A RAW header without pixels: no image, since there is no fallback extraction here.
    LUMORA_REQUIRE_FIXTURE(nef, "raw-metadata/Nikon.nef");
    const CIFilterPtr header = renderer->rawFilterWithURL(QUrl::fromLocalFile(nef), {}, {}, nullptr);
    EXPECT_TRUE(!header || !header->outputImage());
}
