// The clipping key as the rendered image shows it: on a drawn photo of black, grey and white
// patches, Ctrl held while the shadows move shows the clipped-low pixels (the black patch stays
// black, the rest turns white); Ctrl held while the exposure moves shows the clipped-high ones
// (the white patch stays white, the rest turns black); letting go gives the photo back.
#include "EditorOpening.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

/// The encoded grey of the rendered image at a fraction of its width, half way up.
int greyAt(const CIImagePtr& image, double fx)
{
    const CGRect extent = image->extent();
    const int w = int(extent.size.width), h = int(extent.size.height);
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 4);
    CIContext::contextWithOptions()->render(image, px.data(), std::ptrdiff_t(w) * 4, extent, kCIFormatRGBA8,
                                            sRGBColorSpace());
    const std::size_t at = (std::size_t(h / 2) * std::size_t(w) + std::size_t(fx * w)) * 4;
    return (px[at] + px[at + 1] + px[at + 2]) / 3;
}

} // namespace

TEST(ClippingKeyPixels, CtrlShowsTheClippedSideAndLettingGoGivesThePhotoBack)
{
    if (const QString reason = editorSkipReason(QStringLiteral("jpeg/sony-a6000.jpg")); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    const bool savedSwitch = gRunningInExtension;
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    const QStringList panels{QStringLiteral("ToneAdjustment")};
    useFactoryList(panelInfo(panels));
    AdjustmentUIController::setAdjustmentInfoOverride(panelInfo(panels));

    // Black, mid grey and white thirds.
    QImage drawn(600, 300, QImage::Format_RGB32);
    for (int x = 0; x < drawn.width(); ++x) {
        const int v = x < 200 ? 0 : x < 400 ? 128 : 255;
        for (int y = 0; y < drawn.height(); ++y)
            drawn.setPixel(x, y, qRgb(v, v, v));
    }
    const QString path = QDir(lumora::test::testHome()).filePath(QStringLiteral("patches.png"));
    ASSERT_TRUE(drawn.save(path));

    std::unique_ptr<NSWindow> window;
    std::unique_ptr<PhotoEditingViewController> controller;
    ASSERT_TRUE(openPathInEditor(path, NSMakeRect(40, 40, 1200, 800), window, controller));
    ImageView2& view = *controller->imageView();
    ASSERT_TRUE(pumpUntil([&] { return view.image() && panelOf<ToneUIController_Mac>(*controller->adjustmentUIController()); }));
    AdjustmentUIController& column = *controller->adjustmentUIController();
    discloseAll(column);
    settleRenders(view);
    auto* tone = panelOf<ToneUIController_Mac>(column);
    ASSERT_TRUE(tone);
    const int black = greyAt(view.image(), 1.0 / 6), grey = greyAt(view.image(), 0.5), white = greyAt(view.image(), 5.0 / 6);
    ASSERT_LT(black, 10);
    ASSERT_NEAR(grey, 128, 12);
    ASSERT_GT(white, 245);

    const struct {
        const char* key;
        int black, grey, white; // what each patch shows while Ctrl is held
    } cases[] = {{"shadows", 0, 255, 255}, {"exposure", 0, 0, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        {
            CommandHeld ctrl;
            keyOnSlider(*window, tone->slider(QString::fromLatin1(c.key)), Qt::Key_Up);
            settleRenders(view);
            EXPECT_NEAR(greyAt(view.image(), 1.0 / 6), c.black, 2);
            EXPECT_NEAR(greyAt(view.image(), 0.5), c.grey, 2);
            EXPECT_NEAR(greyAt(view.image(), 5.0 / 6), c.white, 2);
        }
        // The poll notices the released key within half a second.
        ASSERT_TRUE(pumpUntil([&] { return !controller->editController()->hotPixelsEnabled(); }, 3000));
        settleRenders(view);
        EXPECT_GT(greyAt(view.image(), 0.5), 20);
        EXPECT_LT(greyAt(view.image(), 0.5), 235) << "the grey patch is a photo again";
    }

    controller.reset();
    window.reset();
    AdjustmentUIController::clearAdjustmentInfoOverride();
    gRunningInExtension = savedSwitch;
    restoreTestFactoryList();
}
