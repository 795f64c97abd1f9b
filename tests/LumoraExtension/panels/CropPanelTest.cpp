// The crop panel in the editor: set-up from the photo, typed values, aspect ratios, the
// straighten angle, undo per gesture, bad stored edits and the notifications.
#include "CropPanelTestSupport.h"

#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/graphics/NSColor.h"
#include "platform/foundation/NSKeyedArchiver.h"

#include <limits>

using namespace crop_test;

namespace {

CGRect photoExtent() { return CGRectMake(0, 0, 6000, 4000); }

} // namespace

TEST(CropPanelGeometry, NearestStandardRatio)
{
    struct Case {
        CGSize size;
        CGSize ratio;
    };
    const Case cases[] = {{{6000, 4000}, {3, 2}}, {{3008, 2000}, {3, 2}},  {{1511, 1000}, {0, 0}},
                          {{4000, 6000}, {2, 3}}, {{4000, 3000}, {4, 3}},  {{1920, 1080}, {16, 9}},
                          {{1000, 1000}, {0, 0}}, {{7000, 5000}, {0, 0}},  {{0, 0}, {0, 0}}};
    for (const Case& c : cases)
        EXPECT_EQ(CropUIController_Mac::_nearestAspectRatio(c.size), c.ratio) << c.size.width << "x" << c.size.height;
}

TEST_F(CropEditor, SetUpShowsTheWholePhotoAndTheRatioEntries)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    EXPECT_EQ(fields(), (QStringList{"0", "0", "6000", "4000"}));
    EXPECT_EQ(p->_rotateImageExtent(), photoExtent());
    NSPopUpButton* popup = p->aspectRatioNSPopup();
    EXPECT_EQ(popup->itemAtIndex(0)->title(), QStringLiteral("Original (3 x 2)"));
    EXPECT_EQ(popup->indexOfItemWithTitle(QStringLiteral("3 x 2")), -1);
    EXPECT_EQ(p->removedAspectRatioTag(), 1);
    EXPECT_EQ(popup->numberOfItems(), 8);
    save(QStringLiteral("crop-panel.png"));
}

TEST_F(CropEditor, AspectRatioChoices)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    const auto c = crop();
    NSPopUpButton* popup = p->aspectRatioNSPopup();

    choose(4); // "16 x 9"
    EXPECT_EQ(c->aspectRatio(), (CGSize{16, 9}));
    EXPECT_EQ(popup->selectedTag(), 4);
    EXPECT_NEAR(c->cropRect().size.width / c->cropRect().size.height, 16.0 / 9, 0.01);
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Crop Aspect Ratio"));

    choose(5); // "Square"
    EXPECT_EQ(popup->selectedTag(), 5);
    EXPECT_EQ(c->cropRect().size.width, c->cropRect().size.height);

    choose(6); // "Don't Constrain"
    EXPECT_FALSE(c->constrainCrop());
    EXPECT_EQ(p->_tagForAspectRatio({16, 9}), 6);

    choose(0); // the photo's own ratio shows as the first entry
    EXPECT_EQ(c->aspectRatio(), (CGSize{3, 2}));
    EXPECT_EQ(popup->selectedTag(), 0);

    const CGRect before = c->cropRect();
    choose(7); // "Custom": the photo's ratio in lowest terms, the crop unchanged
    EXPECT_EQ(p->aspectRatioWidth()->stringValue(), QStringLiteral("3"));
    EXPECT_EQ(p->aspectRatioHeight()->stringValue(), QStringLiteral("2"));
    EXPECT_TRUE(p->aspectRatioWidth()->isEnabled());
    EXPECT_EQ(c->cropRect(), before);

    effects_test::typeIntoField(p->aspectRatioWidth(), QStringLiteral("7"));
    effects_test::typeIntoField(p->aspectRatioHeight(), QStringLiteral("3"));
    EXPECT_EQ(c->aspectRatio(), (CGSize{7, 3}));
    EXPECT_NEAR(c->cropRect().size.width / c->cropRect().size.height, 7.0 / 3, 0.01);

    // A zero term: the photo's own ratio.
    effects_test::typeIntoField(p->aspectRatioWidth(), QStringLiteral("0"));
    EXPECT_EQ(c->aspectRatio(), (CGSize{3, 2}));
}

