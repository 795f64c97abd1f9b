/*
 * Checks that alerts reach the installed service and that they answer 0 without one. The service
 * is a single setting shared by the free functions, so the test installs a recording object,
 * removes it again and leaves none behind.
 */
#include "LumoraExtension/foundation/SimpleAlert.h"

#include <QApplication>

#include <QStringList>
#include <gtest/gtest.h>

namespace {
// Records what it is asked and gives a different answer for each form, so the returned button also
// shows which overload was called.
class Answering : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override
    {
        seen << text;
        return NSAlertFirstButtonReturn;
    }
    long simpleAlertWithMessageText(const QString& text, const QString& first, const QString& second) override
    {
        // Joining with a bar lets one comparison check the text, both titles and their order.
        seen << text + QLatin1Char('|') + first + QLatin1Char('|') + second;
        return NSAlertSecondButtonReturn;
    }
    QStringList seen;
};
} // namespace

// Alerts go to the installed service in both forms; without one they answer 0.
TEST(SimpleAlert, InstalledServiceOrNothing)
{
    auto double_ = std::make_shared<Answering>();
    setSimpleAlertService(double_);
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("one")), NSAlertFirstButtonReturn);
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("two"), QStringLiteral("Replace"), QStringLiteral("Cancel")),
              NSAlertSecondButtonReturn);
    EXPECT_EQ(double_->seen, (QStringList{QStringLiteral("one"), QStringLiteral("two|Replace|Cancel")}));

    setSimpleAlertService(nullptr);
    // Without a delegate, as in the extension, nothing is shown and every call answers 0.
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("single")), 0);
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("pair"), QStringLiteral("Now"), QStringLiteral("Later")), 0);
    showInfoMessage(QStringLiteral("info"), QStringLiteral("Info Count"), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The test's own pointer keeps the recorder alive after its removal. A count that is still 2
    // proves that the later alerts did not reach it.
    EXPECT_EQ(double_->seen.size(), 2);
}
