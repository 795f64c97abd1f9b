// A new user's first start: the welcome panel asks which kind of window to start with, centred
// over the window it asks for. While it asks nothing behind it takes a key; however it is
// answered (either button, or the window manager's close button) the program is left with one
// window to work in, whose editor takes a slider drag; and the guided tour that follows shows
// its first page.
#include "Acceptance.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace lumora::acceptance;

namespace {

const QString kPanel = QStringLiteral("^Welcome to Lumora$");
const QString kTour = QStringLiteral("^Guided Tour$");
// The folder's window is named after the folder, then after its selected photo.
const QString kFolder = QStringLiteral("^(Trip|Field\\.jpg)$");

enum class Answer { Folders, PhotosLibrary, CloseButton };

std::string answerName(const ::testing::TestParamInfo<Answer>& info)
{
    switch (info.param) {
    case Answer::Folders: return "StartWithFolders";
    case Answer::PhotosLibrary: return "StartWithPhotosLibrary";
    case Answer::CloseButton: return "WindowManagersCloseButton";
    }
    return "Unknown";
}

/// Pixels of light ink (words, buttons' titles) on the program's dark grounds.
int lightPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += QColor(image.pixel(x, y)).lightness() > 150;
    return count;
}

class FirstStart : public AcceptanceTest {
protected:
    /// The panel once it asks, else empty.
    QString waitForPanel() { return lumora().waitForWindow(kPanel); }

    void answer(const QString& panel, Answer how)
    {
        const QRect frame = desktop->geometry(panel);
        switch (how) {
        case Answer::PhotosLibrary: // bottom left
            desktop->click(QPoint(frame.left() + 120, frame.bottom() - 36));
            break;
        case Answer::Folders: // bottom right
            desktop->click(QPoint(frame.right() - 120, frame.bottom() - 36));
            break;
        case Answer::CloseButton:
            desktop->close(panel);
            break;
        }
    }

    /// The folder window's first thumbnail, at the grid's top left.
    QPoint firstThumbnail(const QString& window)
    {
        const QRect frame = desktop->geometry(window);
        return QPoint(frame.left() + 353, frame.top() + 165);
    }
    /// The editor's histogram, top right: its coloured bars are there only while the editor is.
    bool editorOpen(const QString& window)
    {
        const QRect frame = desktop->geometry(window);
        const QImage histogram = desktop->screenshot(QRect(frame.right() - 290, frame.top() + 110, 230, 95));
        int coloured = 0;
        for (int y = 0; y < histogram.height(); y += 2)
            for (int x = 0; x < histogram.width(); x += 2) {
                const QColor c(histogram.pixel(x, y));
                coloured += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 100;
            }
        return coloured > 20;
    }

    /// The editor's exposure slider: its track lies along the adjustments column, pinned to the
    /// window's right edge; the middle of the track is the knob's rest.
    QPoint exposureKnob(const QString& window)
    {
        const QRect frame = desktop->geometry(window);
        return QPoint(frame.right() - 156, frame.top() + 477);
    }

    /// Where the editor shows the photo: the window's middle, left of the adjustments column.
    QRect pictureArea(const QString& window)
    {
        const QRect frame = desktop->geometry(window);
        return QRect(frame.left() + frame.width() / 4, frame.top() + frame.height() / 3, frame.width() / 4, frame.height() / 4);
    }

    /// The editor once it shows the photo and its adjustments: the histogram is drawn and the
    /// picture has the gradient's many colours.
    bool editorShowsPhoto(const QString& window)
    {
        return waitUntil([&] {
            const QImage picture = desktop->screenshot(pictureArea(window));
            return editorOpen(window) && coloursAcross(picture, picture.height() / 2) >= 4;
        }, 60s);
    }

    /// Opens the first photo of the folder window in the editor (selected, then Ctrl+E) and
    /// drags the exposure slider to the right: the picture changes.
    void editAndDrag(const QString& window)
    {
        desktop->click(firstThumbnail(window));
        desktop->key(QStringLiteral("ctrl+e"));
        ASSERT_TRUE(editorShowsPhoto(window)) << "the photo does not open in the editor";
        pause(1s);
        const QRect area = pictureArea(window);
        const QImage before = desktop->screenshot(area);
        const QPoint knob = exposureKnob(window);
        desktop->drag(knob, knob + QPoint(60, 0));
        EXPECT_TRUE(waitUntil([&] { return meanDifference(before, desktop->screenshot(area)) > 8; }, 10s))
            << "a slider drag does not change the picture";
    }
};

class FirstStartJourney : public FirstStart, public ::testing::WithParamInterface<Answer> {};

} // namespace

