#include "app/raw/SupportedCamerasController.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSPanel.h"
#include "platform/coreimage/CIRAWFilter.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

TEST(SupportedCameras, FirstEmptyEntryDroppedOthersKept)
{
    EXPECT_EQ(SupportedCamerasController::textForModels({ "", "Canon EOS R5", "Sony A7" }), "Canon EOS R5\nSony A7");
    EXPECT_EQ(SupportedCamerasController::textForModels({ "Canon EOS R5", "", "Sony A7" }), "Canon EOS R5\n\nSony A7");
    EXPECT_EQ(SupportedCamerasController::textForModels({}), "");
}

TEST(SupportedCameras, ListsTheDecodersCamerasAndFiltersAsTheUserTypes)
{
    NSApplication::sharedApplication();
    SupportedCamerasController controller;
    ASSERT_TRUE(controller.loadInterface());
    ASSERT_TRUE(SupportedCamerasController::worksOnThisMachine());
    ASSERT_NE(controller.cameraWindow(), nullptr);
    ASSERT_NE(controller.textView(), nullptr);
    // The text view lives in the scroll view, its find bar's container.
    EXPECT_EQ(controller.textView()->superview(), controller.scrollView());
    ASSERT_NE(controller.textView()->finder(), nullptr);
    EXPECT_EQ(controller.textView()->finder()->findBarContainer(), controller.scrollView());
    EXPECT_TRUE(controller.textView()->usesFindBar());
    EXPECT_TRUE(controller.textView()->finder()->isIncrementalSearchingEnabled());

    const QStringList cameras = CIRAWFilter::supportedRawCameraModels();
    ASSERT_GT(cameras.size(), 100);
    const QString all = controller.textView()->string();
    EXPECT_EQ(all, SupportedCamerasController::textForModels(cameras));
    EXPECT_FALSE(controller.textView()->isEditable());

    controller.show(true);
    EXPECT_TRUE(controller.cameraWindow()->isVisible());
    EXPECT_TRUE(controller.cameraWindow()->isKeyWindow());
    EXPECT_EQ(controller.findField(), nullptr); // no find bar until asked for
    controller.textView()->find(nullptr);
    ASSERT_NE(controller.findField(), nullptr);
    EXPECT_TRUE(controller.textView()->finder()->isFindBarVisible());
    QTest::keyClicks(controller.findField(), "kodak");
    const QStringList shown = controller.textView()->string().split('\n');
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_LT(shown.size(), cameras.size());
    for (const QString& line : shown)
        EXPECT_TRUE(line.contains("kodak", Qt::CaseInsensitive)) << line.toStdString();
    EXPECT_EQ(shown, cameras.filter("kodak", Qt::CaseInsensitive));
    // Incremental searching selected the first match.
    EXPECT_EQ(controller.textView()->textEdit()->textCursor().selectedText().toLower(), "kodak");

    controller.findField()->clear();
    EXPECT_EQ(controller.textView()->string(), all);
    controller.show(false);
    EXPECT_FALSE(controller.cameraWindow()->isVisible());
}
