// Every picture the interface asks for by name is in the application's resources, at the size
// its control gives it, a template where the control tints it, and each selected or "on" twin
// tells itself apart from its plain one.
#include "AppKitTestSupport.h"

#include "platform/appkit/NSImage.h"
#include "platform/foundation/NSBundle.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct Picture {
    const char* name;
    NSSize size;
    bool isTemplate;
};

constexpr NSSize kToolbar{ 20, 20 };
constexpr NSSize kSidebar{ 16, 16 };

const Picture kPictures[] = {
    // The browser window's toolbar.
    { "toolbar_backArrow", kToolbar, true },
    { "toolbar_forwardArrow", kToolbar, true },
    { "toolbar_addFolder", kToolbar, true },
    { "toolbar_removeFolder", kToolbar, true },
    { "toolbar_addAlbum", kToolbar, true },
    { "toolbar_addFavoriteFolder", kToolbar, true },
    { "toolbar_removeFavoriteFolder", kToolbar, true },
    { "toolbar_newTabIcon", kToolbar, true },
    { "toolbar_flag", kToolbar, true },
    { "favorite_Mac_empty", kToolbar, true },
    { "favorite_Mac_filled", kToolbar, true },
    { "toolbar_filterIcon", kToolbar, true },
    { "toolbar_filterIcon_active", kToolbar, true },
    { "toolbar_backgroundTasks", kToolbar, true },
    { "toolbar_info", kToolbar, true },
    { "toolbar_info_selected", kToolbar, true },
    { "toolbar_browser", kToolbar, true },
    { "toolbar_browser_selected", kToolbar, true },
    { "toolbar_viewerOff", kToolbar, true },
    { "toolbar_viewerOn", kToolbar, true },
    { "toolbar_hideThumbnails", kToolbar, true },
    { "toolbar_hideThumbnails_selected", kToolbar, true },
    { "toolbar_edit", kToolbar, true },
    { "toolbar_editSelected", kToolbar, true },
    // The background-task indicator, the size of the pie it alternates with.
    { "tasks_empty", { 20, 14 }, true },
    { "spinner_inverted", { 20, 14 }, true },
    // The sidebars: folders and the Photos library's albums.
    { "sidebar_folder", kSidebar, true },
    { "browser_folder", kSidebar, true },
    { "browser_album", kSidebar, true },
    { "browser_allPhotos", kSidebar, true },
    { "browser_favorites", kSidebar, true },
    { "browser_flagged", kSidebar, true },
    { "browser_rating", kSidebar, true },
    { "browser_rejected", kSidebar, true },
    { "browser_panorama", kSidebar, true },
    { "browser_videos", kSidebar, true },
    { "browser_timeLapse", kSidebar, true },
    { "browser_hidden", kSidebar, true },
    { "browser_burst", kSidebar, true },
    { "browser_sloMo", kSidebar, true },
    { "browser_selfies", kSidebar, true },
    { "browser_screenshot", kSidebar, true },
    { "browser_portrait", kSidebar, true },
    { "browser_live", kSidebar, true },
    { "browser_animated", kSidebar, true },
    { "browser_recentlyViewed", kSidebar, true },
    // In their own colours.
    { "flagBadge", kSidebar, false },
    { "logo", { 28, 28 }, false },
    { "targetCursor", { 34, 34 }, false },
    { "deleteButton", { 14, 14 }, false },
    { "magicWandOff", { 18, 18 }, false },
    { "faceBalanceOff", { 18, 18 }, false },
};

/// The pixels of a picture's 2× rendering, to compare twins by.
QImage pixels(const char* name) { return NSImage::imageNamed(QString::fromLatin1(name))->qtImage(2); }

int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 128;
    return count;
}

} // namespace

TEST(NamedPictures, EveryNameTheInterfaceAsksForIsFoundAtItsSize)
{
    appkit_test::LogCapture log;
    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const NSImagePtr image = NSImage::imageNamed(QString::fromLatin1(picture.name));
        ASSERT_TRUE(image && image->isValid());
        EXPECT_EQ(image->size(), picture.size);
        EXPECT_EQ(image->isTemplate(), picture.isTemplate);
        // Sharp on a 2× screen: drawn at twice the points, with something in it.
        const QImage sharp = image->qtImage(2);
        EXPECT_EQ(sharp.width(), int(picture.size.width * 2));
        EXPECT_GT(opaquePixels(sharp), 8);
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST(NamedPictures, SelectedAndOnTwinsDifferFromTheirPlainOnes)
{
    const std::pair<const char*, const char*> twins[] = {
        { "toolbar_info", "toolbar_info_selected" },
        { "toolbar_browser", "toolbar_browser_selected" },
        { "toolbar_viewerOff", "toolbar_viewerOn" },
        { "toolbar_hideThumbnails", "toolbar_hideThumbnails_selected" },
        { "toolbar_filterIcon", "toolbar_filterIcon_active" },
        { "toolbar_edit", "toolbar_editSelected" },
        { "favorite_Mac_empty", "favorite_Mac_filled" },
        { "toolbar_addFavoriteFolder", "toolbar_removeFavoriteFolder" },
        { "toolbar_flag", "flagBadge" },
    };
    for (const auto& [plain, selected] : twins) {
        SCOPED_TRACE(selected);
        const QImage a = pixels(plain), b = pixels(selected);
        ASSERT_FALSE(a.isNull() || b.isNull());
        // Filled where the plain one is drawn in outline: at least a fifth more ink.
        EXPECT_GT(opaquePixels(b), opaquePixels(a) * 6 / 5) << plain;
    }
}

// Writes a sheet of every picture to $LUMORA_SCREENSHOT_DIR (only when set), on the dark
// window colour, tinted as controls draw templates.
TEST(NamedPictures, ContactSheet)
{
    const QString folder = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set LUMORA_SCREENSHOT_DIR";
    constexpr int kCell = 44, kColumns = 8;
    const int count = int(std::size(kPictures));
    QImage sheet(kColumns * kCell * 2, (count + kColumns - 1) / kColumns * kCell * 2, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(51, 51, 51));
    QPainter painter(&sheet);
    for (int i = 0; i < count; ++i) {
        const NSImagePtr image = NSImage::imageNamed(QString::fromLatin1(kPictures[i].name));
        QImage shown = image->qtImage(2);
        if (image->isTemplate())
            shown = NSImage::tintedBitmap(shown, QColor(228, 228, 228));
        const int x = (i % kColumns) * kCell * 2 + (kCell * 2 - shown.width()) / 2;
        const int y = (i / kColumns) * kCell * 2 + (kCell * 2 - shown.height()) / 2;
        shown.setDevicePixelRatio(1);
        painter.drawImage(x, y, shown);
    }
    painter.end();
    ASSERT_TRUE(sheet.save(QDir(folder).filePath("named-pictures.png")));
}
