/*
 * Drives the watermark pane of the Preferences window with real mouse and key events and checks
 * the model, the controls, the drawn preview and the settings file. The fixture loads the shared
 * UI around a host window, opens Preferences and clicks its Watermark toolbar item, so tests begin
 * with the pane on screen. Edits go straight into the model that the pane holds; the file is
 * written when Preferences stops being the active window, which tests bring about by making the
 * host window key. Tests that need particular saved settings write them first and call load()
 * again.
 */
#include "../../../shell/SharedUITestSupport.h"

#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"
#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "LumoraExtension/export/watermark/editor/WatermarkController.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/shell/SharedUIController.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSColorPanel.h"
#include "platform/appkit/NSColorWell.h"
#include "platform/appkit/NSFontPanel.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSToolbar.h"
#include "platform/graphics/CGText.h"
#include "platform/graphics/NSColor.h"
#include "tests/platform/appkit/ColorPanelTyping.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace shell_test;

namespace {

// The host window is kept across load() calls, while the controller and the pane are replaced.
// pane is a borrowed pointer into controller, so it is valid only until the controller is reset.
struct WatermarkPane : ::testing::Test {
    void SetUp() override
    {
        NSApplication::sharedApplication();
        gRunningInExtension = false;
        // Removed before load(), because the pane takes its model from this file as it comes up.
        QFile::remove(WatermarkModel::fullPath());
        load();
    }
    void TearDown() override
    {
        // The controller was loaded around host, so it is released while that window still exists.
        controller.reset();
        delete host;
    }
    // Also serves as a restart in the middle of a test: the old controller goes first and the new
    // one reads the settings file afresh. References taken earlier from model() or pane must not
    // be used afterwards.
    void load()
    {
        controller.reset();
        if (!host)
            host = new NSWindow(NSMakeRect(100, 600, 400, 300));
        controller = SharedUIController::loadSharedUI(host);
        pane = controller->watermarkController.get();
        ASSERT_TRUE(pane);
        controller->showPreferences();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prefs()));
        NSToolbarItem* item = controller->preferencesToolbar->itemWithIdentifier("Watermark");
        // Goes through the toolbar item as a user would, so the pane's own way of being shown is
        // exercised too.
        pressAndRelease(*prefs(), item->shownView());
        ASSERT_TRUE(pane->previewView->isVisible());
    }
    NSWindow* prefs() const { return controller->appPreferencesPanel; }
    // Looked up through pane on each call, so it follows the new model after load().
    WatermarkModel& model() const { return *pane->watermarkModel(); }
    void typeText(const QString& text)
    {
        pressAndRelease(*prefs(), pane->watermarkTextField);
        // The click must have started editing, since the text goes into the editor and not into
        // the field itself.
        ASSERT_TRUE(pane->watermarkTextField->currentEditor());
        QPlainTextEdit* edit = pane->watermarkTextField->currentEditor()->textEdit();
        // Selecting first makes the typed text replace what was there instead of adding to it.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    /// A click at a point of the preview given in its y-up coordinates.
    void clickPreview(double x, double y)
    {
        NSView* preview = pane->previewView;
        // Qt widgets count y from the top, so the y-up value is flipped: in a view 150 high, y =
        // 125 becomes 25. Sending the events to the window handle lets the window find the view
        // under the point.
        const QPoint at = preview->mapTo(prefs(), QPoint(int(x), int(preview->height() - y)));
        QWindow* handle = prefs()->windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        QTest::qWait(10);
    }
    void clickTab(const QString& label)
    {
        QTabBar* bar = pane->textImageTabView->findChild<QTabBar*>();
        ASSERT_TRUE(bar);
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == label)
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        QTest::qWait(10);
    }

    NSWindow* host = nullptr;
    std::shared_ptr<SharedUIController> controller;
    WatermarkController* pane = nullptr;
};

