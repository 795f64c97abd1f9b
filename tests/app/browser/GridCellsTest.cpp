/*
 * Checks what the photo grid's cells show: which picture, label, rating and badges, where these
 * lie and, in the later tests, which pixels are painted. A test lists a folder through the
 * fixture, puts thumbnails into the shared cache and ratings into the metadata manager, then reads
 * the cell back. Storing alone does not refill a cell, so cell() reloads one item and useSizeTag()
 * the whole grid before anything is read. The shared cache outlives a test, which is why the
 * fixture remembers the assets it stored for. The last two tests compare pictures prepared at
 * display size with what the plain thumbnails paint.
 */
#include "tests/app/browser/GridFixture.h"

#include "app/browser/MacCollectionViewItem.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/MetadataCacheEntry.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetRecord.h"
#include "platform/photos/PHFetchResult.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cmath>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// A single colour lets one painted pixel tell which thumbnail a cell is showing.
std::shared_ptr<NSCGImage> solid(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return NSCGImage::imageWithNSImage(image);
}

class GridCellsTest : public GridTest {
protected:
    void TearDown() override
    {
        // The cache is shared by the whole process. Entries are removed before the base class
        // takes down the grid.
        for (const auto& asset : cached)
            ThumbnailCache::sharedThumbnailCache().removeAllCacheEntriesForAsset(asset);
        GridTest::TearDown();
    }
    // Counts in the filtered result, the same order as the grid's items, so an item number means
    // the same asset here and in cell().
    std::shared_ptr<PHAsset> asset(long item) const { return controller->filteredFetchResult()->objectAtIndex(item); }
    // The slot is part of the cache key, so one asset can hold a small and a large thumbnail side
    // by side. Storing again in the same slot replaces the image there.
    void store(long item, long long slot, const std::shared_ptr<NSCGImage>& image)
    {
        cached.append(asset(item));
        ThumbnailCache::sharedThumbnailCache().setObject(image, ThumbnailCache::thumbnailCacheKeyForAsset(asset(item), slot));
    }
    // Writes all three values every time: leaving out the last two clears the flag and the
    // adjusted mark that an earlier call may have set.
    void setEntry(long item, qint64 rating, bool flagged = false, bool adjusted = false)
    {
        auto entry = manager()->fbMetadataManager()->metadataForAsset(asset(item));
        entry->setRating(rating);
        entry->setFlagged(flagged);
        entry->setAdjusted(adjusted);
        manager()->fbMetadataManager()->updateMetadataCacheEntry(entry);
    }
    /// The cell of the item, filled again and laid out in its frame as the grid shows it.
    MacCollectionViewItem* cell(long item)
    {
        grid->reloadItemsAtIndexPaths({{0, item}});
        // Null when the grid has no cell for the item or one of another type, so callers check
        // before using it.
        auto* found = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, item}));
        // Laid out at once, because the tests read frames right after this call without waiting
        // for a layout pass.
        if (found)
            found->viewDidLayout();
        return found;
    }
    // The tag picks a height from the table, so it must lie between 0 and 4; tag 2 gives 120.
    // Document, grid and controller each keep their own size, and all three have to agree before
    // the reload fills the cells.
    void useSizeTag(int tag)
    {
        static const qint64 heights[] = {60, 80, 120, 180, 240};
        window.doc->setThumbnailSizeTag(tag);
        grid->setThumbnailSizeTag(tag);
        controller->setThumbnailHeight(heights[tag]);
        grid->reloadData();
    }
    QList<std::shared_ptr<PHAsset>> cached;
};

} // namespace

TEST_F(GridCellsTest, TheLargerThumbnailWinsAndMissingOnesShowThePlaceholder)
{
    makeGrid();
    show(folder("Thumbs", {"a.jpg", "b.jpg", "c.jpg"}), "thumbs");
    // The thumbnails differ in size as well as colour, so the cell's asset size alone tells which
    // of them was taken.
    store(0, 160, solid(160, 120, Qt::red));
    store(0, 480, solid(480, 320, Qt::green));
    store(1, 160, solid(160, 120, Qt::blue));
    // Item 0 has both slots filled and must report 480 by 320, item 1 has only the small one, and
    // item 2 has none and reports the placeholder's 300 by 200.
    const struct {
        long item;
        CGSize size;
    } cases[] = {{0, {480, 320}}, {1, {160, 120}}, {2, {300, 200}}};
    for (const auto& c : cases) {
        MacCollectionViewItem* item = cell(c.item);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->assetSize().width, c.size.width) << c.item;
        EXPECT_EQ(item->assetSize().height, c.size.height) << c.item;
    }
    EXPECT_EQ(cell(2)->cgImageView()->image(), controller->placeholderImage());
    EXPECT_FALSE(controller->itemForRepresentedObjectAtIndexPath(grid, {0, 3})) << "one past the last item";

    // An asset the viewer could not show keeps the corrupt image.
    controller->registerAssetAsUnsupported(asset(2));
    EXPECT_EQ(cell(2)->cgImageView()->image(), controller->corruptImage());
}

