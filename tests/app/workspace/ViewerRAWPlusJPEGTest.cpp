// Switching the edited original of a library RAW+JPEG pair: the editor's renderer decodes the
// other file in place, and the command's undo switches back.
#include "ViewerTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbarItem.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <gtest/gtest.h>

#include <optional>

using namespace lumora::viewer_test;

namespace {

// Takes one library asset made of a RAW and a JPEG through the editor and checks that the same
// Renderer changes from one file to the other. Entering edit mode, the command, its undo, its redo
// and the save run in one sequence, each from the state the step before it left. Two notifications
// mark the end of a switch and are gathered in a list that is emptied before the undo and the
// redo. The image size tells which file the renderer holds, and the bars read from the screen tell
// what is drawn.
CGSize extentOf(const std::shared_ptr<Renderer>& renderer)
{
    return renderer ? renderer->imageExtent().size : CGSizeZero;
}

// Exact comparison works because these are whole pixel counts, and 600 × 400 cannot be taken for
// 1216 × 912 either way round.
bool isSize(const CGSize& size, double width, double height)
{
    // Either way round: the RAW decoder may report the sensor upright.
    return (size.width == width && size.height == height) || (size.width == height && size.height == width);
}

// The numbered JPEG's bars (77: white, then 1001101) across the middle of the drawn image,
// found as the span of the middle row brighter than the black around it.
bool shownJPEGBars(ImageView2& view)
{
    const QImage shot = grabEditorImage(view);
    const int y = shot.height() / 2;
    int left = -1, right = -1;
    for (int x = 0; x < shot.width(); ++x)
        if (qGray(shot.pixel(x, y)) > 12) {
            // The left edge is set once, at the first bright pixel, while the right edge moves on
            // to the last one. The pattern begins and ends with a white bar, so the two are the
            // outer edges of the picture.
            if (left < 0)
                left = x;
            right = x;
        }
    // Covers a row with nothing bright, where left is still -1, and a span too narrow for eight
    // bars of about ten pixels each.
    if (left < 0 || right - left < 80)
        return false;
    // Both edge pixels belong to the span, hence the one added. Each bar is then sampled at its
    // middle: with w = 600 the first is read 37 pixels from the left edge and the last 562, well
    // away from blurred borders.
    const double w = right - left + 1;
    QString bars;
    for (int bar = 0; bar < 8; ++bar)
        bars += qGray(shot.pixel(int(left + (bar + 0.5) * w / 8), y)) > 128 ? QLatin1Char('1') : QLatin1Char('0');
    return bars == QLatin1String("11001101");
}

} // namespace