/// Pixels of the preview as it shows on screen, with the y-up point (x, y) of the view.
struct PreviewPixels {
    // Measured in device pixels, while height and the arguments of the methods are in view points;
    // scale converts between them.
    QImage image;
    double scale;
    double height;
    QColor at(double x, double y) const
    {
        // Valid for y above 0 up to height; y = 0 would give the row just below the last one.
        return image.pixelColor(int(x * scale), int((height - y) * scale));
    }
    /// How many pixels of a y-up rectangle are mostly red.
    int redIn(double x0, double y0, double x1, double y1) const
    {
        int count = 0;
        // Flips y and excludes the end row and column, so neighbouring rectangles do not count a
        // pixel twice. With height 150 and scale 2, y from 0 to 50 covers rows 200 to 299.
        for (int py = int((height - y1) * scale); py < int((height - y0) * scale); ++py)
            for (int px = int(x0 * scale); px < int(x1 * scale); ++px) {
                const QColor c = image.pixelColor(px, py);
                // The thresholds leave room for softened glyph edges, while white, grey and black
                // pixels fail them.
                count += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        return count;
    }
};

PreviewPixels grabPreview(NSView* preview)
{
    // Gives pending events a moment to be handled before the view is drawn into the image.
    QTest::qWait(10);
    PreviewPixels pixels { preview->grab().toImage(), preview->devicePixelRatioF(), preview->bounds().size.height };
    return pixels;
}

} // namespace

TEST_F(WatermarkPane, AClickInEachNinthPlacesTheWatermarkThereAndHidesThatDot)
{
    typeText("WM");
    // What choosing red in the colour chooser does.
    pane->colorWell->takeColorFromChooser(NSColor::colorWithSRGBRed(1, 0, 0, 1));
    model().setSize(0.6);
    // An invalid watermark would draw nothing, and the pixel counts below would then fail for the
    // wrong reason.
    ASSERT_TRUE(model().watermarkIsValid());
    const NSSize size = pane->previewView->bounds().size;
    const double w = size.width, h = size.height;
    struct Ninth {
        double column, row; // thirds from the left and from the bottom
        int position;
    };
    // The whole middle row gives 6, the centre, so the side codes 7 and 8 do not come from these
    // clicks. Column 0, row 2 is the top left ninth and gives 0.
    const Ninth ninths[] = { { 0, 2, 0 }, { 1, 2, 1 }, { 2, 2, 2 }, { 0, 1, 6 }, { 1, 1, 6 }, { 2, 1, 6 },
        { 0, 0, 5 }, { 1, 0, 4 }, { 2, 0, 3 } };
    for (const Ninth& ninth : ninths) {
        SCOPED_TRACE(QStringLiteral("column %1 row %2").arg(ninth.column).arg(ninth.row).toStdString());
        // Aims at the middle of the ninth: for a view 180 wide, column 2 gives 2.5 * 180 / 3 =
        // 150.
        clickPreview((ninth.column + 0.5) * w / 3, (ninth.row + 0.5) * h / 3);
        ASSERT_EQ(model().position(), ninth.position);
        const PreviewPixels pixels = grabPreview(pane->previewView);
        // The watermark's red lies in the ninth of its position (the middle one for 6).
        const int column = ninth.position == 6 ? 1 : int(ninth.column);
        const int row = ninth.position == 6 ? 1 : int(ninth.row);
        const int inside = pixels.redIn(column * w / 3, row * h / 3, (column + 1) * w / 3, (row + 1) * h / 3);
        const int everywhere = pixels.redIn(0, 0, w, h);
        // Two empty counts would also be equal, so some red must be found before the comparison
        // below means that no red lies outside the ninth.
        EXPECT_GT(inside, 20);
        EXPECT_EQ(inside, everywhere);
        // Six grey dots remain; none sits where the watermark is.
        int dots = 0;
        // The dots are looked up inside a margin of 10 points on each side, so a unit x of 0 maps
        // to 10 and of 1 to w - 10.
        const double innerW = w - 20, innerH = h - 20;
        for (int code = 0; code <= 6; ++code) {
            // These points have y running down but are read as y-up. The seven anchors mirror onto
            // one another from top to bottom (0 with 5, 1 with 4, 2 with 3), so the count comes
            // out the same.
            const CGPoint u = model().unitizedPointForPosition(code, false);
            const QColor c = pixels.at(10 + u.x * innerW, 10 + u.y * innerH);
            // Accepts a middle grey within 11 levels of 128 in each channel.
            dots += std::abs(c.red() - 128) < 12 && std::abs(c.green() - 128) < 12 && std::abs(c.blue() - 128) < 12;
        }
        EXPECT_EQ(dots, 6);
        if (ninth.position == 0)
            saveScreenshot(prefs(), "watermark-pane.png");
    }
}