TEST_F(CropEditor, SwapTurnsTheCropAboutItsCentre)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    choose(0);
    p->_changeCropRect(CGRectMake(1250, 1000, 1500, 1000), {3, 2}, true, true, QStringLiteral("Change Crop Rect"), 0,
                       true);
    p->cropAspectDirectionChanged();
    EXPECT_EQ(crop()->cropRect(), CGRectMake(1500, 750, 1000, 1500));
    EXPECT_EQ(crop()->aspectRatio(), (CGSize{2, 3}));
    EXPECT_TRUE(p->swapAspectRatioDirection());
    EXPECT_GE(p->aspectRatioNSPopup()->indexOfItemWithTitle(QStringLiteral("3 x 4")), 0) << "portrait titles";
}

TEST_F(CropEditor, TypedRectanglesStayInsideThePhoto)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    choose(6);
    effects_test::typeIntoField(p->cropWidth(), QStringLiteral("50"));
    EXPECT_EQ(p->cropWidth()->stringValue(), QStringLiteral("100"));
    EXPECT_EQ(crop()->cropRect().size.width, 100);
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Crop Rect"));

    // The 100-pixel floor is applied inside the photo, never past its edge.
    effects_test::typeIntoField(p->cropOriginX(), QStringLiteral("5950"));
    EXPECT_EQ(crop()->cropRect().origin.x + crop()->cropRect().size.width, 6000);
    p->_changeCropRect(CGRectMake(5950, 10, 20, 20), {0, 0}, false, true, QStringLiteral("Change Crop Rect"), 0, true);
    EXPECT_EQ(crop()->cropRect(), CGRectMake(5900, 10, 100, 100));
    EXPECT_EQ(fields(), (QStringList{"5900", "3890", "100", "100"})) << "Y from the top edge";
    // Y 0 puts the crop against the photo's top, as a person counts.
    effects_test::typeIntoField(p->cropOriginY(), QStringLiteral("0"));
    EXPECT_EQ(crop()->cropRect().origin.y + crop()->cropRect().size.height, 4000);
    EXPECT_EQ(p->cropOriginY()->stringValue(), QStringLiteral("0"));

    // 0 asks for the default frame: 90 % of the photo, centred.
    effects_test::typeIntoField(p->cropWidth(), QStringLiteral("0"));
    EXPECT_EQ(crop()->cropRect(), CGRectMake(300, 200, 5400, 3600));
}

TEST_F(CropEditor, MegapixelReadoutWarnsBelowTwoPointOhFive)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    choose(6);
    p->cropToolClicked(1);
    const NSColorPtr low = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Crop Low Megapixels Text Color Color"));
    const NSColorPtr normal = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Crop Megapixels Text Color Color"));
    p->_updateMegapixels(CGRectMake(0, 0, 1400, 1460));
    EXPECT_EQ(p->cropToolMegapixels()->textColor(), low);
    EXPECT_TRUE(p->cropToolMegapixels()->stringValue().startsWith(QStringLiteral("2.04")));
    p->_updateMegapixels(CGRectMake(0, 0, 1025, 2000));
    EXPECT_EQ(p->cropToolMegapixels()->textColor(), normal);
    p->_updateMegapixels(CGRectZero);
    EXPECT_TRUE(p->cropToolMegapixels()->stringValue().isEmpty());
    p->cropCancelPressed();
}