TEST_F(GridCellsTest, RatingLabelAndFontFollowTheSizeTag)
{
    makeGrid();
    show(folder("Rated", {"a.jpg", "b.jpg", "c.jpg"}), "rated");
    // Only item 0 gets a thumbnail, because the picture's geometry is measured on that item alone.
    store(0, 480, solid(480, 320, Qt::gray));
    // A rating of -1 shows as X, 0 shows nothing, and a positive one shows stars. At tag 0 the
    // stars are shortened to a number and a single star.
    setEntry(0, -1);
    setEntry(1, 0);
    setEntry(2, 4);
    const double gridSize = ThemeManager::sharedThemeManager().themeDictionary().value("Grid Size").toDouble();
    const struct {
        int tag;
        QString texts[3];
        bool labelShown;
    } cases[] = {
        {0, {"X", "", "4★"}, false},
        {1, {"X", "", "★★★★"}, false},
        {2, {"X", "", "★★★★"}, true},
        {3, {"X", "", "★★★★"}, true},
        {4, {"X", "", "★★★★"}, true},
    };
    for (const auto& c : cases) {
        useSizeTag(c.tag);
        for (long i = 0; i < 3; ++i) {
            MacCollectionViewItem* item = cell(i);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->ratingBadgeLabel()->stringValue(), c.texts[i]) << c.tag << " item " << i;
            // The badge's background goes with its text: an unrated photo must not show an empty
            // badge.
            EXPECT_EQ(item->ratingBadgeViewSuperview()->isHidden(), c.texts[i].isEmpty()) << c.tag << " item " << i;
        }
        MacCollectionViewItem* item = cell(0);
        NSTextField* label = item->textField();
        EXPECT_EQ(label->isHidden(), !c.labelShown) << c.tag;
        EXPECT_EQ(label->stringValue(), "a.jpg");
        const QFont font = label->font(); // sized in points of the view: pixels to Qt
        // A QFont sized in points reports a pixel size of -1, so whichever size was set is
        // compared. The expected size is the theme's Grid Size at tag 2, two less at tag 0 and two
        // more at tag 4.
        EXPECT_DOUBLE_EQ(font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF(), gridSize + c.tag - 2) << c.tag;
        const NSRect view = item->view()->frame();
        const NSRect area = item->cgImageView()->frame();
        // The image area spans the cell less 4 points each side and 6 at the top ...
        EXPECT_DOUBLE_EQ(area.origin.x, 4);
        EXPECT_DOUBLE_EQ(area.size.width, view.size.width - 8);
        EXPECT_DOUBLE_EQ(area.origin.y + area.size.height, view.size.height - 6);
        // ... down to 4 points above the label, or above the bottom edge without one.
        if (c.labelShown)
            EXPECT_DOUBLE_EQ(area.origin.y, label->frame().origin.y + label->frame().size.height + 4) << c.tag;
        else
            EXPECT_DOUBLE_EQ(area.origin.y, 4) << c.tag;
        // The 3:2 image fits the area by its limiting side, centred, in whole points.
        const double scale = std::min(area.size.width / 480, area.size.height / 320);
        const CGRect image = item->imageViewRect();
        // One point of tolerance, because the picture's rectangle is rounded to whole points while
        // the scale is not.
        EXPECT_NEAR(image.size.width, 480 * scale, 1.0) << c.tag;
        EXPECT_NEAR(image.origin.x + image.size.width / 2, area.origin.x + area.size.width / 2, 1.0) << c.tag;
        EXPECT_EQ(image.origin.x, std::floor(image.origin.x));
    }
}

