/*
 * Checks what an AssetInfo works out when it is created from an asset, and how records behave as
 * values afterwards. Table-driven tests build assets from lists of resources and compare the
 * chosen original, the RAW and adjustment flags, the type and the file name. The later tests cover
 * equality and copying, the update from an editing input, and which state belongs to one record
 * and which to the process. Previews belong to a record, whereas the number of the current
 * download is shared by all of them, so clearing or destroying one record can matter to another.
 */
#include "LibraryFixture.h"

#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHContentEditingInput.h"

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

const QString kCR2 = "com.canon.cr2-raw-image";
const QString kNEF = "com.nikon.raw-image";
const QString kJPEG = "public.jpeg";
const QString kHEIC = "public.heic";
const QString kMOV = "com.apple.quicktime-movie";

} // namespace

TEST(AssetInfo, ClassifiesTheOriginalOfALibraryPhoto)
{
    struct Case {
        const char* name;
        QList<ResourceEntry> resources;
        const char* chosen; // file name of the chosen resource, nullptr for none
        // hasRAW and isRAWPlusJPEG differ: two RAW originals set the first alone, and a rendered
        // JPEG beside them does not make a pair.
        bool hasRAW, isRAWPlusJPEG, hasAdjustments, hasBasePhoto;
        // Filled in for RAW originals only. The rows with JPEG, HEIC or video expect an empty
        // string, not the type of the chosen resource.
        QString uti;
    };
    // A RAW original beats the others wherever it stands, and among several RAWs the last one
    // counts. Without a RAW the first original is taken; rendered photos, adjustment data and base
    // photos are passed over.
    const Case cases[] = {
        {"RAW+JPEG pair: RAW wins though listed second",
         {{PHAssetResourceTypePhoto, kJPEG, "IMG_1.JPG"}, {PHAssetResourceTypeAlternatePhoto, kCR2, "IMG_1.CR2"}},
         "IMG_1.CR2", true, true, false, false, kCR2},
        {"JPEG and HEIC: the first in order",
         {{PHAssetResourceTypePhoto, kJPEG, "a.jpg"}, {PHAssetResourceTypeAlternatePhoto, kHEIC, "a.heic"}},
         "a.jpg", false, false, false, false, QString()},
        {"HEIC and JPEG: the first in order",
         {{PHAssetResourceTypePhoto, kHEIC, "b.heic"}, {PHAssetResourceTypeAlternatePhoto, kJPEG, "b.jpg"}},
         "b.heic", false, false, false, false, QString()},
        {"video with adjustment data",
         {{PHAssetResourceTypeVideo, kMOV, "clip.mov"}, {PHAssetResourceTypeAdjustmentData, "", "Adjustments.plist"}},
         "clip.mov", false, false, true, false, QString()},
        {"the last of two RAWs, rendered photo skipped",
         {{PHAssetResourceTypePhoto, kCR2, "first.CR2"},
          {PHAssetResourceTypeFullSizePhoto, kJPEG, "render.jpg"},
          {PHAssetResourceTypeAlternatePhoto, kNEF, "second.NEF"}},
         "second.NEF", true, false, false, false, kNEF},
        {"edited photo with its base",
         {{PHAssetResourceTypePhoto, kHEIC, "c.heic"},
          {PHAssetResourceTypeFullSizePhoto, kJPEG, "render.jpg"},
          {PHAssetResourceTypeAdjustmentData, "", "Adjustments.plist"},
          {PHAssetResourceTypeAdjustmentBasePhoto, kHEIC, "base.heic"}},
         "c.heic", false, false, true, true, QString()},
        {"no resources", {}, nullptr, false, false, false, false, QString()},
    };
    for (const Case& c : cases) {
        // Adds the row's name to each failure message, as the line number is the same for all
        // rows.
        SCOPED_TRACE(c.name);
        const auto asset = libraryAssetWithResources(c.resources);
        ASSERT_TRUE(asset);
        const auto info = AssetInfo::assetInfoWithAsset(asset);
        EXPECT_EQ(info->asset(), asset);
        if (c.chosen) {
            ASSERT_TRUE(info->assetResource());
            EXPECT_EQ(info->assetResource()->originalFilename(), c.chosen);
        } else {
            EXPECT_FALSE(info->assetResource());
        }
        EXPECT_EQ(info->hasRAW(), c.hasRAW);
        EXPECT_EQ(info->isRAWPlusJPEG(), c.isRAWPlusJPEG);
        EXPECT_EQ(info->hasAdjustments(), c.hasAdjustments);
        EXPECT_EQ(info->hasBasePhoto(), c.hasBasePhoto);
        EXPECT_EQ(info->uti(), c.uti);
    }
}

