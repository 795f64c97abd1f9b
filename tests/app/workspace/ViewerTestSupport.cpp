/*
 * Puts a working viewer window on screen from the real view controllers and a few doubles, then
 * lets a test drive it and read back what it shows. ViewerWindow does the wiring; GridDouble turns
 * arrow keys into selections, and each selection loads an asset into the viewer. Loading may
 * finish later, so a test polls with waitFor, often on shownNumber. writeNumberedJPEG and
 * shownNumber are the two halves of one pixel code, so bar count, bit order and brightness must
 * change in both together.
 */
#include "ViewerTestSupport.h"

#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/render/OVMetalLayer.h"
#include "LumoraExtension/render/ImageOpenGLLayer.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/AssetScrollView.h"
#include "app/workspace/AssetScrollViewController.h"
#include "platform/appkit/NSEvent.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

namespace lumora::viewer_test {

// Left and Right clamp at the ends instead of wrapping, so Right on the last asset loads that
// asset again. From the initial index of -1 either key lands on asset 0. With no assets, Right
// asks for -1 and Left for 0, and select refuses both.
void GridDouble::keyDown(NSEvent* event)
{
    const QString keys = event ? event->charactersIgnoringModifiers() : QString();
    if (keys == QString(QChar(NSRightArrowFunctionKey)))
        select(std::min<int>(index + 1, assets.size() - 1));
    else if (keys == QString(QChar(NSLeftArrowFunctionKey)))
        select(std::max(index - 1, 0));
    else
        NSView::keyDown(event);
}

void GridDouble::select(int i)
{
    if (i < 0 || i >= assets.size())
        return;
    // The index moves before the load, so code the viewer calls back into during the load already
    // sees the new selection.
    index = i;
    if (viewer)
        viewer->loadImageIntoViewer(assets.at(i));
}

ViewerWindow::ViewerWindow(NSSize size, double columnWidth)
{
    // Installed before the controllers are built, so whatever they ask of the shell while being
    // set up reaches the recording double.
    ShellServices::install(&shell);
    window = std::make_unique<NSWindow>(NSMakeRect(40, 40, size.width, size.height));
    window->setTitle(QStringLiteral("Lumora viewer"));
    auto* content = new NSView(NSMakeRect(0, 0, size.width, size.height));
    content->setAutoresizesSubviews(true);
    window->setContentView(content);

    split = std::make_unique<ViewerEditGridViewController>();
    NSView* area = split->view();
    // The column keeps its width at the right edge while this area takes up any resizing. With the
    // defaults the area is 880 wide and the column starts at x = 880.
    area->setFrame(NSMakeRect(0, 0, size.width - columnWidth, size.height));
    area->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    content->addSubview(area);
    column = new NSView(NSMakeRect(size.width - columnWidth, 0, columnWidth, size.height));
    column->setAutoresizingMask(NSViewMinXMargin | NSViewHeightSizable);
    content->addSubview(column);

    grid = new GridDouble();
    viewer = std::make_unique<ViewerEditViewController>();
    // The viewer gets its grid, controller and column before viewDidLoad runs, so that its setup
    // finds them in place.
    viewer->setCollectionViewController(grid);
    viewer->setDocumentController(&controller);
    viewer->setAdjustmentView(column);
    viewer->setViewerEditGridViewControllerView(area);
    grid->viewer = viewer.get();
    split->setCollectionViewController(grid);
    split->setViewerView(viewer->view());
    split->setGridView(grid);
    viewer->viewDidLoad();
    window->makeKeyAndOrderFront(nullptr);
    // Only recorded here, since a fatal gtest assertion cannot be used in a constructor; a test
    // that needs real drawing asserts it.
    exposed = QTest::qWaitForWindowExposed(window.get());
    viewer->viewWillAppear();
    viewer->viewDidLayout();
    window->makeFirstResponder(grid);
}

ViewerWindow::~ViewerWindow()
{
    // Resetting here, ahead of the implicit member destruction, keeps the controller and shell
    // doubles alive while the viewer and split are torn down.
    viewer.reset();
    split.reset();
    window.reset();
    ShellServices::install(nullptr);
}

// The viewer must already have an editor with a model. A fresh tone object is added and the old
// ones are left unmodified, so the undo can restore the saved list as it was.
void brightenEdit(ViewerEditViewController& viewer, double exposure)
{
    PhotoEditingViewController* editor = viewer.photoEditingVC();
    const EditModelPtr model = editor->editController()->editModel();
    const QList<AdjustmentPtr> before = model->adjustments();
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(exposure);
    QList<AdjustmentPtr> brighter;
    // Drops an existing tone adjustment so the model never holds two: [tone, crop] becomes [crop,
    // new tone].
    for (const AdjustmentPtr& adjustment : before)
        if (!std::dynamic_pointer_cast<ToneAdjustment>(adjustment))
            brighter << adjustment;
    model->setAdjustments(brighter << tone);
    editor->adjustmentUIController()->_registerUndoAction(QStringLiteral("Exposure"), model.get(),
                                                         [model, before] { model->setAdjustments(before); });
}

// The condition is tested before the clock, so one that already holds succeeds without pumping
// anything. The limit is checked between rounds, so a slow handler can run past it.
bool waitFor(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        dispatch_main_queue_drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

QImage grabViewer(ViewerEditViewController& viewer)
{
    return viewer.view()->grab().toImage();
}

bool writeNumberedJPEG(const QString& path, int number)
{
    QImage image(600, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int bar = 0; bar < 8; ++bar) {
        // Bar 0 is the marker and bars 1 to 7 carry bits 6 to 0. For 5 the white bars are 0, 5 and
        // 7. Only 0 to 127 fit: 128 would look like 0.
        const bool white = bar == 0 || (number >> (7 - bar)) & 1;
        painter.fillRect(bar * 75, 0, 75, 400, white ? QColor(230, 230, 230) : QColor(25, 25, 25));
    }
    painter.end();
    return image.save(path, "JPEG", 95);
}

int shownNumber(ViewerEditViewController& viewer)
{
    AssetScrollContainerView* container = viewer.mainImageView();
    AssetView* asset = container ? container->assetView() : nullptr;
    AssetScrollView* scroll = container ? container->scrollView() : nullptr;
    // Answering -1 while views or image are absent lets a caller poll this during a load.
    if (!asset || !scroll || !asset->image() || !asset->image()->cgImage())
        return -1;
    const QImage shot = grabViewer(viewer);
    const double m = scroll->magnification();
    const double w = asset->frame().size.width * m;
    const double h = asset->frame().size.height * m;
    const QPoint origin = container->mapTo(viewer.view(), QPoint(0, 0));
    // Assumes the picture is centred in its container. A 600-wide image at magnification 1 in an
    // 800-wide container starts 100 in, and bar 0 is sampled at 137.5, its middle.
    const double left = origin.x() + (container->width() - w) / 2;
    const double middle = origin.y() + container->height() / 2.0;
    const double ratio = shot.devicePixelRatio();
    int number = 0;
    for (int bar = 0; bar < 8; ++bar) {
        // The grab is in device pixels while the layout is in points, hence the ratio.
        const QPoint p(int((left + (bar + 0.5) * w / 8) * ratio), int(middle * ratio));
        if (!shot.rect().contains(p))
            return -1;
        const bool white = qGray(shot.pixel(p)) > 128;
        // A dark first bar means no numbered picture is up. The marker is checked but not shifted
        // in, which leaves seven bits, highest first.
        if (bar == 0) {
            if (!white || h <= 0)
                return -1;
            continue;
        }
        number = number << 1 | (white ? 1 : 0);
    }
    return number;
}

QImage grabEditorImage(ImageView2& view)
{
    // The surface is a GL or Metal widget over the view, which a grab of the view misses.
    if (view.usingMetal() && view.metalLayer())
        return view.metalLayer()->contentWidget()->grab().toImage();
    // Reached when Metal is off or has no layer; with no GL layer either, the plain grab below is
    // used.
    if (view.openGLLayer())
        return view.openGLLayer()->grabFramebuffer();
    return view.grab().toImage();
}

QString saveScreenshot(QWidget* widget, const QString& name)
{
    // An unset and an empty variable both fall back to the test home. The suffix of the name picks
    // the image format.
    QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = lumora::test::testHome();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    widget->grab().save(path);
    return path;
}

} // namespace lumora::viewer_test