TEST_F(GridCellsTest, BadgesSitInTheImageCorners)
{
    makeGrid();
    // Registers the names that have a colour. "Unknown", used for the third photo, is not among
    // them.
    FinderTagsManager::sharedManager().parseFinderTagDictionary(
        {QVariantMap{{"n", "Red"}, {"l", 6}}, QVariantMap{{"n", "Orange"}, {"l", 7}}, QVariantMap{{"n", "Yellow"}, {"l", 5}},
         QVariantMap{{"n", "Green"}, {"l", 2}}, QVariantMap{{"n", "Blue"}, {"l", 4}}});
    show(folder("Badges", {"a.dng", "b.jpg", "c.jpg"}), "badges");
    for (long i = 0; i < 3; ++i)
        store(i, 480, solid(480, 320, Qt::gray));
    // Unrated, flagged and adjusted: this one cell has the type, edited and flag badges to place
    // and no rating badge.
    setEntry(0, 0, true, true);
    // The tags are set on the asset objects themselves, before useSizeTag() reloads the grid and
    // fills the cells from them.
    std::static_pointer_cast<PHURLAsset>(asset(1))->setTags({"Red", "Orange", "Yellow", "Green", "Blue"});
    std::static_pointer_cast<PHURLAsset>(asset(2))->setTags({"Blue", "Unknown"});
    useSizeTag(2);

    MacCollectionViewItem* raw = cell(0);
    // Frames count upwards from the bottom, so an equal origin.y means an equal bottom edge, and
    // top edges are compared as origin plus height.
    const CGRect r = raw->imageViewRect();
    const NSRect fileType = raw->fileTypeBadgeViewSuperview()->frame();
    const NSRect edited = raw->adjustedBadgeViewSuperview()->frame();
    const NSRect flag = raw->flagBadgeViewSuperview()->frame();
    EXPECT_FALSE(raw->fileTypeBadgeViewSuperview()->isHidden());
    EXPECT_EQ(raw->fileTypeBadgeView()->image(), controller->rawBadgeImage());
    EXPECT_DOUBLE_EQ(fileType.origin.x + fileType.size.width, r.origin.x + r.size.width) << "bottom right";
    EXPECT_DOUBLE_EQ(fileType.origin.y, r.origin.y);
    // The badges are laid out from the right: the edited badge ends where the type badge begins.
    EXPECT_DOUBLE_EQ(edited.origin.x + edited.size.width, fileType.origin.x) << "just left of the RAW badge";
    EXPECT_DOUBLE_EQ(edited.origin.y, r.origin.y);
    // The flag sticks out 4 points to the right and 6 above. These equal the margins around the
    // image area, so on a picture that fills the area the flag just reaches the cell's edges.
    EXPECT_DOUBLE_EQ(flag.origin.x + flag.size.width, r.origin.x + r.size.width + 4) << "over the top-right corner";
    EXPECT_DOUBLE_EQ(flag.origin.y + flag.size.height, r.origin.y + r.size.height + 6);
    EXPECT_TRUE(raw->tagBadgeViewSuperview()->isHidden());
    EXPECT_TRUE(raw->ratingBadgeViewSuperview()->isHidden());

    MacCollectionViewItem* five = cell(1);
    // The width of one tag view is the unit for the strip's expected widths.
    const double dot = five->tagBadgeView(1)->bounds().size.width;
    EXPECT_FALSE(five->tagBadgeViewSuperview()->isHidden());
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(five->tagBadgeView(i)->image()) << i;
    // Five coloured tags, but room for four: the strip is exactly four dots wide.
    EXPECT_DOUBLE_EQ(five->tagBadgeViewSuperview()->frame().size.width, 4 * dot);
    const CGRect r5 = five->imageViewRect();
    EXPECT_DOUBLE_EQ(five->tagBadgeViewSuperview()->frame().origin.x, r5.origin.x) << "bottom left";
    EXPECT_DOUBLE_EQ(five->tagBadgeViewSuperview()->frame().origin.y, r5.origin.y);
    EXPECT_TRUE(five->fileTypeBadgeViewSuperview()->isHidden()) << "a JPEG file has no type badge";
    EXPECT_TRUE(five->flagBadgeViewSuperview()->isHidden());

    MacCollectionViewItem* one = cell(2);
    EXPECT_TRUE(one->tagBadgeView(1)->image());
    EXPECT_FALSE(one->tagBadgeView(2)->image()) << "tags without a colour are left out";
    // With a single dot the strip is two points wider than the dot, unlike the full strip above,
    // which has no extra width.
    EXPECT_DOUBLE_EQ(one->tagBadgeViewSuperview()->frame().size.width, dot + 2);
}