TEST(AssetInfo, FileAssets)
{
    // The file holds a single letter, so the RAW type can only have come from the name's
    // extension.
    const auto raw = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("DSC_0001.NEF", "x")));
    const auto info = AssetInfo::assetInfoWithAsset(raw);
    EXPECT_TRUE(info->hasRAW());
    EXPECT_FALSE(info->isRAWPlusJPEG());
    EXPECT_FALSE(info->hasAdjustments());
    ASSERT_TRUE(info->assetResource());
    EXPECT_EQ(info->assetResource()->originalFilename(), "DSC_0001.NEF");
    EXPECT_EQ(info->uti(), kNEF) << "an asset without an in-memory original keeps the RAW type";

    // An in-memory original stands in for the file.
    const auto jpeg = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("pasted.jpg", "x")));
    // Data and type are both set before the record is created from the asset. Unlike the library
    // photos above, this JPEG does get its type recorded.
    jpeg->setRawImageData("bytes");
    jpeg->setRawImageDataUTI(kJPEG);
    const auto pasted = AssetInfo::assetInfoWithAsset(jpeg);
    EXPECT_FALSE(pasted->hasRAW());
    EXPECT_EQ(pasted->rawImageData(), "bytes");
    EXPECT_EQ(pasted->uti(), kJPEG);
}