TEST_F(CropEditor, StraightenSetUpAndQuarterTurn)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    crop()->setStraightenAngle(2.5);
    p->setupControls(nullptr);
    EXPECT_EQ(p->straightenAngle()->doubleValue(), 2);
    EXPECT_EQ(p->straightenAngleTextField()->doubleValue(), 2.5);
    EXPECT_TRUE(insideTurnedImage(crop()->cropRect(), photoExtent(), 2.5));

    // A quarter turn exchanges the extent: the crop is refitted and the titles turn portrait.
    crop()->setStraightenAngle(0);
    choose(0);
    column().rotateLeft();
    settle();
    turnMainQueue();
    EXPECT_EQ(p->_rotateImageExtent().size, (CGSize{4000, 6000}));
    EXPECT_TRUE(insideExtent(crop()->cropRect(), CGRectMake(0, 0, 4000, 6000)));
    NSPopUpButton* popup = p->aspectRatioNSPopup();
    EXPECT_EQ(popup->itemAtIndex(0)->title(), QStringLiteral("Original (2 x 3)"));
    EXPECT_GE(popup->indexOfItemWithTitle(QStringLiteral("3 x 4")), 0);
    EXPECT_EQ(popup->indexOfItemWithTitle(QStringLiteral("2 x 3")), -1);
    EXPECT_EQ(fieldsOf(crop()->cropRect()), fields());
}

TEST_F(CropEditor, UndoOneStepPerGesture)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    const auto c = crop();

    // A straighten drag on the slider: one step when it ends.
    effects_test::dragSlider(p->straightenAngle(), 5);
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Straighten"));
    EXPECT_NEAR(c->straightenAngle(), 5, 0.5);
    EXPECT_TRUE(insideTurnedImage(c->cropRect(), photoExtent(), c->straightenAngle()));
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(c->straightenAngle(), 0);

    // Reset, then undo: everything back, the swap flag included.
    choose(0);
    p->cropAspectDirectionChanged();
    ASSERT_TRUE(p->swapAspectRatioDirection());
    const CGRect rect = c->cropRect();
    const CGSize ratio = c->aspectRatio();
    p->reset();
    QTest::qWait(150);
    turnMainQueue();
    EXPECT_FALSE(c->applied());
    EXPECT_FALSE(p->swapAspectRatioDirection());
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Reset Crop"));
    undo()->undo();
    turnMainQueue();
    EXPECT_EQ(c->cropRect(), rect);
    EXPECT_EQ(c->aspectRatio(), ratio);
    EXPECT_TRUE(c->applied());
    EXPECT_TRUE(p->swapAspectRatioDirection());
}

