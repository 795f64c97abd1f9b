// A folder handed to the program at its start: a person sees its photos in a window named after
// it, and Quit ends the program.
#include "Acceptance.h"

#include <QColor>
#include <QDir>

using namespace lumora::acceptance;

namespace {

class FolderWindowJourney : public AcceptanceTest {};

TEST_F(FolderWindowJourney, AFolderGivenAtStartShowsItsPhotosAndQuitEndsTheProgram)
{
    skipWelcome();
    const QColor loud(230, 40, 170);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        photo(QStringLiteral("Holiday/%1").arg(QLatin1String(name)), QSize(600, 400), loud);

    Lumora& run = start({QStringLiteral("Holiday")});
    const QString window = run.waitForWindow(QStringLiteral("Holiday"));
    ASSERT_FALSE(window.isEmpty()) << "no window names the folder";

    // The grid's thumbnails carry the photos' colour.
    const QRect frame = desktop->geometry(window);
    EXPECT_TRUE(waitUntil([&] { return pixelsNear(desktop->screenshot(frame), loud, 24, 4) > 200; }))
        << "the photos never show in the window";

    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(run.waitForExit(15s)) << "Quit does not end the program";
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
}

} // namespace