TEST_F(GridCellsTest, PhotosBadgesAreClassifiedOnceByTheFirstMatch)
{
    makeGrid(true);
    // Builds a photo from a record alone, so each case can combine kinds that compete for the one
    // badge.
    auto photo = [](PHAssetMediaType type, unsigned subtypes, const QString& burst, const QString& uuid) {
        PHAssetRecord record;
        record.uuid = uuid;
        record.mediaType = type;
        record.mediaSubtypes = subtypes;
        record.burstIdentifier = burst;
        return std::make_shared<PHAsset>(record);
    };
    // The cases fix the order of precedence. A live photo in a burst counts as a burst, a video
    // marked as a panorama counts as a video, and a live panorama counts as a panorama; the live
    // badge comes up only when none of these apply.
    const struct {
        std::shared_ptr<PHAsset> asset;
        std::shared_ptr<NSCGImage> badge;
    } cases[] = {
        {photo(PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoLive, "B1", "1"), controller->burstBadgeImage()},
        {photo(PHAssetMediaTypeVideo, PHAssetMediaSubtypePhotoPanorama, "", "2"), controller->videoBadgeImage()},
        {photo(PHAssetMediaTypeAudio, 0, "", "3"), controller->audioBadgeImage()},
        {photo(PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoPanorama | PHAssetMediaSubtypePhotoLive, "", "4"),
         controller->panoramaBadgeImage()},
        {photo(PHAssetMediaTypeImage, PHAssetMediaSubtypePhotoLive, "", "5"), controller->livePhotoBadgeImage()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controller->fileTypeBadgeForAsset(c.asset), c.badge) << qPrintable(c.asset->localIdentifier());
        // Asking again has to give the same image, whether it is worked out anew or remembered.
        EXPECT_EQ(controller->fileTypeBadgeForAsset(c.asset), c.badge) << "kept";
    }
}

TEST_F(GridCellsTest, CellSizesAndFolderCells)
{
    makeGrid();
    // The expected sizes fit height * 4 / 3, rounded down, plus 28 for the width and height + 56
    // for the height: 80 gives 106 + 28 = 134 by 136.
    const struct {
        qint64 height;
        NSSize size;
    } sizes[] = {{60, {108, 116}}, {80, {134, 136}}, {120, {188, 176}}, {180, {268, 236}}, {240, {348, 296}}};
    for (const auto& c : sizes) {
        controller->setThumbnailHeight(c.height);
        EXPECT_EQ(controller->sizeForItemAtIndexPath(grid, nullptr, {0, 0}), c.size) << c.height;
    }
    controller->setThumbnailHeight(120);

    // A folder after a file in the same reused cell: its own name and image size.
    show(folder("Mixed", {"photo.jpg"}), "mixed");
    store(0, 480, solid(480, 320, Qt::gray));
    // The file has to fill the cell first; otherwise the folder would not be taking over a used
    // cell and nothing could be left behind.
    ASSERT_EQ(cell(0)->textField()->stringValue(), "photo.jpg");
    const QString sub = home() + "/Mixed/Holiday";
    QDir().mkpath(sub);
    auto folderAsset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(sub));
    // The collection is put together by hand so that the folder itself is the item shown, rather
    // than its contents.
    auto mixed = std::make_shared<PHURLAssetCollection>("Folders");
    mixed->loadWithFetchResult(PHURLFetchResult({folderAsset}));
    show(mixed, "folders");
    MacCollectionViewItem* item = cell(0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->textField()->stringValue(), "Holiday");
    EXPECT_EQ(item->cgImageView()->image(), controller->folderImage());
    // The size must be the folder image's own, not the 480 by 320 left from the photo.
    EXPECT_EQ(item->assetSize().width, controller->folderImage()->size().width);
    EXPECT_EQ(item->assetSize().height, controller->folderImage()->size().height);
}

