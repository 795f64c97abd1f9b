#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSPanel.h"

#include "ControlClicks.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

std::unique_ptr<NSAlert> threeButtonAlert()
{
    auto alert = std::make_unique<NSAlert>();
    alert->setMessageText(QStringLiteral("Reconnect the originals?"));
    alert->setInformativeText(QStringLiteral("Choose whether the files were moved or copied."));
    alert->addButtonWithTitle(QStringLiteral("Move"));
    alert->addButtonWithTitle(QStringLiteral("Copy"));
    alert->addButtonWithTitle(QStringLiteral("Cancel"));
    return alert;
}

} // namespace

TEST(NSAlert, ReturnEscapeAndAClickAnswerByTheOrderButtonsWereAdded)
{
    NSApplication::sharedApplication();
    const struct {
        const char* gesture;
        NSModalResponse expected;
    } cases[] = {{"Return", NSAlertFirstButtonReturn}, {"Escape", NSAlertThirdButtonReturn},
                 {"click second", NSAlertSecondButtonReturn}, {"click third", NSAlertThirdButtonReturn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gesture);
        auto alert = threeButtonAlert();
        const QString gesture = QString::fromLatin1(c.gesture);
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(alert->window()->isVisible());
            if (gesture == "Return")
                QTest::keyClick(alert->window(), Qt::Key_Return);
            else if (gesture == "Escape")
                QTest::keyClick(alert->window(), Qt::Key_Escape);
            else
                clickWidget(alert->buttons().at(gesture.endsWith("second") ? 1 : 2));
        });
        EXPECT_EQ(alert->runModal(), c.expected);
        EXPECT_FALSE(alert->window()->isVisible());
    }
}

TEST(NSAlert, ButtonsLaidOutRightToLeftWithTheFirstAsDefault)
{
    auto alert = threeButtonAlert();
    alert->setShowsSuppressionButton(true);
    alert->layout();
    const QList<NSButton*> buttons = alert->buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_GT(buttons[0]->frame().origin.x, buttons[1]->frame().origin.x);
    EXPECT_GT(buttons[1]->frame().origin.x, buttons[2]->frame().origin.x);
    EXPECT_EQ(buttons[0]->keyEquivalent(), "\r");
    EXPECT_EQ(buttons[2]->keyEquivalent(), QString(QChar(0x1b)));
    for (NSButton* button : buttons)
        EXPECT_EQ(alert->responseForButton(button), NSAlertFirstButtonReturn + buttons.indexOf(button));
    // The suppression box sits above the buttons and below the texts.
    NSButton* box = alert->suppressionButton();
    EXPECT_FALSE(box->isHidden());
    EXPECT_GT(box->frame().origin.y, buttons[0]->frame().origin.y + buttons[0]->frame().size.height);
    EXPECT_EQ(box->state(), NSControlStateValueOff);
    box->performClick(nullptr);
    EXPECT_EQ(box->state(), NSControlStateValueOn);
}

TEST(NSAlert, AsASheetTheParentIgnoresClicksUntilAButtonAnswers)
{
    NSApplication::sharedApplication();
    NSWindow parent(NSMakeRect(100, 100, 500, 360));
    parent.makeKeyAndOrderFront(nullptr);
    auto alert = threeButtonAlert();
    QList<NSModalResponse> answers;
    alert->beginSheetModalForWindow(&parent, [&](NSModalResponse response) { answers << response; });
    ASSERT_TRUE(alert->window()->isVisible());
    EXPECT_EQ(parent.attachedSheet(), alert->window());
    // Centred under the parent's top edge.
    const NSRect sheet = alert->window()->frame();
    const NSRect frame = parent.frame();
    EXPECT_NEAR(sheet.origin.x + sheet.size.width / 2, frame.origin.x + frame.size.width / 2, 1.5);
    clickWidget(alert->buttons().at(1));
    EXPECT_EQ(answers, QList<NSModalResponse>({NSAlertSecondButtonReturn}));
    EXPECT_EQ(parent.attachedSheet(), nullptr);
}

TEST(NSAlert, ErrorAlertShowsTheDescriptionAndOneButton)
{
    const NSError error(NSCocoaErrorDomain, 4,
                        {{NSLocalizedDescriptionKey, QStringLiteral("The file could not be found.")},
                         {NSLocalizedFailureReasonErrorKey, QStringLiteral("It was moved.")}});
    auto alert = NSAlert::alertWithError(error);
    EXPECT_EQ(alert->messageText(), "The file could not be found.");
    EXPECT_EQ(alert->informativeText(), "It was moved.");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->title(), "OK");
}

TEST(NSAlert, DestroyedWhileItsSheetIsUpReleasesTheParent)
{
    NSApplication::sharedApplication();
    NSWindow parent(NSMakeRect(100, 100, 500, 360));
    parent.makeKeyAndOrderFront(nullptr);
    QList<NSModalResponse> answers;
    {
        auto alert = threeButtonAlert();
        alert->beginSheetModalForWindow(&parent, [&](NSModalResponse response) { answers << response; });
        ASSERT_NE(parent.attachedSheet(), nullptr);
    }
    EXPECT_EQ(parent.attachedSheet(), nullptr);
    EXPECT_EQ(answers, QList<NSModalResponse>({NSModalResponseCancel}));
}

// An alert let go of in its own handler, as a sheet answered by Return or by a click: its
// panel outlives the key or click being delivered to it, then goes.
TEST(NSAlert, LetGoOfInItsHandlerWhileTheAnsweringKeyOrClickIsDelivered)
{
    NSApplication::sharedApplication();
    NSWindow parent(NSMakeRect(100, 100, 500, 360));
    parent.makeKeyAndOrderFront(nullptr);
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "click" : "Return");
        auto alert = threeButtonAlert();
        QList<NSModalResponse> answers;
        alert->beginSheetModalForWindow(&parent, [&](NSModalResponse response) {
            answers << response;
            alert.reset();
        });
        QPointer<NSPanel> panel = alert->window();
        ASSERT_TRUE(panel && panel->isVisible());
        if (click) {
            // Pressed and released without turning the event loop after (a wait would let
            // deferred deletions through).
            QWidget* button = alert->buttons().at(1);
            QTimer::singleShot(0, [button] { QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center()); });
            QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        } else
            QTest::keyClick(panel.data(), Qt::Key_Return);
        EXPECT_EQ(answers, QList<NSModalResponse>({click ? NSAlertSecondButtonReturn : NSAlertFirstButtonReturn}));
        EXPECT_EQ(alert, nullptr);
        ASSERT_TRUE(panel) << "the panel went while its own event was delivered";
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(parent.attachedSheet(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(panel);
    }
}
