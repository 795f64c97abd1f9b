#include "AlertAnswer.h"

#include "app/shell/AppDelegate.h"
#include "app/export/BatchProcessing.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>

using namespace lumora::test;

namespace {

/// Records the simple alerts that the counted info message asks for.
class CountingDelegate : public AppDelegate {
public:
    using AppDelegate::simpleAlertWithMessageText;
    long simpleAlertWithMessageText(const QString& text) override
    {
        shown << text;
        return NSAlertFirstButtonReturn;
    }
    QStringList shown;
};

} // namespace

TEST(AppDelegateAlerts, ButtonsTitlesAndTheMessageAsTyped)
{
    NSApplication::sharedApplication();
    AppDelegate delegate;
    const QString longText = QString(QStringLiteral("Many words in a row ")).repeated(300);
    const struct {
        const char* name;
        QString text;
        QString key1, key2;
        int click;
        long expected;
        QStringList titles;
        QStringList texts; ///< empty: the text as given, in one field
    } cases[] = {
        {"one button", QStringLiteral("The photo was saved."), QStringLiteral("OK"), QString(), 0,
         NSAlertFirstButtonReturn, {QStringLiteral("OK")}, {}},
        {"two buttons, first", QStringLiteral("Replace it?"), QStringLiteral("no date"), QStringLiteral("Cancel"), 0,
         NSAlertFirstButtonReturn, {QStringLiteral("No date"), QStringLiteral("Cancel")}, {}},
        {"two buttons, second", QStringLiteral("Replace it?"), QStringLiteral("OK"), QStringLiteral("Cancel"), 1,
         NSAlertSecondButtonReturn, {QStringLiteral("OK"), QStringLiteral("Cancel")}, {}},
        {"markup stays text", QStringLiteral("<b>Trip</b> & <i>\"dunes\"</i>.jpg <br> could not be read"),
         QStringLiteral("OK"), QString(), 0, NSAlertFirstButtonReturn, {QStringLiteral("OK")}, {}},
        {"very long", longText, QStringLiteral("OK"), QString(), 0, NSAlertFirstButtonReturn, {QStringLiteral("OK")}, {}},
        // A title and its explanation apart by an empty line: the title alone is the message.
        {"title and explanation", QStringLiteral("Set up tags?\n\nThe list could not be read.\nTry again."),
         QStringLiteral("Continue"), QStringLiteral("Cancel"), 1, NSAlertSecondButtonReturn,
         {QStringLiteral("Continue"), QStringLiteral("Cancel")},
         {QStringLiteral("Set up tags?"), QStringLiteral("The list could not be read.\nTry again.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownAlert shown;
        clickWhenShown(c.click, &shown);
        // Through the service, as the libraries below the shell call it.
        const long answer = c.key2.isEmpty() && c.key1 == "OK"
            ? simpleAlertWithMessageText(c.text)
            : simpleAlertWithMessageText(c.text, c.key1, c.key2);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(shown.buttonTitles, c.titles);
        EXPECT_EQ(shown.texts, c.texts.isEmpty() ? QStringList{c.text} : c.texts);
        EXPECT_GT(shown.windowHeight, 0);
    }
}

TEST(AppDelegateAlerts, InfoMessageCountsEveryCallAndShowsUpToItsMaximum)
{
    const struct {
        const char* key;
        long maximum;
        int calls;
        int expectedShown;
        qint64 expectedCount;
    } cases[] = {
        {"Info Three", 3, 5, 3, 5},
        {"Info Always", 0, 4, 4, 4},
        {"", 3, 4, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        CountingDelegate delegate;
        for (int i = 0; i < c.calls; ++i)
            showInfoMessage(QStringLiteral("Tip"), QString::fromLatin1(c.key), c.maximum);
        EXPECT_EQ(delegate.shown.size(), c.expectedShown);
        if (*c.key) {
            EXPECT_EQ(NSUserDefaults::standardUserDefaults().integerForKey(QString::fromLatin1(c.key)), c.expectedCount);
        }
    }
    // The delegate gone, nothing is installed any more.
    EXPECT_EQ(simpleAlertService(), nullptr);
}

TEST(AppDelegateServices, TheDelegateInstallsTheAlertsShellAndBatchProcessingWhileItLives)
{
    NSApplication::sharedApplication();
    {
        AppDelegate delegate;
        EXPECT_EQ(simpleAlertService().get(), static_cast<SimpleAlertService*>(&delegate));
        EXPECT_EQ(ShellServices::installed(), static_cast<ShellServices*>(&delegate));
        EXPECT_EQ(BatchProcessingServices::installed(), &BatchProcessing::sharedBatchProcessing());
    }
    EXPECT_FALSE(simpleAlertService());
    EXPECT_EQ(ShellServices::installed(), nullptr);
    EXPECT_EQ(BatchProcessingServices::installed(), nullptr);
}
