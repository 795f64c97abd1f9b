// The slider panels in the editor on a camera JPEG: each row moved through its slider changes
// the rendered image in the direction the adjustment means (statistics computed here), the
// shooting information matches the file's EXIF, and a turn follows the image's size.
#include "EditorOpening.h"
#include "SliderPanelTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/panels/BasicsUIController_Mac.h"
#include "LumoraExtension/panels/EnhanceUIController_Mac.h"
#include "LumoraExtension/panels/SharpenUIController_Mac.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace panels_test;

namespace {

double linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

/// What the tests measure of a rendered image, in linear light.
struct Stats {
    double red = 0, green = 0, blue = 0; // means
    double luminance = 0;
    double spread = 0; // standard deviation of the encoded (perceptual) luma
    double dark = 0, bright = 0; // means of the darkest and brightest tenth
    double chroma = 0; // mean distance from grey
    double detail = 0; // mean squared Laplacian (high frequencies)
    std::vector<double> lum; // per pixel, for the exposure ratio
};

Stats measure(const CIImagePtr& image)
{
    Stats s;
    if (!image)
        return s;
    const CGRect extent = image->extent();
    const int w = int(extent.size.width), h = int(extent.size.height);
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h) * 4);
    CIContext::contextWithOptions()->render(
        image, px.data(), std::ptrdiff_t(w) * 4, extent, kCIFormatRGBA8, sRGBColorSpace());
    const std::size_t n = std::size_t(w) * std::size_t(h);
    s.lum.resize(n);
    double sum2 = 0, encoded = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = (0.2126 * px[i * 4] + 0.7152 * px[i * 4 + 1] + 0.0722 * px[i * 4 + 2]) / 255.0;
        encoded += e;
        sum2 += e * e;
        const double r = linear(px[i * 4] / 255.0), g = linear(px[i * 4 + 1] / 255.0),
                     b = linear(px[i * 4 + 2] / 255.0);
        s.red += r;
        s.green += g;
        s.blue += b;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        s.lum[i] = y;
        s.luminance += y;
        s.chroma += std::fabs(r - y) + std::fabs(g - y) + std::fabs(b - y);
    }
    s.red /= double(n);
    s.green /= double(n);
    s.blue /= double(n);
    s.luminance /= double(n);
    s.chroma /= double(n);
    encoded /= double(n);
    s.spread = std::sqrt(std::max(0.0, sum2 / double(n) - encoded * encoded));
    std::vector<double> sorted = s.lum;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t tenth = n / 10;
    for (std::size_t i = 0; i < tenth; ++i) {
        s.dark += sorted[i];
        s.bright += sorted[n - 1 - i];
    }
    s.dark /= double(tenth);
    s.bright /= double(tenth);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const auto at
                = [&](int xx, int yy) { return s.lum[std::size_t(yy) * std::size_t(w) + std::size_t(xx)]; };
            const double l = 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
            s.detail += l * l;
        }
    s.detail /= double(n);
    return s;
}

/// Linear light after ÷ before over the pixels that stay unclipped.
double exposureRatio(const Stats& before, const Stats& after, double ev)
{
    double a = 0, b = 0;
    for (std::size_t i = 0; i < before.lum.size() && i < after.lum.size(); ++i)
        if (before.lum[i] > 0.02 && before.lum[i] * std::exp2(ev) < 0.8) {
            a += after.lum[i];
            b += before.lum[i];
        }
    return b > 0 ? a / b : 0;
}

const QStringList kMyPanels { QStringLiteral("WhiteBalanceAdjustment"), QStringLiteral("ToneAdjustment"),
    QStringLiteral("BasicsAdjustment"), QStringLiteral("EnhanceAdjustment"),
    QStringLiteral("SharpenAdjustment") };

class EditorPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = editorSkipReason(QStringLiteral("jpeg/sony-a6000.jpg")); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        m_savedSwitch = gRunningInExtension;
        LibraryServices::setShared(std::make_shared<FileLibraryServices>());
        useFactoryList(panelInfo(kMyPanels));
        AdjustmentUIController::setAdjustmentInfoOverride(panelInfo(kMyPanels));
        NSUserDefaults::standardUserDefaults().setBool(true, kHideAdjustmentHelpKey);
    }
    void TearDown() override
    {
        m_controller.reset();
        m_window.reset();
        AdjustmentUIController::clearAdjustmentInfoOverride();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(kHideAdjustmentHelpKey);
        gRunningInExtension = m_savedSwitch;
        restoreTestFactoryList();
    }
    bool open()
    {
        if (!openInEditor(QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("panel-photos"),
                          NSMakeRect(40, 40, 1400, 1000), m_window, m_controller))
            return false;
        if (!pumpUntil([this] { return view().image() != nullptr && panelOf<ToneUIController_Mac>(column()); }))
            return false;
        discloseAll(column());
        return true;
    }
    ImageView2& view() const { return *m_controller->imageView(); }
    AdjustmentUIController& column() const { return *m_controller->adjustmentUIController(); }
    void settle() { settleRenders(view()); }
    NSUndoManager* undo() const { return m_window->undoManager(); }

    bool m_savedSwitch = true;
    std::unique_ptr<NSWindow> m_window;
    std::unique_ptr<PhotoEditingViewController> m_controller;
};

