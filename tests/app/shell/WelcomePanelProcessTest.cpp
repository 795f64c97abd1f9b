// A new user's first launch, in a real process: the welcome panel asks which kind of window
// to start with, and nothing else may get in its way or keep the application from ending.
#include "LumoraProcess.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

class WelcomePanelProcess : public ProcessTest {
protected:
    void SetUp() override
    {
        ProcessTest::SetUp();
        if (IsSkipped())
            return;
        // Never asked yet: the panel comes up.
        QFile::remove(defaultsPath());
    }
    QString waitForPanel(LumoraRun& run)
    {
        const QString title = QStringLiteral("^%1$").arg(QRegularExpression::escape(localizedString(QStringLiteral("Welcome to Lumora"))));
        return run.waitForWindow(title) ? run.windows(title).value(0) : QString();
    }
    /// A photo of one strong colour, large enough to fill its window's viewer.
    QString loudPhoto(const QString& name)
    {
        const QString path = QDir(work).filePath(name);
        QImage image(1600, 1200, QImage::Format_RGB32);
        image.fill(kLoud);
        EXPECT_TRUE(image.save(path, "JPEG", 95));
        return path;
    }
    static int loudPixels(const QImage& area)
    {
        int count = 0;
        for (int y = 0; y < area.height(); y += 2)
            for (int x = 0; x < area.width(); x += 2) {
                const QColor c = area.pixelColor(x, y);
                count += std::abs(c.red() - kLoud.red()) < 30 && std::abs(c.green() - kLoud.green()) < 30
                         && std::abs(c.blue() - kLoud.blue()) < 30;
            }
        return count;
    }

    /// The panel's words and buttons: light ink on its dark ground. The photo window's dark
    /// viewer around the photo has none.
    static int lightPixels(const QImage& area)
    {
        int count = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                count += area.pixelColor(x, y).lightness() > 150;
        return count;
    }

    static inline const QColor kLoud{230, 40, 170};
};

} // namespace

TEST_F(WelcomePanelProcess, ASessionEndingWhileThePanelAsksEndsTheRunAsQuittingDoes)
{
    LumoraRun run(home);
    run.start({}, work);
    ASSERT_FALSE(waitForPanel(run).isEmpty()) << "a new user is asked first";
    QTest::qWait(500);

    run.process().terminate();
    ASSERT_TRUE(run.process().waitForFinished(10000)) << "the question does not keep the application";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0);
    const QVariantMap stored = defaults();
    EXPECT_TRUE(stored.value(QStringLiteral("successful termination")).toBool());
    EXPECT_EQ(stored.value(QStringLiteral("Launch Count")).toLongLong(), 1);
    EXPECT_FALSE(stored.contains(QStringLiteral("defaultNewWindow"))) << "nothing was chosen";
}

TEST_F(WelcomePanelProcess, StaysInFrontOfThePhotoWindowOpenedWithIt)
{
    loudPhoto(QStringLiteral("Loud.jpg"));
    LumoraRun run(home);
    run.start({QStringLiteral("Loud.jpg")}, work);
    const QString panel = waitForPanel(run);
    ASSERT_FALSE(panel.isEmpty());
    ASSERT_TRUE(run.waitForWindow(QStringLiteral("^Loud\\.jpg$")));
    const QRect panelFrame = LumoraRun::geometry(panel);
    const QRect photoFrame = LumoraRun::geometry(run.windows(QStringLiteral("^Loud\\.jpg$")).value(0));
    ASSERT_TRUE(photoFrame.intersects(panelFrame)) << "the windows overlap, so one covers the other";

    // The photo window sets its editor up meanwhile, which replaced its native window a second
    // or so after it was shown; the new one was mapped over everything.
    QTest::qWait(5000);
    const QImage shown = screenArea(panelFrame);
    shown.save(QDir::temp().filePath(QStringLiteral("lumora-welcome-over-photo.png")));
    EXPECT_GT(lightPixels(shown), 300) << "the panel's words and buttons are on screen";
    EXPECT_EQ(loudPixels(shown), 0) << "no photo over the panel";

    // Still the one taking the answer: its folder choice (bottom right) ends the question, and
    // then the photo window gets on with its photo.
    LumoraRun::click(QPoint(panelFrame.right() - 120, panelFrame.bottom() - 36));
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.windows(QStringLiteral("^Welcome")).isEmpty(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return loudPixels(screenArea(LumoraRun::geometry(run.windows(QStringLiteral("^Loud\\.jpg$")).value(0)))) > 2000;
    }, 120000)) << "the photo is shown once the panel is answered";
    run.process().terminate();
    EXPECT_TRUE(run.process().waitForFinished(kStartTimeout));
    EXPECT_EQ(defaults().value(QStringLiteral("defaultNewWindow")).toLongLong(), 0) << "folders chosen";
}