// Straightening and going back to 0 degrees gives back the crop as it was: each angle refits
// the crop the person set, never the rectangle the last angle shrank and moved it to. Back
// in one drag or in a second gesture, and by undo; a crop changed at an angle is the one
// kept from then on.
TEST_F(CropEditor, StraighteningBackToZeroGivesTheCropBack)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    const auto c = crop();
    struct Case {
        const char* name;
        CGRect start; // empty: the photo uncropped
        bool oneDrag;
    };
    // Crops against the photo's edges, which every angle moves and shrinks.
    const Case cases[] = {{"uncropped", CGRectZero, false},
                          {"crop in the bottom right corner", CGRectMake(3600, 0, 2400, 1600), false},
                          {"crop in the top left corner, one drag out and part way back",
                           CGRectMake(0, 2400, 1800, 1600), true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        p->_resetCrop(CGRectZero, {0, 0}, 0, true, false, false);
        if (!CGRectIsEmpty(k.start))
            p->_changeCropRect(k.start, {0, 0}, false, true, QStringLiteral("Change Crop Rect"), 0, true);
        undo()->removeAllActions();
        const CGRect before = c->cropRect();
        const QStringList shownBefore = fields();
        InteractiveSlider* slider = p->straightenAngle();
        if (k.oneDrag) {
            QWindow* handle = slider->window()->windowHandle();
            QTest::mousePress(handle, Qt::LeftButton, {}, effects_test::sliderPoint(slider, 0));
            QTest::mouseMove(handle, effects_test::sliderPoint(slider, 6), 10);
            QTest::mouseMove(handle, effects_test::sliderPoint(slider, 12), 10);
            turnMainQueue();
            EXPECT_NE(c->cropRect(), before) << "12 degrees shrinks the crop";
            QTest::mouseMove(handle, effects_test::sliderPoint(slider, 5), 10);
            QTest::mouseRelease(handle, Qt::LeftButton, {}, effects_test::sliderPoint(slider, 5), 10);
            turnMainQueue();
        } else {
            effects_test::dragSlider(slider, 12);
            EXPECT_NE(c->cropRect(), before) << "12 degrees shrinks the crop";
        }
        const CGRect turned = c->cropRect();
        const double angle = c->straightenAngle();
        EXPECT_TRUE(insideTurnedImage(turned, photoExtent(), angle));
        effects_test::typeIntoField(p->straightenAngleTextField(), QStringLiteral("0"));
        turnMainQueue();
        EXPECT_EQ(c->straightenAngle(), 0);
        EXPECT_EQ(c->cropRect(), before);
        EXPECT_EQ(fields(), shownBefore);

        // Undone step by step: the turned crop, then the first one again.
        undo()->undo();
        turnMainQueue();
        EXPECT_EQ(c->straightenAngle(), angle);
        EXPECT_EQ(c->cropRect(), turned);
        while (undo()->canUndo())
            undo()->undo();
        turnMainQueue();
        EXPECT_EQ(c->straightenAngle(), 0);
        EXPECT_EQ(c->cropRect(), before);
    }

    // A crop typed at an angle is the person's crop from then on.
    p->_resetCrop(CGRectZero, {0, 0}, 0, true, false, false);
    effects_test::dragSlider(p->straightenAngle(), 8);
    effects_test::typeIntoField(p->cropWidth(), QStringLiteral("2000"));
    const CGRect typed = c->cropRect();
    ASSERT_LT(typed.size.width, 2100) << "the typed width, kept to the photo's ratio";
    effects_test::typeIntoField(p->straightenAngleTextField(), QStringLiteral("0"));
    turnMainQueue();
    EXPECT_EQ(c->cropRect(), typed);
}