TEST(WatermarkPreviewClick, OutsideTheBoundsCountsAsTheFirstColumnOrRow)
{
    // Each ninth is 60 by 50. positionForClick needs only a point and a size, so no window is set
    // up.
    const NSSize size { 180, 150 };
    struct Case {
        NSPoint location;
        int position;
    };
    // Negative coordinates count as the first column or row, and points beyond the far edges as
    // the last: (400, 400) gives 2, the top right. A point on a dividing line belongs to the
    // higher ninth: (60, 100) is column 1, row 2, hence 1.
    const Case cases[] = { { { -5, -5 }, 5 }, { { -5, 140 }, 0 }, { { 90, -1 }, 4 }, { { 400, 75 }, 6 }, { { 400, 400 }, 2 },
        { { 179.9, 0 }, 3 }, { { 60, 100 }, 1 } };
    for (const Case& c : cases)
        EXPECT_EQ(WatermarkController::positionForClick(c.location, size), c.position)
            << c.location.x << ", " << c.location.y;
}

TEST_F(WatermarkPane, OutlineItemsMapToOptionsWithTheirCheckMark)
{
    struct Outline {
        const char* title;
        long tag;
        int option;
    };
    // The option equals -tag - 1, so -3 gives 2 and -1 gives 0. "No Outline" comes last on purpose
    // for the check at the end, which expects its mark to survive the choice of a face.
    const Outline outlines[] = { { "Black Outline", -3, 2 }, { "Automatic Outline", -2, 1 }, { "No Outline", -1, 0 } };
    for (const Outline& outline : outlines) {
        SCOPED_TRACE(outline.title);
        ASSERT_TRUE(chooseFromPopup(pane->stylePopup, outline.title));
        EXPECT_EQ(model().outlineTextOption(), outline.option);
        // Checks the unchosen items too, as the mark must move and not add up.
        for (const Outline& other : outlines) {
            NSMenuItem* item = pane->stylePopup->itemAtIndex(pane->stylePopup->indexOfItemWithTag(other.tag));
            EXPECT_EQ(item->state() == NSControlStateValueOn, other.tag == outline.tag) << other.title;
        }
    }
    // A face keeps the outline's mark and stores its font name.
    NSMenuItem* face = pane->stylePopup->itemAtIndex(pane->stylePopup->numberOfItems() > 5 ? 1 : 0);
    // Outline items have negative tags, so a tag of 0 or more confirms that the item picked is a
    // face.
    ASSERT_GE(face->tag(), 0);
    ASSERT_TRUE(chooseFromPopup(pane->stylePopup, face->title()));
    EXPECT_EQ(model().watermarkTextFontName(), face->representedObject().toString());
    EXPECT_EQ(pane->stylePopup->itemAtIndex(pane->stylePopup->indexOfItemWithTag(-1))->state(), NSControlStateValueOn);
}

TEST_F(WatermarkPane, EditsChangeTheModelAndFieldsAndReachTheFileOnlyWhenTheWindowDeactivates)
{
    typeText("Lumora");
    EXPECT_EQ(model().watermarkText(), "Lumora");
    NSSlider* opacity = pane->opacitySlider;
    QWindow* handle = prefs()->windowHandle();
    // Starts near the right end, where the knob stands at the default opacity of 1.0, and drags to
    // a third of the width.
    const QPoint from = opacity->mapTo(prefs(), QPoint(opacity->width() - 4, opacity->height() / 2));
    const QPoint to = opacity->mapTo(prefs(), QPoint(opacity->width() / 3, opacity->height() / 2));
    // The move and the release are queued before the press because the press is expected to track
    // the mouse until the button comes up. If it returned at once, the 20 ms wait after it would
    // end before either timer fired.
    QTimer::singleShot(30, [&] { QTest::mouseMove(handle, (from + to) / 2); });
    QTimer::singleShot(60, [&] { QTest::mouseRelease(handle, Qt::LeftButton, {}, to); });
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::qWait(20);
    EXPECT_LT(model().opacity(), 0.6);
    EXPECT_DOUBLE_EQ(model().opacity(), opacity->doubleValue());
    EXPECT_EQ(pane->opacityTextField->stringValue(), QString::number(opacity->doubleValue(), 'f', 2));
    // The model has already changed, so this separates editing from saving.
    EXPECT_FALSE(QFileInfo::exists(WatermarkModel::fullPath()));

    host->makeKeyAndOrderFront(nullptr); // the Preferences window stops being key and main
    QTest::qWait(20);
    ASSERT_TRUE(QFileInfo::exists(WatermarkModel::fullPath()));
    const WatermarkModelPtr saved = WatermarkModel::watermarkModelFromData();
    EXPECT_EQ(saved->watermarkText(), "Lumora");
    // The file keeps single precision, which is off by at most about 3e-8 for values below 1, well
    // inside this tolerance.
    EXPECT_NEAR(saved->opacity(), model().opacity(), 1e-6);
    EXPECT_EQ(saved->watermarkTextFamilyName(), model().watermarkTextFamilyName());
}

