#include "app/shell/ProgressSheet.h"

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(ProgressSheet, CancelMarksTheSheetWithoutClosingItAndResetClearsEverything)
{
    NSWindow parent(NSMakeRect(200, 200, 600, 400));
    parent.show();
    ProgressSheet sheet;
    parent.beginSheet(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    sheet.setProgressPercentage(40);
    sheet.setLocalizedProgressString(QStringLiteral("Restoring edits"));
    EXPECT_EQ(sheet.progressIndicator()->doubleValue(), 40);

    // The button tracks the press until the release arrives, as a person's click does.
    NSButton* cancel = sheet.cancelButton();
    QTimer::singleShot(0, [cancel] { QTest::mouseRelease(cancel, Qt::LeftButton, {}, cancel->rect().center()); });
    QTest::mousePress(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_TRUE(sheet.cancelled());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(parent.attachedSheet(), &sheet);

    sheet.reset();
    EXPECT_FALSE(sheet.cancelled());
    EXPECT_EQ(sheet.progressIndicator()->doubleValue(), 0);
    EXPECT_TRUE(sheet.progressTextField()->stringValue().isEmpty());
    sheet.setIndeterminate(true);
    EXPECT_TRUE(sheet.progressIndicator()->isIndeterminate());
    parent.endSheet(&sheet);
}

} // namespace
