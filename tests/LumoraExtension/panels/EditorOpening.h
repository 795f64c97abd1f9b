#pragma once

#include "PanelTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/LumoraExtension/workspace/ImageViewOnScreen.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

namespace panels_test {

/// Opens the photo at `path` in a new editor in the extension, as its host hands a photo
/// over, in a shown window of `frame`. NO when any step fails.
inline bool openPathInEditor(const QString& path, const NSRect& frame, std::unique_ptr<NSWindow>& window,
                             std::unique_ptr<PhotoEditingViewController>& controller)
{
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
    if (!document)
        return false;
    std::shared_ptr<PHContentEditingInput> input;
    document->contentEditingInputWithRAWPlusJPEGOverride(
        false, false, nullptr,
        [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
            const NSError&) { input = in; });
    if (!input)
        return false;
    gRunningInExtension = true;
    window = std::make_unique<NSWindow>(frame);
    controller = PhotoEditingViewController::makeFromInterfaceFile();
    // The first editor of a process offers the guided tour and the next one the release
    // notes, as a sheet that would block this test's clicks and sheets: not the subject here.
    controller->setSuppressGuidedTourLogic(true);
    window->setContentView(controller->view());
    controller->canHandleAdjustmentData(input->adjustmentData());
    controller->startContentEditingWithInput(input, nullptr);
    controller->viewWillAppear();
    window->makeKeyAndOrderFront(nullptr);
    QApplication::setActiveWindow(window.get());
    return QTest::qWaitForWindowExposed(window.get());
}

/// Opens a writable copy of the fixture (in `folder` of the test home) in a new editor in the
/// extension, as its host hands a photo over, in a shown window of `frame`. NO when any step fails.
inline bool openInEditor(const QString& fixture, const QString& folder, const NSRect& frame,
                         std::unique_ptr<NSWindow>& window, std::unique_ptr<PhotoEditingViewController>& controller)
{
    const QString directory = QDir(lumora::test::testHome()).filePath(folder);
    QDir().mkpath(directory);
    const QString path = QDir(directory).filePath(QFileInfo(fixture).fileName());
    QFile::remove(path);
    if (!QFile::copy(lumora::test::fixturePath(fixture), path))
        return false;
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return openPathInEditor(path, frame, window, controller);
}

/// Why an editor test cannot run here (no X11, the fixture absent); empty when it can.
inline QString editorSkipReason(const QString& fixture)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("the editor needs X11 (run under xvfb-run)");
    if (lumora::test::fixturePath(fixture).isEmpty())
        return QStringLiteral("fixture %1 not present").arg(fixture);
    return {};
}

/// Waits until the image view has no render running or asked for, and after the redisplay that
/// follows a render, until its last render is drawn and (through Metal) on screen: under load
/// the redisplay and the stand-in GPU's present come later than the pause.
inline void settleRenders(ImageView2& view)
{
    pumpUntil([&view] { return !view.renderInFlight() && !view.renderPending(); });
    QTest::qWait(300);
    pumpUntil([&view] { return drawnAndOnScreen(view); });
    QCoreApplication::processEvents(); // the frame presented last
}

} // namespace panels_test