// Each ratio action outside the tool is one step; its undo brings back the crop with the
// popup's choice and titles, the ratio fields and the swap, and redo repeats it.
TEST_F(CropEditor, EachRatioActionIsOneStepThatUndoesEverything)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    const struct {
        const char* label;
        std::function<void()> prepare, gesture;
    } cases[] = {
        {"Square", [] {}, [&] { choose(5); }},
        {"16 x 9", [] {}, [&] { choose(4); }},
        {"Don't Constrain", [] {}, [&] { choose(6); }},
        {"typed width", [&] { choose(7); },
         [&] { effects_test::typeIntoField(p->aspectRatioWidth(), QStringLiteral("7")); }},
        {"swap", [] {}, [&] { p->cropAspectDirectionChanged(); turnMainQueue(); }},
        {"swap of a swap", [&] { p->cropAspectDirectionChanged(); turnMainQueue(); },
         [&] { p->cropAspectDirectionChanged(); turnMainQueue(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        startFrom(CGRectMake(1500, 1000, 3000, 2000));
        c.prepare();
        turnMainQueue();
        undo()->removeAllActions();
        const std::string before = aspectState(*p);
        c.gesture();
        const std::string after = aspectState(*p);
        ASSERT_NE(after, before);
        EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Change Crop Aspect Ratio"));
        undo()->undo();
        turnMainQueue();
        EXPECT_EQ(aspectState(*p), before) << "undo";
        EXPECT_FALSE(undo()->canUndo()) << "more than one step";
        undo()->redo();
        turnMainQueue();
        EXPECT_EQ(aspectState(*p), after) << "redo";
    }
}

TEST_F(CropEditor, BadStoredEditsAreRefittedAtSetUp)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        CGRect rect;
        CGSize ratio;
        double angle;
        double shownAngle; // the angle the panel reads it as
    };
    const Case cases[] = {{"outside", CGRectMake(7000, 5000, 800, 600), {0, 0}, 0, 0},
                          {"negative", CGRectMake(-500, -300, 2000, 1000), {0, 0}, 0, 0},
                          {"larger", CGRectMake(0, 0, 9000, 9000), {3, 2}, 0, 0},
                          {"zeroTerm", CGRectMake(100, 100, 2000, 1000), {0, 5}, 0, 0},
                          {"negativeTerm", CGRectMake(100, 100, 2000, 1000), {-3, 2}, 0, 0},
                          {"400 degrees", CGRectMake(0, 0, 6000, 4000), {3, 2}, 400, 20},
                          {"not finite", CGRectMake(100, 100, 3000, 2000), {3, 2}, nan, 0},
                          {"infinite", CGRectMake(100, 100, 3000, 2000), {3, 2}, -infinity, 0},
                          {"not a rect", CGRectMake(nan, 0, 100, 100), {0, 0}, 0, 0}};
    const auto check = [this](const Case& k) {
        const auto c = crop();
        EXPECT_EQ(c->straightenAngle(), k.shownAngle);
        EXPECT_TRUE(insideExtent(c->cropRect(), photoExtent()));
        EXPECT_TRUE(insideTurnedImage(c->cropRect(), photoExtent(), c->straightenAngle()));
        EXPECT_GT(c->cropRect().size.width, 0);
        EXPECT_GE(c->aspectRatio().width, 0);
        EXPECT_GE(c->aspectRatio().height, 0);
        EXPECT_EQ(fieldsOf(c->cropRect()), fields());
        EXPECT_NEAR(panel()->straightenAngleTextField()->doubleValue(), k.shownAngle, 1e-6);
        // The rest of a crop with a bad angle stays: the edit is read, not dropped.
        if (!std::isfinite(k.angle)) {
            EXPECT_EQ(c->cropRect(), k.rect);
        }
    };
    // In the live panel, and each kept as the photo's edit and reopened.
    QList<QByteArray> stored;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const auto c = crop();
        const auto bad = [&] {
            c->setCropRect(k.rect);
            c->setAspectRatio(k.ratio);
            c->setStraightenAngle(k.angle);
            c->setApplied(true);
        };
        bad();
        panel()->setupControls(nullptr);
        check(k);
        bad();
        stored << m_controller->editController()->currentAdjustmentData();
        ASSERT_FALSE(stored.last().isEmpty());
    }
    for (qsizetype i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(std::string("reopened, ") + cases[i].label);
        m_controller.reset();
        m_window.reset();
        ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000), QStringLiteral("photo.jpg"), stored[i]));
        check(cases[i]);
    }
}