TEST_F(WatermarkPane, ThePictureIsCopiedBeforeTheOldCopyGoesAndTheTextTabKeepsIt)
{
    const QString fixtures = qEnvironmentVariable("LUMORA_FIXTURES");
    const QString photo = QDir(fixtures).filePath("jpeg/sony-a6000.jpg");
    // Needs a real photo from the folder named by LUMORA_FIXTURES; without it the test is skipped,
    // not failed.
    if (fixtures.isEmpty() || !QFileInfo::exists(photo))
        GTEST_SKIP() << "no fixtures";
    ASSERT_TRUE(pane->useChosenImage(QUrl::fromLocalFile(photo)));
    EXPECT_EQ(model().imageLeafFileName(), "sony-a6000.jpg");
    const QString firstCopy = model().watermarkImageURL().toLocalFile();
    EXPECT_TRUE(QFileInfo::exists(firstCopy));
    ASSERT_TRUE(pane->watermarkImageView->image());
    EXPECT_GT(pane->watermarkImageView->image()->size().width, 0);

    // A file no decoder reads is refused and changes nothing.
    QTemporaryDir scratch;
    const QString broken = scratch.filePath("broken.jpg");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Begins like a JPEG and has a matching extension, so only an attempt to decode it can tell
    // that it is no picture.
    file.write("\xff\xd8\xff\xe0 not really a picture");
    // Closed explicitly so that the bytes are on disk before the pane reads the file.
    file.close();
    QStringList refusals;
    // Collects the messages so that the test can require exactly one for the refused file.
    pane->setRefusalHandler([&](const QString& message) { refusals << message; });
    EXPECT_FALSE(pane->useChosenImage(QUrl::fromLocalFile(broken)));
    EXPECT_EQ(refusals.size(), 1);
    EXPECT_EQ(model().imageLeafFileName(), "sony-a6000.jpg");
    EXPECT_TRUE(QFileInfo::exists(firstCopy));

    // A second picture: its copy comes, then the first copy goes.
    QImage small(40, 20, QImage::Format_RGB32);
    small.fill(Qt::green);
    const QString second = scratch.filePath("badge.png");
    ASSERT_TRUE(small.save(second));
    ASSERT_TRUE(pane->useChosenImage(QUrl::fromLocalFile(second)));
    EXPECT_EQ(model().imageLeafFileName(), "badge.png");
    EXPECT_TRUE(QFileInfo::exists(model().watermarkImageURL().toLocalFile()));
    // The second picture has another name, so its copy did not overwrite the first; the old file
    // had to be removed separately.
    EXPECT_FALSE(QFileInfo::exists(firstCopy));

    clickTab("Picture");
    EXPECT_TRUE(model().useImage());
    clickTab("Text");
    // Switching tabs changes only the mode: the picture's name and copy stay, so going back to the
    // picture needs no new choice.
    EXPECT_FALSE(model().useImage());
    EXPECT_EQ(model().imageLeafFileName(), "badge.png");
    EXPECT_TRUE(QFileInfo::exists(model().watermarkImageURL().toLocalFile()));
}