TEST_P(FirstStartJourney, ThePanelAsksAloneAndItsAnswerLeavesOneWindowWhoseEditorWorks)
{
    gradientPhoto(QStringLiteral("Trip/Field.jpg"));
    Lumora& run = start({QStringLiteral("Trip")});
    const QString panel = waitForPanel();
    ASSERT_FALSE(panel.isEmpty()) << "a new user is asked first";
    const QString window = run.waitForWindow(kFolder);
    ASSERT_FALSE(window.isEmpty()) << "the folder handed over has its window";
    pause(1500ms);

    // In front of the window it asks for, in its middle.
    const QRect asking = desktop->geometry(panel), behind = desktop->geometry(window);
    EXPECT_LE(std::abs(asking.center().x() - behind.center().x()), 30) << "not centred over the window";
    EXPECT_LE(std::abs(asking.center().y() - behind.center().y()), 60) << "not centred over the window";

    // The grid has a photo, and the editor key opens it there once the panel is answered; while
    // it asks, neither the key typed to the panel nor the key typed to the window behind opens it.
    desktop->click(firstThumbnail(window));
    desktop->key(QStringLiteral("ctrl+e"));
    desktop->focus(window);
    desktop->key(QStringLiteral("ctrl+e"));
    pause(2s);
    EXPECT_FALSE(editorOpen(window)) << "the window behind the panel opened its editor";
    ASSERT_FALSE(run.windows(kPanel).isEmpty()) << "the panel still asks";

    // Activating the window raised it over the panel: the panel is brought back to be answered.
    desktop->focus(run.waitForWindow(kPanel));
    answer(run.waitForWindow(kPanel), GetParam());
    ASSERT_TRUE(run.waitForNoWindow(kPanel)) << "the answer ends the question";
    pause(1500ms);
    EXPECT_EQ(run.windows(kFolder).size(), 1) << "one window for the one folder";
    EXPECT_TRUE(run.windows(QStringLiteral("^Photos")).isEmpty()) << "no second window beside the folder's";

    // The program is whole again: the editor takes a slider drag.
    desktop->focus(window);
    editAndDrag(window);

    // Nothing chosen by a close: the next start asks again.
    const auto stored = [&] {
        QFile file(defaultsPath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("defaultNewWindow");
    };
    if (GetParam() == Answer::CloseButton)
        EXPECT_FALSE(stored()) << "a close chose nothing";
    else
        EXPECT_TRUE(waitUntil(stored, 10s)) << "the choice is not kept";
}

INSTANTIATE_TEST_SUITE_P(EachAnswer, FirstStartJourney,
                         ::testing::Values(Answer::Folders, Answer::PhotosLibrary, Answer::CloseButton), answerName);

TEST_F(FirstStart, ThePanelClosedWithNothingElseOpenStillGivesAWindow)
{
    gradientPhoto(QStringLiteral("Trip/Field.jpg"));
    Lumora& run = start();
    const QString panel = waitForPanel();
    ASSERT_FALSE(panel.isEmpty());
    // A plain first start has no window behind the panel: it asks from the middle of the screen.
    const QRect asking = desktop->geometry(panel);
    EXPECT_LE(std::abs(asking.center().x() - 960), 30);
    EXPECT_LE(std::abs(asking.center().y() - 540), 80);

    desktop->close(panel);
    ASSERT_TRUE(run.waitForNoWindow(kPanel)) << "the close ends the question";
    // A folder window of its own: anything but the panel and the tour.
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& window : run.windows())
            if (!desktop->title(window).contains(QLatin1String("Welcome")) && !desktop->title(window).contains(QLatin1String("Guided"))
                && desktop->geometry(window).width() > 400)
                return true;
        return false;
    }, 10s)) << "the program is left without a window";
}

TEST_F(FirstStart, TheGuidedTourAfterThePanelShowsItsFirstPage)
{
    Lumora& run = start();
    const QString panel = waitForPanel();
    ASSERT_FALSE(panel.isEmpty());
    answer(panel, Answer::CloseButton);
    // Offered three seconds after the panel closes.
    const QString tour = run.waitForWindow(kTour, 20s);
    ASSERT_FALSE(tour.isEmpty()) << "the tour is not offered";
    pause(1s);
    const QRect frame = desktop->geometry(tour);
    // Whole on the screen, in its middle.
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(frame)) << "the tour runs off the screen";
    EXPECT_LE(std::abs(frame.center().x() - 960), 30) << "the tour is not in the middle of the screen";
    // The page list on the left, the page on the right.
    const QRect page(frame.left() + 260, frame.top() + 20, frame.width() - 280, frame.height() - 40);
    const auto pageInk = [&] { return lightPixels(desktop->screenshot(page)); };
    desktop->saveScreenshot(QDir::temp().filePath(QStringLiteral("lumora-acceptance-guided-tour-offered.png")));
    EXPECT_TRUE(waitUntil([&] { return pageInk() > 800; }, 5s)) << "the tour opens on a blank page";

    // The first page, chosen in the list, is shown as well.
    desktop->click(QPoint(frame.left() + 80, frame.top() + 12));
    EXPECT_TRUE(waitUntil([&] { return pageInk() > 800; }, 5s)) << "the first page is blank";
    desktop->saveScreenshot(QDir::temp().filePath(QStringLiteral("lumora-acceptance-guided-tour.png")));
}