TEST_F(GridCellsTest, BadFilesAndOddNamesShowPlaceholdersAndTheirNames)
{
    makeGrid();
    // The name holds an invisible right-to-left mark, which can make its parts appear in another
    // order on screen.
    const QString rtl = QString::fromUtf8("photo\u200Fgpj.exe.jpg");
    const QString newline = QStringLiteral("two\nlines.jpg");
    show(folder("Odd", {"empty.jpg", "notes.jpg", newline, rtl}), "odd");
    // The files are spoiled after they have been listed: one holds plain text and the other no
    // bytes at all. The reload then fills the cells from what is on disk.
    QFile notes(home() + "/Odd/notes.jpg");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notes.write("not an image at all");
    notes.close();
    QFile(home() + "/Odd/empty.jpg").resize(0);
    grid->reloadData();
    // Which odd name comes first is not assumed, so the labels are gathered and searched
    // afterwards.
    QStringList labels;
    for (long i = 0; i < 4; ++i) {
        MacCollectionViewItem* item = cell(i);
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->cgImageView()->image(), controller->placeholderImage()) << i;
        labels << item->textField()->stringValue();
        EXPECT_EQ(item->textField()->toolTip(), item->textField()->stringValue());
    }
    EXPECT_TRUE(labels.contains(rtl)) << "shown as named, marks and all";
    EXPECT_TRUE(labels.contains(newline));
    EXPECT_EQ(statusText(), "4 items shown");
}

// "Assets Metadata Changed" refills the cells of displayed assets only.
TEST_F(GridCellsTest, MetadataChangesRefillOnlyDisplayedCells)
{
    makeGrid();
    show(folder("Meta", {"a.jpg", "b.jpg"}), "meta");
    store(0, 480, solid(480, 320, Qt::gray));
    setEntry(0, 2);
    ASSERT_EQ(cell(0)->ratingBadgeLabel()->stringValue(), "★★");
    // The stored rating is now 5 while the cell still shows 2, so the label tells whether a
    // notification refilled it.
    setEntry(0, 5);
    auto stranger = PHURLAsset::assetWithURL(QUrl::fromLocalFile(home() + "/elsewhere.jpg"));
    // Hands the notification straight to the controller. The label is then read through
    // itemAtIndexPath and not through cell(), since cell() reloads the item and would hide whether
    // the notification did.
    auto notify = [&](const std::shared_ptr<PHAsset>& asset) {
        controller->metadataChanged(
            {"Assets Metadata Changed", nullptr, {{"assets", QVariantList{QVariant::fromValue(std::static_pointer_cast<NSObject>(asset))}}}});
        return dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}))->ratingBadgeLabel()->stringValue();
    };
    EXPECT_EQ(notify(stranger), "★★") << "an asset the grid does not show reloads nothing";
    EXPECT_EQ(notify(asset(0)), "★★★★★");
}

TEST_F(GridCellsTest, PhotosRawPlusJpegIsClassifiedOnce)
{
    makeGrid(true);
    auto photo = [](const QString& uuid) {
        PHAssetRecord record;
        record.uuid = uuid;
        return std::make_shared<PHAsset>(record);
    };
    const auto pair = photo("pair"), jpeg = photo("jpeg");
    // The entry is cast to its Photos kind, because the RAW and RAW plus JPEG marks set below
    // belong to that kind.
    auto pairEntry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(MacCollectionViewController::metadataCacheEntryForAsset(pair));
    auto jpegEntry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(MacCollectionViewController::metadataCacheEntryForAsset(jpeg));
    ASSERT_TRUE(pairEntry);
    ASSERT_TRUE(jpegEntry);
    // A fatal assertion in here leaves only the lambda, so the test itself goes on after a failed
    // save.
    auto save = [&](const std::shared_ptr<PHMetadataCacheEntry>& entry) {
        ASSERT_TRUE(manager()->phMetadataDBManager()->updateMetadataCacheEntry(entry));
    };
    pairEntry->isRAWPlusJPEG = true;
    save(pairEntry);
    save(jpegEntry);
    EXPECT_EQ(controller->fileTypeBadgeForAsset(pair), controller->rPlusJBadgeImage());
    // A classified photo without a badge gets an image object that holds no picture. That keeps it
    // apart from null, which would mean that no classification was made.
    const auto none = controller->fileTypeBadgeForAsset(jpeg);
    ASSERT_TRUE(none) << "a JPEG is classified too";
    EXPECT_FALSE(none->cgImage()) << "as having no badge";
    // Later changes of the entries do not classify again.
    pairEntry->isRAWPlusJPEG = false;
    jpegEntry->isRAW = true;
    save(pairEntry);
    save(jpegEntry);
    // Makes sure the change really reached the stored entry; if it had not, the unchanged badge
    // below would prove nothing.
    ASSERT_TRUE(std::dynamic_pointer_cast<PHMetadataCacheEntry>(MacCollectionViewController::metadataCacheEntryForAsset(jpeg))->isRAW);
    EXPECT_EQ(controller->fileTypeBadgeForAsset(pair), controller->rPlusJBadgeImage());
    // Compares the object itself: the same empty image as before, not merely another without a
    // picture.
    EXPECT_EQ(controller->fileTypeBadgeForAsset(jpeg), none);
}