struct Direction {
    const char* key;
    double value; // for white balance: an offset from the as-shot value
    const char* meaning;
    std::function<bool(const Stats& before, const Stats& after)> holds;
};

} // namespace

// One expected direction per row, each from the untouched photo and undone afterwards.
TEST_F(EditorPanels, EveryRowMovesTheRenderedImageItsWay)
{
    ASSERT_TRUE(open());
    settle();
    const QList<Direction> rows {
        { "temperature", 1500, "a warmer balance raises red over blue",
            [](const Stats& b, const Stats& a) { return a.red / a.blue > b.red / b.blue * 1.03; } },
        { "tint", 40, "tint towards magenta lowers green against red and blue",
            [](const Stats& b, const Stats& a) {
                return a.green / (a.red + a.blue) < b.green / (b.red + b.blue) * 0.98;
            } },
        { "exposure", 1, "exposure scales linear light by 2^EV",
            [](const Stats& b, const Stats& a) { return std::fabs(exposureRatio(b, a, 1) - 2.0) < 0.2; } },
        { "highlights", 0.3, "less highlights darkens the brightest tenth",
            [](const Stats& b, const Stats& a) { return a.bright < b.bright * 0.995; } },
        { "shadows", 0.8, "shadows lift the darkest tenth",
            [](const Stats& b, const Stats& a) { return a.dark > b.dark * 1.05; } },
        { "recovery", 1, "recovery pulls the brightest tenth down",
            [](const Stats& b, const Stats& a) { return a.bright < b.bright * 0.995; } },
        { "brightness", 1.4, "brightness raises the mean",
            [](const Stats& b, const Stats& a) { return a.luminance > b.luminance * 1.05; } },
        { "contrast", 1.6, "contrast widens the spread",
            [](const Stats& b, const Stats& a) { return a.spread > b.spread * 1.05; } },
        { "saturation", 0, "saturation 0 leaves no chroma",
            [](const Stats&, const Stats& a) { return a.chroma < 0.004; } },
        { "vibrancy", 0.9, "vibrancy raises chroma",
            [](const Stats& b, const Stats& a) { return a.chroma > b.chroma * 1.03; } },
        { "definition", 1, "definition raises local contrast",
            [](const Stats& b, const Stats& a) { return a.detail > b.detail * 1.02; } },
        { "deepen", 1.5, "deepen darkens",
            [](const Stats& b, const Stats& a) { return a.luminance < b.luminance * 0.97; } },
        { "lighten", 1.5, "lighten brightens",
            [](const Stats& b, const Stats& a) { return a.luminance > b.luminance * 1.03; } },
        { "sharpen", 1, "sharpen raises high-frequency energy",
            [](const Stats& b, const Stats& a) { return a.detail > b.detail * 1.05; } },
    };
    const Stats before = measure(view().image());
    ASSERT_GT(before.luminance, 0.01);
    auto* wb = panelOf<WhiteBalanceUIController_Mac>(column());
    ASSERT_TRUE(wb);
    ASSERT_GT(wb->whiteBalanceAdjustment()->temperatureDefault(), 0) << "the as-shot balance of the JPEG";
    for (const Direction& row : rows) {
        SCOPED_TRACE(row.meaning);
        const QString key = QString::fromLatin1(row.key);
        AdjustmentSlider* slider = nullptr;
        double value = row.value;
        for (const auto& panel : column().adjustmentUIControllers())
            if (auto* rows = dynamic_cast<SliderRowsUIController*>(panel.get()); rows && rows->slider(key))
                slider = rows->slider(key);
        if (key == QLatin1String("temperature") || key == QLatin1String("tint")) {
            slider = key == QLatin1String("tint") ? wb->tintSlider() : wb->temperatureSlider();
            value += slider->doubleValue();
        }
        ASSERT_TRUE(slider);
        slider->forceValue(value);
        settle();
        const Stats after = measure(view().image());
        EXPECT_TRUE(row.holds(before, after))
            << "bright " << before.bright << "→" << after.bright << " spread " << before.spread << "→"
            << after.spread << " lum " << before.luminance << "→" << after.luminance << " dark "
            << before.dark << "→" << after.dark;
        ASSERT_TRUE(m_window->tryToPerform(SEL("undo:"), nullptr));
        settle();
    }
    EXPECT_FALSE(undo()->canUndo());
    EXPECT_NEAR(measure(view().image()).luminance, before.luminance, before.luminance * 0.01);
}