TEST_F(CropEditor, TheSmallFixtureKeepsItsCropInside)
{
    if (lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f1-exif.jpg")).isEmpty())
        GTEST_SKIP() << "the orientation fixtures are not present";
    ASSERT_TRUE(openPhoto(lumora::test::fixturePath(QStringLiteral("jpeg/orientation/f1-exif.jpg")), QStringLiteral("f1.jpg")));
    const auto p = panel();
    const CGRect e = p->_rotateImageExtent();
    ASSERT_EQ(e.size, (CGSize{40, 80}));
    choose(6);
    for (const CGRect r : {CGRectMake(5, 5, 10, 10), CGRectMake(30, 70, 100, 100), CGRectMake(0, 0, 40, 80)}) {
        p->_changeCropRect(r, {0, 0}, false, true, QStringLiteral("Change Crop Rect"), 0, true);
        EXPECT_TRUE(insideExtent(crop()->cropRect(), e)) << r.origin.x;
        EXPECT_GT(crop()->cropRect().size.width, 0);
    }
    effects_test::typeIntoField(p->cropWidth(), QStringLiteral("50"));
    EXPECT_TRUE(insideExtent(crop()->cropRect(), e));
}

TEST_F(CropEditor, CustomRatioIsStoredWithTheEdit)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    choose(7);
    effects_test::typeIntoField(panel()->aspectRatioWidth(), QStringLiteral("7"));
    effects_test::typeIntoField(panel()->aspectRatioHeight(), QStringLiteral("3"));
    ASSERT_EQ(crop()->aspectRatio(), (CGSize{7, 3}));
    const QByteArray stored = m_controller->editController()->currentAdjustmentData();
    ASSERT_FALSE(stored.isEmpty());
    m_controller.reset();
    m_window.reset();

    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000), QStringLiteral("photo.jpg"), stored));
    const auto p = panel();
    EXPECT_EQ(crop()->aspectRatio(), (CGSize{7, 3}));
    EXPECT_FALSE(p->customCrop());
    EXPECT_EQ(p->aspectRatioNSPopup()->selectedItem(), nullptr) << "no entry stands for 7:3";
    EXPECT_EQ(p->aspectRatioWidth()->stringValue(), QStringLiteral("7"));
    EXPECT_EQ(p->aspectRatioHeight()->stringValue(), QStringLiteral("3"));

    // A drag of a corner still keeps 7:3.
    p->cropToolClicked(1);
    settle();
    redraw();
    const CGRect f = frameOnScreen();
    drag({f.origin.x + f.size.width, f.origin.y + f.size.height}, {f.origin.x + f.size.width - 40, f.origin.y + f.size.height - 30});
    EXPECT_NEAR(crop()->cropRect().size.width / crop()->cropRect().size.height, 7.0 / 3, 0.01);
    key(Qt::Key_Return);
}

TEST_F(CropEditor, Notifications)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    QList<NSNotification> seen;
    m_tokens << NSNotificationCenter::defaultCenter().addObserverForName(QString(), nullptr, nullptr,
                                                                         [&seen](const NSNotification& n) {
                                                                             if (n.name.contains(QStringLiteral("Crop")))
                                                                                 seen << n;
                                                                         });
    effects_test::clickControl(p->cropToolButton(), QPoint(10, 10));
    ASSERT_EQ(p->cropToolState(), 1);
    auto named = [&seen](const QString& name) {
        for (const NSNotification& n : seen)
            if (n.name == name)
                return n;
        return NSNotification{};
    };
    EXPECT_EQ(named(QStringLiteral("Starting Crop Notification")).userInfo.value(QStringLiteral("whichTool")).toUInt(), 1u);
    EXPECT_EQ(named(QStringLiteral("Starting Crop Notification")).object, static_cast<const void*>(m_window.get()));
    EXPECT_FALSE(named(QStringLiteral("In Crop Tool Started Notification")).name.isEmpty());
    EXPECT_FALSE(view().zoomToolsEnabled());
    EXPECT_FALSE(p->toolEnclosingView()->isHidden());
    save(QStringLiteral("crop-tool.png"));

    // A picker of this window ends the tool.
    NSNotificationCenter::defaultCenter().postNotificationName(kPickerToolStartedNotification,
                                                               static_cast<const void*>(p->cropWidth()));
    turnMainQueue();
    EXPECT_EQ(p->cropToolState(), 0);
    EXPECT_FALSE(named(QStringLiteral("In Crop Tool Ended Notification")).name.isEmpty());

    // The directive ends it keeping the drag, without a step.
    p->cropToolClicked(1);
    settle();
    redraw();
    const CGRect f = frameOnScreen();
    const CGRect before = crop()->cropRect();
    drag({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2},
         {f.origin.x + f.size.width / 2 - 30, f.origin.y + f.size.height / 2});
    const CGRect dragged = crop()->cropRect();
    EXPECT_NE(dragged, before);
    const bool couldUndo = undo()->canUndo();
    const QString lastName = undo()->undoActionName();
    NSNotificationCenter::defaultCenter().postNotificationName(kLeaveToolStateDirectiveNotification, m_window.get());
    turnMainQueue();
    EXPECT_EQ(p->cropToolState(), 0);
    EXPECT_EQ(crop()->cropRect(), dragged);
    EXPECT_EQ(undo()->canUndo(), couldUndo);
    EXPECT_EQ(undo()->undoActionName(), lastName);

    // The guides choice lives in the shared suite.
    p->cropToolClicked(1);
    const bool guides = p->showCropGuides();
    p->showCropGuidesButtonPressed();
    EXPECT_EQ(NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite).boolForKey(kShowCropGuidesDefaultsKey), !guides);
    p->showCropGuidesButtonPressed();
    key(Qt::Key_Escape);
}