TEST_F(GridCellsTest, AReusedCellShowsItsNewAssetsPictureBadgesAndRatingInPixels)
{
    makeGrid();
    show(folder("Reuse", {"a.dng", "b.jpg"}), "reuse");
    store(0, 160, solid(160, 120, Qt::red));
    store(1, 160, solid(160, 120, Qt::blue));
    setEntry(0, 3, true);
    useSizeTag(2);
    // Where the cell's picture and corners are, read from its own painting (y-up frames).
    const auto colourAt = [](MacCollectionViewItem* item, const NSRect& r) {
        const QImage shot = item->view()->grab().toImage();
        const double y = item->view()->bounds().size.height - (r.origin.y + r.size.height / 2);
        return shot.pixelColor(int(r.origin.x + r.size.width / 2), int(y));
    };
    const auto imageCentre = [&](MacCollectionViewItem* item) {
        const CGRect r = item->imageViewRect();
        return colourAt(item, NSMakeRect(r.origin.x, r.origin.y, r.size.width, r.size.height));
    };
    // Taken straight from the grid and not through cell(), which would reload the item and might
    // change which cell object holds it.
    auto* first = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}));
    auto* second = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 1}));
    ASSERT_TRUE(first && second);
    first->viewDidLayout();
    EXPECT_EQ(imageCentre(first), QColor(Qt::red));
    // These places are used again for both cells after the reload. The two thumbnails have the
    // same shape, so their pictures and corners lie alike.
    const NSRect ratingBadge = first->ratingBadgeViewSuperview()->frame();
    const NSRect typeBadge = first->fileTypeBadgeViewSuperview()->frame();
    for (const NSRect& badge : {ratingBadge, typeBadge})
        EXPECT_NE(colourAt(first, badge), QColor(Qt::red)) << "a badge covers the picture";

    // Every cell goes back to the pool and each takes the other's asset.
    grid->reloadData();
    auto* nowFirst = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}));
    auto* nowSecond = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 1}));
    // The exchange is asserted, since the checks after it mean something only if each cell object
    // has really taken the other photo.
    ASSERT_EQ(nowFirst, second);
    ASSERT_EQ(nowSecond, first);
    nowFirst->viewDidLayout();
    nowSecond->viewDidLayout();
    EXPECT_EQ(imageCentre(nowSecond), QColor(Qt::blue));
    EXPECT_EQ(imageCentre(nowFirst), QColor(Qt::red));
    EXPECT_EQ(nowFirst->ratingBadgeLabel()->stringValue(), "★★★");
    for (const NSRect& badge : {ratingBadge, typeBadge}) {
        EXPECT_NE(colourAt(nowFirst, badge), QColor(Qt::red)) << "the badges came along";
        // Plain blue where the badges were means that the cell which used to show the first photo
        // has hidden them.
        EXPECT_EQ(colourAt(nowSecond, badge), QColor(Qt::blue)) << "and none stayed behind";
    }
    EXPECT_FALSE(nowFirst->flagBadgeViewSuperview()->isHidden());
    EXPECT_TRUE(nowSecond->flagBadgeViewSuperview()->isHidden());

    // A new thumbnail for a shown asset is painted, not the one the layer had scaled.
    store(1, 160, solid(160, 120, Qt::green));
    MacCollectionViewItem* refreshed = cell(1);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(imageCentre(refreshed), QColor(Qt::green));
}

