#include "app/raw/SupportedCamerasController.h"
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
    SupportedCamerasController controller;
    controller.awakeFromNib();
    ASSERT_TRUE(SupportedCamerasController::worksOnThisMachine());
    const QStringList cameras = CIRAWFilter::supportedRawCameraModels();
    ASSERT_GT(cameras.size(), 100);
    const QString all = controller.textView()->toPlainText();
    EXPECT_EQ(all, SupportedCamerasController::textForModels(cameras));
    EXPECT_TRUE(controller.textView()->isReadOnly());

    controller.show(true);
    EXPECT_TRUE(controller.cameraWindow()->isVisible());
    QTest::keyClicks(controller.findField(), "kodak");
    const QStringList shown = controller.textView()->toPlainText().split('\n');
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_LT(shown.size(), cameras.size());
    for (const QString& line : shown)
        EXPECT_TRUE(line.contains("kodak", Qt::CaseInsensitive)) << line.toStdString();
    EXPECT_EQ(shown, cameras.filter("kodak", Qt::CaseInsensitive));

    controller.findField()->clear();
    EXPECT_EQ(controller.textView()->toPlainText(), all);
    controller.show(false);
    EXPECT_FALSE(controller.cameraWindow()->isVisible());
}
