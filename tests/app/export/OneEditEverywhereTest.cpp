// One edit, one result: an edit pasted from the grid onto other photos gives the same picture
// wherever it is drawn or written.
#include "ExportTestSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacCollectionViewController.h"
#include "app/export/BatchProcessing.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/CGImageForDisplay.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/support/ReturningUser.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

using namespace lumora::export_test;

namespace {

std::shared_ptr<CropAdjustment> storedCrop(const std::shared_ptr<PHAsset>& asset)
{
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset);
    const QByteArray data = document ? document->adjustmentData() : QByteArray();
    const EditModelPtr model = data.isEmpty() ? nullptr : EditModel::editModelFromAdjustmentData(data);
    return model ? std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment()) : nullptr;
}

struct SelectedGrid {
    explicit SelectedGrid(const QList<std::shared_ptr<PHAsset>>& assets)
    {
        MacCollectionViewController::Outlets outlets;
        outlets.documentController = &window;
        outlets.collectionView = view;
        controller->setOutlets(outlets);
        controller->awakeFromNib();
        auto collection = std::make_shared<PHURLAssetCollection>("Batch");
        collection->loadWithFetchResult(PHURLFetchResult(assets));
        controller->setSelectionIdentifier("batch");
        window.doc->collectionSelectionForSelectionIdentifier("batch", true);
        controller->setFetchResult(collection->fetchResultWithSort(0), collection, false, {});
        NSIndexPathSet all;
        for (long i = 0; i < assets.size(); ++i)
            all.insert({0, i});
        controller->selectIndexPaths(all, NSIndexPath{0, 0}, 0, true, true);
    }
    ~SelectedGrid()
    {
        controller.reset();
        delete view;
    }
    FolderWindow window;
    MacCollectionView* view = new MacCollectionView(NSMakeRect(0, 0, 800, 600));
    std::unique_ptr<MacCollectionViewController> controller = std::make_unique<MacCollectionViewController>();
};

// The photo: a black band on the left, green on the right, orange between; the crop keeps
// only the orange (x 100 to 400 of 600, rows 50 to 250 from the bottom of 400).
QImage bandedPhoto()
{
    QImage image(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            image.setPixel(x, y, x < 100 ? qRgb(0, 0, 0) : x >= 400 ? qRgb(40, 200, 60) : qRgb(200, 120, 40));
    return image;
}

bool orangeEverywhere(const QImage& image, QString* why)
{
    for (const QPoint p : {QPoint(2, 2), QPoint(image.width() - 3, 2), QPoint(2, image.height() - 3),
                           QPoint(image.width() - 3, image.height() - 3), image.rect().center()}) {
        const QColor c = image.pixelColor(p);
        // Brightened orange: red well above green, green well above blue.
        if (!(c.red() > c.green() + 40 && c.green() > c.blue() + 30)) {
            *why = QStringLiteral("(%1,%2) is (%3,%4,%5)").arg(p.x()).arg(p.y()).arg(c.red()).arg(c.green()).arg(c.blue());
            return false;
        }
    }
    return true;
}

int colourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

/// A written file as the image source reads it (Qt's own readers may lack TIFF), in the
/// display's colours as every road is compared: the thumbnails are stored in Display P3.
QImage decodedFile(const QUrl& url)
{
    const CGImageSourceRef source = CGImageSourceCreateWithURL(url);
    const CGImageRef image = source ? CGImageSourceCreateImageAtIndex(source, 0) : CGImageRef();
    return image ? CGImageCopyQImageForDisplay(image) : QImage();
}

/// The photo opened in the editor as the viewer's Edit opens it (its edit document's input, in a
/// window of its own), and the picture its image view draws on the screen once it has settled:
/// the part of the view's frame that the photo covers. Null when the editor shows nothing.
QImage editorView(const std::shared_ptr<PHAsset>& asset, QString* why)
{
    std::shared_ptr<PHContentEditingInput> input;
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
    if (document)
        document->contentEditingInputWithRAWPlusJPEGOverride(
            false, false, nullptr,
            [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
                const NSError&) { input = in; });
    if (!input) {
        *why = QStringLiteral("no content-editing input");
        return {};
    }
    const bool inExtension = gRunningInExtension;
    gRunningInExtension = false;
    // A user who has taken the tour and read this version's notes, so no sheet covers the photo.
    lumora::test::rememberTourAndNotesSeen(NSUserDefaults::standardUserDefaults());
    NSWindow window(NSMakeRect(80, 80, 1280, 800));
    std::unique_ptr<PhotoEditingViewController> editor = PhotoEditingViewController::makeFromInterfaceFile();
    editor->setAsset(asset);
    window.setContentView(editor->view());
    editor->canHandleAdjustmentData(input->adjustmentData());
    editor->startContentEditingWithInput(input, nullptr);
    editor->viewInstalledInWindow();
    window.makeKeyAndOrderFront(nullptr);
    QImage shown;
    ImageView2* view = editor->imageView();
    const auto settled = [view] { return view->drawnImageCount() > 0 && !view->renderInFlight() && !view->renderPending(); };
    if (!view || !QTest::qWaitForWindowExposed(&window) || !waitUntil(settled, 60)) {
        *why = QStringLiteral("the editor drew no picture");
    } else {
        // The redisplay a moment after the last render, and its draw.
        QTest::qWait(300);
        waitUntil(settled, 30);
        const QImage frame = view->openGLLayer() ? view->openGLLayer()->grabFramebuffer() : QImage();
        // The view's geometry counts from its bottom edge, the frame's rows from its top.
        const CGRect d = view->destRect();
        shown = frame.copy(int(d.origin.x), frame.height() - int(d.origin.y + d.size.height), int(d.size.width),
                           int(d.size.height));
        if (shown.isNull())
            *why = QStringLiteral("no frame to read");
    }
    editor.reset();
    gRunningInExtension = inExtension;
    return shown;
}

} // namespace

