/*
 * Runs the photo editor in a shown window, so that a test can act on its image view and on the
 * column of panels. SetUp puts the library services, the test panels and the adjustment info in
 * place; the test then calls open() or openFile(), which fetches the photo's editing input, builds
 * window and controller, and starts the edit. From then on the watched notifications are collected
 * for the test to read. The accessors dereference the controller, so they may be used only after
 * an open that got as far as building it.
 */
#pragma once

// The whole editor for column tests that need the image view, its tools and the renderer.
#include "EditorOpening.h"
#include "PanelTestSupport.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace panels_test {

/// The editor over a copy of the camera JPEG in a shown window, as the extension opens it,
/// with the column built from `adjustmentInfo()`. Skips without X11 or without the photo.
class EditorFixture : public ::testing::Test {
protected:
    virtual QVariantMap adjustmentInfo() const { return testAdjustmentInfo(); }
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the editor needs X11 (run under xvfb-run)";
        if (lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")).isEmpty())
            GTEST_SKIP() << "fixture jpeg/sony-a6000.jpg not present";
        // Kept for TearDown, because openFile() turns the global switch on.
        m_savedSwitch = gRunningInExtension;
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
        registerTestPanels();
        // A subclass picks its panels by overriding adjustmentInfo(); the override has to be in
        // force before the controller builds its column.
        AdjustmentUIController::setAdjustmentInfoOverride(adjustmentInfo());
        // Stored defaults outlive a test, so a class list, an order or a help setting left by an
        // earlier one would change the column.
        for (const QString& key : {kDefaultAdjustmentClassListKey, kAdjustmentOrderKey, kHideAdjustmentHelpKey})
            NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    }
    void TearDown() override
    {
        // The observer captures this fixture, so its tokens are dropped first, ahead of the
        // controller and the window that may still post while they go.
        m_tokens.clear();
        m_controller.reset();
        m_window.reset();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        gRunningInExtension = m_savedSwitch;
    }
    bool open()
    {
        const QString folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("column-photos"));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("sony-a6000.jpg"));
        // QFile::copy() refuses to overwrite, so the copy of an earlier run has to go first.
        QFile::remove(path);
        if (!QFile::copy(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg")), path))
            return false;
        // The copy takes over the permissions of its source, and a read-only fixture would give a
        // photo that cannot be written.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return openFile(path);
    }
    /// The editor over the photo at `path` (a writable file), in a shown window; with
    /// `storedEdit`, as if that archived edit model were the photo's saved edit.
    bool openFile(const QString& path, const QByteArray& storedEdit = {})
    {
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        const auto document = EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        if (!document)
            return false;
        std::shared_ptr<PHContentEditingInput> input;
        // The handler fills a local by reference, so the input has to arrive before this call
        // returns; if it is still null afterwards, the open fails.
        document->contentEditingInputWithRAWPlusJPEGOverride(
            false, false, nullptr,
            [&](const std::shared_ptr<PHContentEditingInput>& in, const std::shared_ptr<AssetInfo>&, const QString&,
                const NSError&) { input = in; });
        if (!input)
            return false;
        if (!storedEdit.isEmpty())
            input->setAdjustmentData(
                std::make_shared<PHAdjustmentData>(kLumoraFormatIdentifier, QStringLiteral("7"), storedEdit));
        gRunningInExtension = true;
        m_window = std::make_unique<NSWindow>(NSMakeRect(60, 60, 1280, 800));
        m_controller = PhotoEditingViewController::makeFromInterfaceFile();
        // No guided tour or release-notes sheet: which one shows depends on the tests before.
        m_controller->setSuppressGuidedTourLogic(true);
        m_window->setContentView(m_controller->view());
        // The empty name subscribes to every notification and kWatched does the sorting. It is
        // registered before editing starts, so that what the start itself posts is seen too.
        m_tokens << NSNotificationCenter::defaultCenter().addObserverForName(
            QString(), nullptr, nullptr, [this](const NSNotification& n) {
                if (kWatched.contains(n.name))
                    m_seen << n.name;
            });
        m_controller->canHandleAdjustmentData(input->adjustmentData());
        m_controller->startContentEditingWithInput(input, nullptr);
        m_controller->viewWillAppear();
        m_window->makeKeyAndOrderFront(nullptr);
        // A bare X server may have no window manager to activate the window, so this is done by
        // hand.
        QApplication::setActiveWindow(m_window.get());
        return QTest::qWaitForWindowExposed(m_window.get());
    }
    ImageView2& view() const { return *m_controller->imageView(); }
    AdjustmentUIController& column() const { return *m_controller->adjustmentUIController(); }
    void settle() { settleRenders(view()); }
    const QStringList kWatched{kEnteringInteractiveModeNotification, kExitingInteractiveModeNotification,
                               kAdjustmentsChangedNotification, kNewRenderedImageForViewerNotification};
    bool m_savedSwitch = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
    QList<NSObserverToken> m_tokens;
    // Watched names in order of arrival, repeats included; nothing here empties the list between
    // two actions.
    QStringList m_seen;
};

} // namespace panels_test