TEST(AssetInfo, OriginalFileName)
{
    struct Case {
        const char* name;
        QList<ResourceEntry> resources;
        QString expected;
    };
    // The name follows the order of the list, not the RAW preference: the pair in the first row
    // gives "one.jpg", though the classification would choose the CR2. Adjustment data is skipped
    // while there is an original, and a rendered photo serves when there is none.
    const Case cases[] = {
        {"first photo", {{PHAssetResourceTypePhoto, kJPEG, "one.jpg"}, {PHAssetResourceTypeAlternatePhoto, kCR2, "one.CR2"}},
         "one.jpg"},
        {"audio after adjustment data",
         {{PHAssetResourceTypeAdjustmentData, "", "Adjustments.plist"}, {PHAssetResourceTypeAudio, "public.mp3", "memo.mp3"}},
         "memo.mp3"},
        {"no original: the first resource",
         {{PHAssetResourceTypeFullSizePhoto, kJPEG, "render.jpg"}, {PHAssetResourceTypeAdjustmentData, "", "x.plist"}},
         "render.jpg"},
        {"no resources", {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asset = libraryAssetWithResources(c.resources);
        ASSERT_TRUE(asset);
        EXPECT_EQ(AssetInfo::originalFileNameForAsset(asset), c.expected);
        const auto info = AssetInfo::assetInfoWithAsset(asset);
        EXPECT_EQ(info->originalFileName(), c.expected);
        // A name set by hand replaces the one derived from the resources.
        info->setOriginalFileName("chosen.CR2");
        EXPECT_EQ(info->originalFileName(), "chosen.CR2");
    }
}

TEST(AssetInfo, IdentityAndCopy)
{
    const auto asset = libraryAssetWithResources(
        {{PHAssetResourceTypePhoto, kJPEG, "IMG_9.JPG"}, {PHAssetResourceTypeAlternatePhoto, kCR2, "IMG_9.CR2"}});
    ASSERT_TRUE(asset);
    const auto info = AssetInfo::assetInfoWithAsset(asset);
    // Gives the record something to carry over. The dictionary must not be empty, because one of
    // the changes below empties it and has to make a difference by that.
    info->updatePreviewMetadataDictionary({{"PixelWidth", 6000}});
    info->setPreviewFullSizeImage(std::make_shared<CIImage>());
    info->setFileSizeInBytes(1234);

    const auto copy = info->copy();
    EXPECT_NE(copy, info);
    EXPECT_TRUE(copy->isEqual(info.get()));
    EXPECT_TRUE(info->isEqual(copy.get()));
    // The hash is the asset's own, so records that compare equal also hash alike. Fields that can
    // change later stay out of it.
    EXPECT_EQ(copy->hash(), asset->hash());
    EXPECT_EQ(copy->assetResource(), info->assetResource());
    // The copy shares the image object; the picture itself is not duplicated.
    EXPECT_EQ(copy->previewFullSizeImage(), info->previewFullSizeImage());
    EXPECT_TRUE(copy->hasRAW());
    EXPECT_TRUE(copy->isRAWPlusJPEG());
    EXPECT_EQ(copy->uti(), kCR2);
    EXPECT_EQ(copy->fileSizeInBytes(), 0) << "not carried over";
    // Each record has queues of its own, so the copy's work does not line up behind the
    // original's.
    EXPECT_NE(copy->staticsQueue(), info->staticsQueue());
    EXPECT_NE(copy->fullSizeLoadQueue(), info->fullSizeLoadQueue());

    // Each compared field breaks equality on its own.
    const std::function<void(AssetInfo&)> changes[] = {
        [](AssetInfo& i) { i.setOriginalInCloud(true); },
        [](AssetInfo& i) { i.updatePreviewMetadataDictionary({}); },
        [](AssetInfo& i) { i.setTemporaryPlaceholderImage(std::make_shared<CIImage>()); },
        [](AssetInfo& i) { i.updateContentEditingInput(std::make_shared<PHContentEditingInput>(), false, {}, {}); },
    };
    for (const auto& change : changes) {
        // Starts from a fresh copy each round, so that a single field differs from the original
        // and the earlier changes do not add up.
        const auto changed = info->copy();
        change(*changed);
        EXPECT_FALSE(changed->isEqual(info.get()));
    }
    const auto otherAsset = AssetInfo::assetInfoWithAsset(libraryAssetWithResources({{PHAssetResourceTypePhoto, kJPEG, "x.jpg"}}));
    EXPECT_FALSE(otherAsset->isEqual(info.get()));

    // The text is compared to the letter, with its double space and with "(null)" and "0x0" for
    // missing values. Any change to the format has to be made here too.
    EXPECT_TRUE(info->description().startsWith("asset = " + asset->description() + " (originalInCloud = NO, error = 0x0), "));
    EXPECT_TRUE(info->description().contains(",  editingContentEditingInput = (null), editingMetadata = 0x0"));
}

TEST(AssetInfo, EditingInputUpdateClearsTheFailureAndTells)
{
    const auto asset = libraryAssetWithResources({{PHAssetResourceTypePhoto, kJPEG, "y.jpg"}});
    ASSERT_TRUE(asset);
    const auto info = AssetInfo::assetInfoWithAsset(asset);
    // The mark is set beforehand so that its clearing can be seen.
    info->setFullSizePreviewFailedToLoad(true);
    int posted = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kFullSizePreviewLoadedNotification, asset.get(), nullptr, [&](const NSNotification&) { ++posted; });
    const auto input = std::make_shared<PHContentEditingInput>();
    const NSError error("PHPhotosErrorDomain", 3164);
    info->updateContentEditingInput(input, true, error, {{"Orientation", 6}});
    // Checked straight after the call with no event loop run in between, so the notification has
    // to be posted before the update returns.
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(info->fullSizePreviewFailedToLoad());
    EXPECT_EQ(info->editingContentEditingInput(), input);
    EXPECT_TRUE(info->originalInCloud());
    EXPECT_EQ(info->loadingError(), error);
    EXPECT_EQ(info->editingMetadataDictionary().value("Orientation").toInt(), 6);
}

TEST(AssetInfo, CachesAndTheProcessWideDownload)
{
    const auto asset = libraryAssetWithResources({{PHAssetResourceTypePhoto, kJPEG, "z.jpg"}});
    ASSERT_TRUE(asset);
    // Two records for the same asset: what is set through one and seen through the other is
    // shared, the rest is their own.
    const auto a = AssetInfo::assetInfoWithAsset(asset);
    const auto b = AssetInfo::assetInfoWithAsset(asset);
    a->setPreviewFullSizeImage(std::make_shared<CIImage>());
    a->setPreviewScaledImage(std::make_shared<CIImage>());
    EXPECT_TRUE(a->fullSizeIsLoaded());

    a->setCurrentDownloadRequestID(42);
    EXPECT_EQ(b->currentDownloadRequestID(), 42) << "one download for the whole process";
    // Clearing through b also resets the number set through a, while a keeps its previews.
    // Destroying a record is narrower, as the next test shows.
    b->clearCaches();
    EXPECT_EQ(a->currentDownloadRequestID(), 0);
    EXPECT_TRUE(a->fullSizeIsLoaded()) << "only the receiver's previews go";
    a->clearCaches();
    EXPECT_FALSE(a->fullSizeIsLoaded());
    EXPECT_FALSE(a->previewScaledImage());
    a->cancelPendingDownloads(); // nothing current: nothing to do
    EXPECT_EQ(a->currentDownloadRequestID(), 0);
}

TEST(AssetInfo, ARecordTakesOnlyItsOwnDownloadWithIt)
{
    const auto asset = libraryAssetWithResources({{PHAssetResourceTypePhoto, kJPEG, "w.jpg"}});
    ASSERT_TRUE(asset);
    auto owner = AssetInfo::assetInfoWithAsset(asset);
    owner->setCurrentDownloadRequestID(77);
    // Creates a second record and destroys it in the same statement; the next line does the same
    // with a copy. Neither set the number, so neither may reset it.
    AssetInfo::assetInfoWithAsset(asset).reset();
    owner->copy().reset();
    EXPECT_EQ(owner->currentDownloadRequestID(), 77) << "an evicted record or a copy leaves it running";

    // Created while the owner still lives, as a way to read the shared number once the owner is
    // gone.
    const auto bystander = AssetInfo::assetInfoWithAsset(asset);
    // The owner set the number 77, so its end takes the download along, and the bystander then
    // reads 0.
    owner.reset();
    EXPECT_EQ(bystander->currentDownloadRequestID(), 0) << "its owner cancelled it";
}