TEST_F(CropEditor, AStraightenDragReadsOneHeldSourceAndTheImageAtRestItsOwnScale)
{
    ASSERT_TRUE(openPhoto(quadrantPhoto(6000, 4000)));
    const auto p = panel();
    const std::shared_ptr<Renderer> renderer = view().renderer();
    const double scale = view().lastRequestedRenderScale();
    ASSERT_GT(scale, 0);
    InteractiveSlider* slider = p->straightenAngle();
    p->interactiveSliderStarted();
    // Above the scale of the crop now, for the smaller crops of larger angles, but not past
    // the reduced decode the photo is shown from.
    const double held = renderer->heldSourceScale();
    EXPECT_GT(held, scale);
    EXPECT_LE(held, scale <= 0.25 ? 0.25 : scale <= 0.5 ? 0.5 : 1.0);
    slider->setSliderState(0);
    slider->invokeAction();
    for (const double angle : {4.0, 8.0}) {
        slider->setDoubleValue(angle);
        slider->setSliderState(1);
        slider->invokeAction();
        settle();
        EXPECT_EQ(renderer->heldSourceScale(), held);
        EXPECT_TRUE(insideTurnedImage(crop()->cropRect(), photoExtent(), angle));
    }
    const int requests = view().renderRequestCount();
    slider->setSliderState(2);
    slider->invokeAction();
    p->interactiveSliderEnded();
    settle();
    EXPECT_EQ(renderer->heldSourceScale(), 0);
    EXPECT_GT(view().renderRequestCount(), requests) << "the image at rest is still the one read from the held source";
    EXPECT_FALSE(view().renderInFlight());
}

// Pasting a crop in an editor that has no picture yet, as the windowless editor does for the
// photos a grid's Paste Adjustments goes through: the column stores the crop it was given, so
// the thumbnail, the viewer and the exports, which read the stored edit, crop as the editor
// does.
TEST(CropPanelPaste, APasteWithoutThePictureKeepsTheCrop)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "the panels need X11 (run under xvfb-run)";
    useFactoryList(cropOnlyInfo());
    {
        panels_test::Column c(cropOnlyInfo());
        for (const bool replace : {true, false}) {
            SCOPED_TRACE(replace ? "Paste Adjustments (Replace)" : "Paste Adjustments (Add)");
            auto pasted = std::make_shared<CropAdjustment>();
            pasted->setApplied(true);
            pasted->setAspectRatio({3, 2});
            pasted->setCropRect(replace ? CGRectMake(100, 50, 300, 200) : CGRectMake(40, 20, 150, 100));
            c.column->pasteAdjustments({pasted}, replace, false, QStringLiteral("Paste Adjustments"));
            turnMainQueue();
            const auto stored = std::dynamic_pointer_cast<CropAdjustment>(c.model->cropAdjustment());
            ASSERT_TRUE(stored);
            EXPECT_TRUE(stored->applied());
            EXPECT_TRUE(CGRectEqualToRect(stored->cropRect(), pasted->cropRect()))
                << stored->cropRect().origin.x << "," << stored->cropRect().origin.y << " "
                << stored->cropRect().size.width << "x" << stored->cropRect().size.height;
        }
    }
    restoreTestFactoryList();
}
