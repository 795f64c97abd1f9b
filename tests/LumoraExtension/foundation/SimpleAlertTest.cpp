#include "LumoraExtension/foundation/SimpleAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <QStringList>
#include <gtest/gtest.h>

namespace {
class Answering : public SimpleAlertService {
public:
    long simpleAlertWithMessageText(const QString& text) override
    {
        seen << text;
        return NSAlertFirstButtonReturn;
    }
    long simpleAlertWithMessageText(const QString& text, const QString& first, const QString& second) override
    {
        seen << text + QLatin1Char('|') + first + QLatin1Char('|') + second;
        return NSAlertSecondButtonReturn;
    }
    QStringList seen;
};
} // namespace

// Alerts go to the installed service in both forms; without one they are message boxes whose
// buttons answer as the platform numbers them.
TEST(SimpleAlert, InstalledServiceOrMessageBoxes)
{
    auto double_ = std::make_shared<Answering>();
    setSimpleAlertService(double_);
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("one")), NSAlertFirstButtonReturn);
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("two"), QStringLiteral("Replace"), QStringLiteral("Cancel")),
              NSAlertSecondButtonReturn);
    EXPECT_EQ(double_->seen, (QStringList{QStringLiteral("one"), QStringLiteral("two|Replace|Cancel")}));

    setSimpleAlertService(nullptr);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "no widgets in this run";
    QStringList shown;
    // Clicks the button of that title once the box is up, as a person would.
    const auto clickWhenShown = [&](const QString& title) {
        QTimer::singleShot(50, [&, title] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shown << box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == title)
                    QTest::mouseClick(button, Qt::LeftButton);
        });
    };
    clickWhenShown(QStringLiteral("OK"));
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("single")), NSAlertFirstButtonReturn);
    clickWhenShown(QStringLiteral("Later"));
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("pair"), QStringLiteral("Now"), QStringLiteral("Later")),
              NSAlertSecondButtonReturn);
    clickWhenShown(QStringLiteral("Now"));
    EXPECT_EQ(simpleAlertWithMessageText(QStringLiteral("pair"), QStringLiteral("Now"), QStringLiteral("Later")),
              NSAlertFirstButtonReturn);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("single"), QStringLiteral("pair"), QStringLiteral("pair")}));
    EXPECT_EQ(double_->seen.size(), 2);
}