// Copy Adjustments from a cropped and brightened photo, Paste Adjustments (Replace) from the
// grid onto two others: every road that draws or writes them gives one picture, of the crop's
// size and content, in one colour: the stored edit, the thumbnails the grid and the viewer
// show, the editor's image view opened on a pasted photo, a batch export in JPEG, TIFF and PNG,
// and a single TIFF export.
TEST(OneEditEverywhere, APastedCropAndExposureGiveOnePictureOnEveryRoad)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the editor's view needs X11 (run under xvfb-run)";
    if (QOpenGLContext probe; !probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    useRealBatchProcessing();
    resetExportSettings();
    QTemporaryDir folder;
    QList<std::shared_ptr<PHAsset>> assets;
    for (int n = 0; n < 2; ++n) {
        const QString path = folder.filePath(QStringLiteral("IMG_%1.png").arg(n));
        ASSERT_TRUE(bandedPhoto().save(path, "PNG"));
        assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    }
    SelectedGrid grid(assets);
    bool finished = false;
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Background Asset Modification Task Completed"), nullptr, nullptr,
        [&](const NSNotification&) { finished = true; });
    auto crop = std::make_shared<CropAdjustment>();
    crop->setApplied(true);
    crop->setAspectRatio({3, 2});
    crop->setCropRect(CGRectMake(100, 50, 300, 200));
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(0.5);
    grid.controller->pasteAdjustments({crop, tone}, true, nullptr);
    ASSERT_TRUE(waitUntil([&] { return finished; }, 120));
    NSNotificationCenter::defaultCenter().removeObserver(observer);

    struct Road {
        QString name;
        QImage picture;
    };
    QList<Road> roads;
    for (const auto& asset : assets) {
        const auto stored = storedCrop(asset);
        ASSERT_TRUE(stored) << "no crop stored";
        EXPECT_TRUE(stored->applied());
        EXPECT_TRUE(CGRectEqualToRect(stored->cropRect(), CGRectMake(100, 50, 300, 200)))
            << "stored " << stored->cropRect().origin.x << "," << stored->cropRect().origin.y << " "
            << stored->cropRect().size.width << "x" << stored->cropRect().size.height;
    }
    // The thumbnails the save queued: the full-size one the viewer shows and the grid's preview.
    // Each look reads the stored document afresh: the thumbnailer saves through a document of its own.
    std::shared_ptr<EditDocument> document;
    ASSERT_TRUE(waitUntil([&] {
        BackgroundTaskManager::sharedBGTaskManager().resumeSuspendedTasks();
        if (BackgroundTaskManager::sharedBGTaskManager().taskCount() != 0)
            return false;
        document = EditDocumentManager::sharedManager().editDocumentForAsset(assets.first());
        return document && document->thumbnailsAreUpToDate();
    }, 120));
    for (const QString& size : {QStringLiteral("0"), QStringLiteral("1024")}) {
        const NSCGImagePtr thumbnail = document->thumbnailForSize(size);
        ASSERT_TRUE(thumbnail && thumbnail->cgImage()) << "no thumbnail " << qPrintable(size);
        roads << Road{QStringLiteral("thumbnail ") + size, CGImageCopyQImageForDisplay(thumbnail->cgImage())};
    }
    // The editor on the second photo, as the screen shows it at its own size.
    QString why;
    const QImage edited = editorView(assets.last(), &why);
    ASSERT_FALSE(edited.isNull()) << qPrintable(why);
    roads << Road{QStringLiteral("editor view"), edited};
    const struct {
        const char* name;
        long tag;
        QList<std::shared_ptr<PHAsset>> photos;
    } exports[] = {{"batch JPEG", 0, assets}, {"batch TIFF", 1, assets}, {"batch PNG", 3, assets},
                   {"single TIFF", 1, {assets.first()}}};
    for (const auto& road : exports) {
        NSUserDefaults::standardUserDefaults().setInteger(road.tag, QStringLiteral("Last Export File Format Tag"));
        QTemporaryDir out;
        const QString target = road.photos.size() > 1 ? out.path() : out.filePath(QStringLiteral("Single.tif"));
        const QList<QUrl> written = exportAndWait(road.photos, QUrl::fromLocalFile(target));
        ASSERT_EQ(written.size(), road.photos.size()) << road.name;
        for (const QUrl& url : written)
            roads << Road{QString::fromLatin1(road.name), decodedFile(url)};
    }
    resetExportSettings();

    const QColor reference = roads.last().picture.pixelColor(roads.last().picture.rect().center());
    for (const Road& road : roads) {
        SCOPED_TRACE(qPrintable(road.name));
        ASSERT_FALSE(road.picture.isNull());
        // The crop's shape on every road; its size wherever the road writes full size.
        EXPECT_NEAR(double(road.picture.width()) / road.picture.height(), 1.5, 0.02);
        if (!road.name.startsWith(QLatin1String("thumbnail 1024"))) {
            EXPECT_EQ(road.picture.size(), QSize(300, 200));
        }
        QString why;
        EXPECT_TRUE(orangeEverywhere(road.picture, &why)) << "not the crop: " << qPrintable(why);
        EXPECT_LE(colourDistance(road.picture.pixelColor(road.picture.rect().center()), reference), 6)
            << "not the same colour as the single export";
    }
    BatchProcessingServices::install(nullptr);
    LibraryServices::setShared(nullptr);
}