TEST_F(WatermarkPane, AFamilyNoLongerInstalledFallsBackToWhatHelveticaResolvesTo)
{
    auto saved = std::make_shared<WatermarkModel>();
    saved->setWatermarkText("Kept");
    saved->setWatermarkTextFamilyName("No Such Family 7319");
    saved->setWatermarkTextFontName("NoSuchFamily-Bold");
    saved->saveChanges();
    load();
    // Asks the same resolver for the expected family, since what Helvetica maps to depends on the
    // fonts installed.
    const QString fallback = CGTextResolveFontFamily("Helvetica", "Helvetica");
    ASSERT_FALSE(fallback.isEmpty());
    EXPECT_EQ(model().watermarkTextFamilyName(), fallback);
    const QList<NSFontMember> members = NSFontManager::sharedFontManager().availableMembersOfFontFamily(fallback);
    ASSERT_FALSE(members.isEmpty());
    // The saved face belonged to the missing family, so the first face of the fallback takes its
    // place, and the model is valid again without any user action.
    EXPECT_EQ(model().watermarkTextFontName(), members.first().fontName);
    EXPECT_EQ(pane->fontPopup->titleOfSelectedItem(), fallback);
    EXPECT_TRUE(model().watermarkIsValid());
    // An installed family keeps its saved face.
    NSMenuItem* face = pane->stylePopup->itemAtIndex(members.size() > 1 ? 1 : 0);
    // Takes the second face where there is one, so that keeping the saved face can be told from
    // falling back to the first.
    const QString faceName = face->representedObject().toString();
    ASSERT_TRUE(chooseFromPopup(pane->stylePopup, face->title()));
    model().saveChanges();
    load();
    EXPECT_EQ(model().watermarkTextFontName(), faceName);
}

TEST_F(WatermarkPane, ADamagedSettingsFileIsSetAsideAndThePaneShowsDefaults)
{
    // Ends the pane opened by SetUp before its file is replaced. pane points at nothing usable
    // until load() sets it again.
    controller.reset();
    QFile file(WatermarkModel::fullPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("bplist00 damaged beyond reading");
    file.close();
    load();
    // The fields show two decimals, so the defaults 1.0 and 0.75 read "1.00" and "0.75".
    EXPECT_EQ(pane->opacityTextField->stringValue(), "1.00");
    EXPECT_EQ(pane->sizeTextField->stringValue(), "0.75");
    EXPECT_EQ(pane->watermarkTextField->stringValue(), "");
    EXPECT_EQ(pane->textImageTabView->selectedTabViewItem()->identifier().toString(), "text");
    const QStringList aside = QFileInfo(WatermarkModel::fullPath()).dir().entryList({ "watermarkData.dat.corrupt-*" });
    EXPECT_EQ(aside.size(), 1);
}

TEST_F(WatermarkPane, TheColourPanelColoursTheWatermarkAndBothPanelsHideWhenPreferencesDeactivates)
{
    typeText("WM");
    model().setSize(0.6);
    // Found by its title among the window's widgets. The visibility test keeps a button of the
    // same title on a hidden pane from being taken.
    NSButton* colours = nullptr;
    for (QWidget* widget : prefs()->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<NSButton*>(widget); button && button->title() == "Colours…" && button->isVisible())
            colours = button;
    ASSERT_TRUE(colours);
    pressAndRelease(*prefs(), colours);
    // The panel is one shared object for the whole process, so the check of its target shows that
    // this pane has claimed it.
    NSColorPanel* panel = NSColorPanel::sharedColorPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->target(), pane);
    const NSSize size = pane->previewView->bounds().size;
    // The default colour is white, so no red may show yet; this gives the later count its meaning.
    EXPECT_EQ(grabPreview(pane->previewView).redIn(0, 0, size.width, size.height), 0);

    appkit_test::typeColour(panel, "#ff0000");
    ASSERT_TRUE(model().watermarkTextColor());
    EXPECT_EQ(model().watermarkTextColor()->qtColor(), QColor(255, 0, 0));
    EXPECT_EQ(pane->colorWell->color()->qtColor(), QColor(255, 0, 0));
    EXPECT_GT(grabPreview(pane->previewView).redIn(0, 0, size.width, size.height), 20);
    // Working the panel leaves Preferences key, so the panel does not hide itself.
    EXPECT_TRUE(prefs()->isKeyWindow());
    EXPECT_TRUE(panel->isVisible());
    saveScreenshot(panel, "colour-panel.png");
    saveScreenshot(prefs(), "watermark-pane-red.png");

    // Nothing in this test has opened the font panel, so it is brought up here to show that
    // deactivating Preferences hides it as well.
    NSFontPanel::sharedFontPanel()->orderFront(nullptr);
    host->makeKeyAndOrderFront(nullptr);
    QTest::qWait(20);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(NSFontPanel::sharedFontPanel()->isVisible());
    // The same deactivation that hides the panels also writes the file, so the colour can be read
    // back without an explicit save.
    const WatermarkModelPtr saved = WatermarkModel::watermarkModelFromData();
    ASSERT_TRUE(saved->watermarkTextColor());
    EXPECT_EQ(saved->watermarkTextColor()->qtColor(), QColor(255, 0, 0));
}