// A new cell's layer paints a picture made ahead at the size shown: the very pixels the layer
// makes of the thumbnail itself, whatever the thumbnail's shape, alpha and size.
TEST_F(GridCellsTest, PicturesMadeAheadPaintAsTheirThumbnailsWould)
{
    makeGrid();
    const auto made = folder("Made", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"});
    show(made, "made");
    // The shapes cover landscape, portrait and uneven sizes, both cache slots, formats with and
    // without alpha, and one that has an alpha channel but is fully opaque.
    const struct {
        int width, height;
        QImage::Format format;
        long long slot;
        bool opaque;
    } thumbnails[] = {{160, 120, QImage::Format_ARGB32, 160, false}, {120, 160, QImage::Format_ARGB32, 160, false},
                      {160, 90, QImage::Format_RGB32, 160, true},    {157, 101, QImage::Format_ARGB32, 160, false},
                      {480, 321, QImage::Format_RGB32, 480, true},   {160, 120, QImage::Format_ARGB32, 160, true}};
    const long count = long(std::size(thumbnails));
    for (long i = 0; i < count; ++i) {
        const auto& t = thumbnails[i];
        QImage image(t.width, t.height, t.format);
        // Colour and coverage changing every pixel, so that scaling and premultiplying show;
        // an opaque one with alpha, which needs no premultiplying.
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                image.setPixelColor(x, y, QColor::fromHsv((x * 7 + y * 3) % 360, 200, 100 + (x + y) % 150,
                                                          t.opaque ? 255 : 60 + (x * y) % 190));
        // The asset is stored in the slot named by its row, and it is the only thumbnail that
        // photo has.
        store(i, t.slot, NSCGImage::imageWithNSImage(image));
    }
    int prepared = 0;
    // One grid through every size: a painted cell's picture moves with its cell at once,
    // without sliding there, and a moved cell gets its picture made ahead as a new one does.
    makeGrid();
    show(made, "made");
    for (int tag = 0; tag <= 4; ++tag) {
        // Each size goes through the same grid, so cells filled at one size are used again at the
        // next.
        useSizeTag(tag);
        for (long i = 0; i < count; ++i) {
            auto* item = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, i}));
            ASSERT_TRUE(item) << i;
            // A layer can animate changes of its geometry by itself; an empty list of keys shows
            // that the picture was put in place at once.
            EXPECT_TRUE(item->cgImageView()->assetLayer()->animationKeys().isEmpty()) << "tag " << tag << ", item " << i;
            // A cell whose picture was not ready is passed over. The count checked after the loop
            // keeps the test from passing with hardly any cell compared.
            if (!item->showsPreparedImage())
                continue;
            ++prepared;
            // Grabbed before the layer's contents are exchanged. The layer then scales the
            // thumbnail itself, and both paintings must match pixel for pixel.
            const QImage painted = item->view()->grab().toImage();
            item->cgImageView()->assetLayer()->setContents(item->cgImageView()->image()->cgImage());
            EXPECT_EQ(item->view()->grab().toImage(), painted) << "tag " << tag << ", item " << i;
        }
    }
    // Five sizes of six cells make 30, so at most six may have been skipped.
    EXPECT_GE(prepared, 24) << "nearly every cell showed a picture made ahead";

    // Laid out again at another size, a cell paints its thumbnail, not the picture made for
    // the size it had.
    makeGrid();
    show(made, "made");
    useSizeTag(2);
    auto* item = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath({0, 0}));
    ASSERT_TRUE(item && item->showsPreparedImage());
    // Only the grid's tag changes and nothing is reloaded, so the same cell is laid out anew while
    // still holding the picture made for its old size.
    grid->setThumbnailSizeTag(0); // hides the label: the picture gets its room
    item->viewDidLayout();
    EXPECT_FALSE(item->showsPreparedImage());
    EXPECT_EQ(item->cgImageView()->assetLayer()->contents(), item->cgImageView()->image()->cgImage());
}