TEST(ViewerRAWPlusJPEG, SwitchingTheOriginalRebuildsTheRendererAndItsUndoSwitchesBack)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the editor needs X11 (run under xvfb-run)";
    // Made just to learn whether OpenGL works here; without it the test skips instead of waiting
    // for a render.
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context can be made here";
    const QString raw = lumora::test::fixturePath(QStringLiteral("raw/kodak-c330.kdc.raw"));
    if (!QFileInfo::exists(raw))
        GTEST_SKIP() << "the Kodak RAW fixture is absent";

    // A camera RAW beside its JPEG (600 × 400 bars, the RAW is 1216 × 912): one library asset.
    const QString home = lumora::test::testHome();
    const QString staging = QDir(home).filePath(QStringLiteral("pair-staging"));
    QDir().mkpath(staging);
    const QString jpeg = QDir(staging).filePath(QStringLiteral("PAIR_1.jpg"));
    // Both files are named PAIR_1 and go into the library in one import call, which must give back
    // a single identifier.
    const QString kdc = QDir(staging).filePath(QStringLiteral("PAIR_1.kdc"));
    ASSERT_TRUE(writeNumberedJPEG(jpeg, 77));
    QFile::remove(kdc);
    ASSERT_TRUE(QFile::copy(raw, kdc));
    const QString library = QDir(home).filePath(QStringLiteral("Pair Library.photoslibrary"));
    NSError error;
    ASSERT_TRUE(PhotosTool::createLibrary(library, &error)) << error.localizedDescription().toStdString();
    const QStringList ids = PhotosTool::importFiles(library, {jpeg, kdc}, {}, &error);
    ASSERT_EQ(ids.size(), 1) << "one asset for the pair: " << error.localizedDescription().toStdString();
    PHPhotoLibrary::setLibraryPath(library);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
    FileLibraryServices::install();
    const auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr);
    ASSERT_TRUE(fetched && fetched->count() == 1);

    struct Posted {
        QString name;
        // Kept as an address for comparison with the window and not used to reach the object.
        const void* object;
        bool hasRenderer;
    };
    QList<Posted> posted;
    QList<NSObserverToken> tokens;
    // The name is captured by value because the loop variable is gone by the time a notification
    // arrives; the list is captured by reference.
    for (const QString& name : {QStringLiteral("Reload for New Original Notification"),
                                QStringLiteral("Leave Tool State Directive Notification")})
        tokens << NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, nullptr, [&, name](const NSNotification& n) {
            posted.append({name, n.object, n.userInfo.contains(QStringLiteral("renderer"))});
        });
    {
        // The window lives in a scope of its own, so it is gone before the observers are removed
        // and the shared library is reset.
        ViewerWindow w;
        ASSERT_TRUE(w.exposed);
        auto editItem = std::make_shared<NSToolbarItem>(QStringLiteral("Edit Toolbar Item"));
        // No real toolbar is built. Announcing the item in the controller's name is enough for the
        // viewer to take it over, and performing its action below enters edit mode.
        NSNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("ToolbarItem Added Notification"), &w.controller,
            {{QStringLiteral("ToolbarItem Added Notification ToolbarItem Key"), QVariant::fromValue<NSObjectPtr>(editItem)},
             {QStringLiteral("ToolbarItem Added Notification Identifier Key"), QStringLiteral("Edit Toolbar Item")}});
        w.grid->assets << fetched->objectAtIndex(0);
        w.grid->select(0);
        ViewerEditViewController& viewer = *w.viewer;
        ASSERT_TRUE(waitFor([&] { return viewer.canEditSelectedAsset(); }, 20));
        editItem->performAction();
        // Being in edit mode is not enough: the transition must be over and the first render
        // reported, or the renderer read below might not be ready. The pointers are tested before
        // they are followed.
        ASSERT_TRUE(waitFor([&] {
            PhotoEditingViewController* editor = viewer.photoEditingVC();
            return viewer.editing() && !viewer.inStartStopEditing() && editor && editor->editController()
                   && editor->editController()->alreadyReceivedRenderNotification();
        }, 90));
        PhotoEditingViewController* editor = viewer.photoEditingVC();
        ImageView2* imageView = editor->imageView();
        ASSERT_TRUE(imageView && imageView->renderer());
        // The model is kept across the whole sequence, and its flag is read again after the
        // switch, the undo and the redo.
        const EditModelPtr model = editor->editController()->editModel();
        ASSERT_TRUE(editor->assetIsRAWPlusJPEG());
        EXPECT_FALSE(model->editJPEGAsOriginal()) << "the RAW is the original at first";
        EXPECT_TRUE(isSize(extentOf(imageView->renderer()), 1216, 912));

        // The title is a filler that validateMenuItem replaces. It names the switch the command
        // would make next, so it changes after each one.
        NSMenuItem command(QStringLiteral("x"), SEL("switchRAWPlusJPEGSourceImage:"), QString());
        ASSERT_TRUE(viewer.validateMenuItem(&command));
        EXPECT_EQ(command.title(), localizedString(QStringLiteral("Edit JPEG as Original")));
        // Held so that identity can be checked after the switch, and so that the sizes are read
        // from this very renderer later on.
        const std::shared_ptr<Renderer> renderer = imageView->renderer();
        viewer.tryToPerform(SEL("switchRAWPlusJPEGSourceImage:"), &command);
        ASSERT_TRUE(waitFor([&] { return posted.size() >= 2; }, 60)) << "the reload notifications";
        EXPECT_TRUE(model->editJPEGAsOriginal());
        EXPECT_EQ(imageView->renderer(), renderer) << "rebuilt in place, not replaced";
        EXPECT_TRUE(isSize(extentOf(renderer), 600, 400)) << extentOf(renderer).width << " x " << extentOf(renderer).height;
        // The wait above ends at two or more, and this rejects a surplus one that has already
        // come. The order matters too: the reload comes first, then the directive to leave the
        // tool.
        ASSERT_EQ(posted.size(), 2);
        EXPECT_EQ(posted[0].name, QStringLiteral("Reload for New Original Notification"));
        EXPECT_EQ(posted[0].object, static_cast<const void*>(w.window.get()));
        EXPECT_TRUE(posted[0].hasRenderer);
        EXPECT_EQ(posted[1].name, QStringLiteral("Leave Tool State Directive Notification"));
        ASSERT_TRUE(viewer.validateMenuItem(&command));
        EXPECT_EQ(command.title(), localizedString(QStringLiteral("Edit RAW as Original")));
        // The editor now draws the JPEG, fitted at its own size: its bars, not the RAW's picture.
        EXPECT_TRUE(isSize(imageView->imageFullSize(), 600, 400));
        // The sizes are right as soon as the renderer is rebuilt, but the drawing follows later,
        // so the screen is polled.
        ASSERT_TRUE(waitFor([&] { return shownJPEGBars(*imageView); }, 30)) << "a render of the JPEG";
        saveScreenshot(w.window->contentHost(), QStringLiteral("viewer-raw-plus-jpeg-switched.png"));

        // Undo switches back to the RAW, with the same notifications.
        posted.clear();
        NSUndoManager* undo = w.window->undoManager();
        ASSERT_TRUE(undo && undo->canUndo());
        // The undo step keeps the name the command had when it was carried out, although the menu
        // item already offers the way back to the RAW.
        EXPECT_EQ(undo->undoActionName(), localizedString(QStringLiteral("Edit JPEG as Original")));
        undo->undo();
        ASSERT_TRUE(waitFor([&] { return posted.size() >= 2; }, 60));
        EXPECT_FALSE(model->editJPEGAsOriginal());
        EXPECT_TRUE(isSize(extentOf(renderer), 1216, 912));
        EXPECT_TRUE(isSize(imageView->imageFullSize(), 1216, 912));
        ASSERT_TRUE(waitFor([&] { return !shownJPEGBars(*imageView); }, 30)) << "the RAW drawn again";

        // Redo edits the JPEG again; saving the edit writes which original it was made from to
        // the metadata store, where the grid and the info panel read it.
        posted.clear();
        undo->redo();
        ASSERT_TRUE(waitFor([&] { return posted.size() >= 2; }, 60));
        ASSERT_TRUE(model->editJPEGAsOriginal());
        const auto store = AssetMetadataManager::sharedAssetMetadataManager()->phMetadataDBManager();
        ASSERT_TRUE(store);
        bool indexed = false;
        // Gives the store a record that says false before the save, so that a true found
        // afterwards must come from saving the edit.
        store->updateIndexForAssets({fetched->objectAtIndex(0)}, QStringLiteral("pair"), QStringLiteral("Test Indexer"),
                                    [&](bool) { indexed = true; });
        ASSERT_TRUE(waitFor([&] { return indexed; }, 20));
        const auto editingJPEG = [&] {
            const auto record = std::dynamic_pointer_cast<PHMetadataCacheEntry>(
                store->metadataForAsset(fetched->objectAtIndex(0), false));
            // An empty optional means that no record of this type was found, which keeps a missing
            // record apart from one that says false.
            return record ? std::optional<bool>(record->editingJPEG) : std::nullopt;
        };
        ASSERT_EQ(editingJPEG(), std::optional<bool>(false)) << "the indexer's record, before the save";
        w.controller.photos = true; // a library window saves without asking
        bool left = false, saved = false;
        // The callback's arrival and its result are kept apart, so a failed save ends the wait
        // below and is then reported by the check on saved.
        viewer.startStopEditing(false, false, false, [&](bool ok) {
            left = true;
            saved = ok;
        });
        ASSERT_TRUE(waitFor([&] { return left && !viewer.inStartStopEditing(); }, 60));
        EXPECT_TRUE(saved);
        // Polled, so that the record may also reach the store a little after the editor has
        // closed.
        EXPECT_TRUE(waitFor([&] { return editingJPEG() == std::optional<bool>(true); }, 10));
    }
    // The callbacks refer to the local list, so they are removed while it still exists.
    tokens.clear();
    PHPhotoLibrary::setLibraryPath(QString());
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}