// The shooting-information fields against the file's EXIF; a turn swaps the pixel size, and the
// column knows the image's oriented size, so the crop turns with the photo.
TEST_F(EditorPanels, ShootingInformationAndTurns)
{
    ASSERT_TRUE(open());
    settle();
    QFile json(lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.exif.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(json.readAll()).object();
    const QJsonObject image = root.value(QStringLiteral("image")).toObject();
    const QJsonObject exif = root.value(QStringLiteral("exif")).toObject();

    AdjustmentUIController& c = column();
    EXPECT_EQ(c.metadataField(1)->stringValue(), image.value(QStringLiteral("Model")).toString());
    EXPECT_EQ(c.metadataField(2)->stringValue(), exif.value(QStringLiteral("LensModel")).toString());
    const int w = exif.value(QStringLiteral("ExifImageWidth")).toInt(),
              h = exif.value(QStringLiteral("ExifImageHeight")).toInt();
    ASSERT_EQ(w, 6000);
    EXPECT_TRUE(c.metadataField(3)->stringValue().startsWith(QStringLiteral("%1 × %2").arg(w).arg(h)))
        << c.metadataField(3)->stringValue().toStdString();
    const QString info = c.metadataField(4)->stringValue();
    for (const QString& part : { QStringLiteral("ISO %1").arg(exif.value(QStringLiteral("ISO")).toInt()),
             QStringLiteral("%1 mm").arg(exif.value(QStringLiteral("FocalLength")).toInt()),
             QStringLiteral("ƒ %1").arg(exif.value(QStringLiteral("FNumber")).toDouble(), 0, 'f', 1),
             QStringLiteral("%1 s").arg(exif.value(QStringLiteral("ExposureTime")).toDouble(), 0, 'f', 1) })
        EXPECT_TRUE(info.contains(part)) << info.toStdString() << " lacks " << part.toStdString();
    EXPECT_EQ(exif.value(QStringLiteral("Flash")).toInt() & 1, 0);
    EXPECT_EQ(c.metadataField(6)->stringValue(), localizedString(QStringLiteral("Flash did not fire")));
    EXPECT_FALSE(c.shootingInfoLabel()->stringValue().isEmpty());

    // A JPEG in the extension: the non-RAW button shows, and tells why in a sheet.
    EXPECT_FALSE(c.nonRAWAlertButton()->isHidden());
    EXPECT_EQ(c.nonRAWAlertButton()->toolTip(), localizedString(QStringLiteral("Non RAW Tooltip")));
    c.nonRAWButtonPressed(c.nonRAWAlertButton());
    NSTextField* message = nullptr;
    EXPECT_TRUE(pumpUntil(
        [&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (auto* field = dynamic_cast<NSTextField*>(widget); field && field->isVisible()
                    && field->stringValue() == localizedString(QStringLiteral("Non RAW Alert")))
                    message = field;
            return message != nullptr;
        },
        5000));
    if (message)
        for (QWidget* child : static_cast<QWidget*>(message)->window()->findChildren<QWidget*>())
            if (auto* button = dynamic_cast<NSButton*>(child); button && button->isVisible()) {
                button->performClick(nullptr);
                break;
            }
    turnMainQueue();

    // The editor tells the column the image's size; a turn maps a crop through it.
    EXPECT_EQ(c.orientedImageSize().width, 6000);
    EXPECT_EQ(c.orientedImageSize().height, 4000);
    auto crop = std::make_shared<CropAdjustment>();
    crop->setCropRect(CGRectMake(100, 200, 3000, 1500));
    crop->setApplied(true);
    QList<AdjustmentPtr> adjustments = c.editModel()->adjustments();
    adjustments << crop;
    c.editModel()->setAdjustments(adjustments);
    c.rotateLeft();
    settle();
    EXPECT_EQ(c.orientedImageSize().width, 4000);
    EXPECT_EQ(c.orientedImageSize().height, 6000);
    const auto turned = std::dynamic_pointer_cast<CropAdjustment>(c.editModel()->cropAdjustment());
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->cropRect().origin.x, 4000 - 200 - 1500);
    EXPECT_EQ(turned->cropRect().origin.y, 100);
    EXPECT_EQ(turned->cropRect().size.width, 1500);
    EXPECT_TRUE(c.metadataField(3)->stringValue().startsWith(QStringLiteral("%1 × %2").arg(h).arg(w)))
        << c.metadataField(3)->stringValue().toStdString();
}

// The five panels in the editor's column, saved for a look.
TEST_F(EditorPanels, ScreenshotOfThePanels)
{
    ASSERT_TRUE(open());
    settle();
    panelOf<ToneUIController_Mac>(column())->slider(QStringLiteral("exposure"))->forceValue(0.5);
    panelOf<BasicsUIController_Mac>(column())->slider(QStringLiteral("vibrancy"))->forceValue(0.3);
    settle();
    NSView* panels = column().adjustmentView();
    ASSERT_TRUE(panels && panels->isVisible());
    ASSERT_TRUE(panelOf<SharpenUIController_Mac>(column())->adjustmentView()->isVisible());
    const QImage shot = m_window->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral("/tmp/wb39-panels.png")));
    shot.save(QDir(lumora::test::testHome()).filePath(QStringLiteral("slider-panels.png")));
}