// A scroll starts the pictures of the screen after it, so that the next scroll's cells come
// with theirs made; a thumbnail replaced in the meantime still shows as itself.
TEST_F(GridCellsTest, AScrollMakesTheNextScreensPicturesBeforeTheyComeIntoView)
{
    makeGrid();
    struct Scroller {
        NSScrollView* view = new NSScrollView(NSMakeRect(0, 0, 800, 300));
        MacCollectionView* grid;
        ~Scroller()
        {
            grid->removeFromSuperview(); // the fixture deletes the grid
            delete view;
        }
    } scroller{.grid = grid};
    scroller.view->setDocumentView(grid);
    QStringList names;
    // Padding to four digits keeps the order by name the same as the order by number, whichever
    // way names are sorted.
    for (int i = 0; i < 600; ++i)
        names.append(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    show(folder("Ahead", names), "ahead");
    // The colours step through the hues at a fixed high brightness, so none is black; black is
    // left for the replaced thumbnail further down.
    for (long i = 0; i < long(names.size()); ++i)
        store(i, 160, solid(160, 120, QColor::fromHsv(int(i * 3) % 360, 200, 220)));
    useSizeTag(2);
    // A reference into the grid, so each reading below gives the state after the latest pass.
    const MacCollectionViewItem::ImagePreparation& preparation = grid->imagePreparation();
    // Waits without running the event loop, so the pictures have to finish on other threads alone.
    // Returns false if some are still under way after five seconds.
    const auto waitForAhead = [&] {
        QElapsedTimer timer;
        timer.start();
        while (preparation.picturesUnderWayAhead() > 0 && timer.elapsed() < 5000)
            std::this_thread::yield();
        return preparation.picturesUnderWayAhead() == 0;
    };
    // The height of the visible part. Scrolling by exactly this much brings in the screen that
    // directly follows.
    const double screen = scroller.view->contentView()->boundsRect().size.height;
    ASSERT_GT(grid->frame().size.height, 3 * screen) << "room for two screens' scrolling";
    // The painted colour at the middle of a cell's picture.
    const auto centre = [](MacCollectionViewItem* item) {
        const CGRect r = item->imageViewRect();
        const QImage shot = item->view()->grab().toImage();
        return shot.pixelColor(int(r.origin.x + r.size.width / 2),
                               int(item->view()->bounds().size.height - (r.origin.y + r.size.height / 2)));
    };

    // New contents: the screen after the first is under way before any scroll.
    EXPECT_GT(preparation.picturesStartedByLastPass(), 0u) << "the first screen's own";
    // The scroll must come after the pictures are finished; otherwise the count after it would
    // depend on timing.
    ASSERT_TRUE(waitForAhead());
    scroller.view->contentView()->scrollToPoint({0, screen});
    EXPECT_EQ(preparation.picturesStartedByLastPass(), 0u) << "every picture was made ahead";
    const std::vector<NSCollectionViewItem*> shown = grid->visibleItems();
    ASSERT_FALSE(shown.empty());
    for (NSCollectionViewItem* visible : shown) {
        auto* item = dynamic_cast<MacCollectionViewItem*>(visible);
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->showsPreparedImage());
    }
    // One cell is enough for the comparison of pixels; the loop above has already checked that all
    // of them show prepared pictures.
    auto* sample = dynamic_cast<MacCollectionViewItem*>(shown.front());
    const QImage painted = sample->view()->grab().toImage();
    sample->cgImageView()->assetLayer()->setContents(sample->cgImageView()->image()->cgImage());
    EXPECT_EQ(sample->view()->grab().toImage(), painted) << "as the thumbnail itself paints";

    // The screen after that is under way; one of its thumbnails is replaced before it shows.
    ASSERT_TRUE(waitForAhead());
    // Stays at -1 if no item qualifies, which the assertion after the search catches.
    NSIndexPath replaced{-1, -1};
    for (const NSIndexPath& path : grid->collectionViewLayout()->indexPathsForItemsInRect(
             NSMakeRect(0, 2 * screen, 800, screen)))
        if (grid->frameForItemAtIndexPath(path).origin.y >= 2 * screen)
            replaced = path; // wholly out of view until the scroll
    ASSERT_GE(replaced.item, 0);
    store(replaced.item, 160, solid(160, 120, Qt::black));
    scroller.view->contentView()->scrollToPoint({0, 2 * screen});
    // The others come from the work done ahead. Only the exchanged thumbnail no longer matches its
    // prepared picture and has to be done again.
    EXPECT_EQ(preparation.picturesStartedByLastPass(), 1u) << "only the replaced thumbnail's";
    auto* item = dynamic_cast<MacCollectionViewItem*>(grid->itemAtIndexPath(replaced));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->showsPreparedImage());
    EXPECT_EQ(centre(item), QColor(Qt::black));

    // Jumps back and forth, as a dragged scroller makes them, leave no backlog behind: what
    // was started for screens passed over gives way to the newest.
    for (int jump = 1; jump <= 12; ++jump)
        scroller.view->contentView()->scrollToPoint({0, (jump * 5 % 13) / 13.0 * (grid->frame().size.height - screen)});
    // Twelve jumps could have piled up twelve screens of work; what is kept must stay within three
    // times the cells now visible.
    EXPECT_LE(preparation.picturesAhead(), 3 * grid->visibleItems().size());
}
