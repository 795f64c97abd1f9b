/*
 * Covers colour tags from the list file to the menus, and on the files that carry them. The
 * FinderTags tests put a tag list at the manager's path or let the set-up make one, then check the
 * names, dot images and menu items a FinderTagsManager derives from it. Alerts are answered
 * through m_alerts, so a test sets the answer before it calls the set-up and reads the messages
 * afterwards. The FileTags tests need no manager: they store tag names as an extended attribute of
 * a real file, and skip themselves where the file system does not suit the case.
 */
#include "MetadataStoreFixture.h"

#include "LumoraExtension/library/FinderTagsManager.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QAction>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/xattr.h>

using namespace lumora::test;

namespace {

// Nests the tags under values, FinderTagDict, value and FinderTags, where the manager looks for
// them. An ASSERT in a helper leaves only the helper, so after a failed write the calling test
// still runs on.
void writeTagList(const QVariantList& tags)
{
    const QVariantMap plist{
        {QStringLiteral("values"),
         QVariantMap{{QStringLiteral("FinderTagDict"),
                      QVariantMap{{QStringLiteral("value"), QVariantMap{{QStringLiteral("FinderTags"), tags}}}}}}}};
    QDir().mkpath(QFileInfo(FinderTagsManager::tagListPath()).absolutePath());
    ASSERT_TRUE(writePropertyListToFile(plist, FinderTagsManager::tagListPath(), NSPropertyListXMLFormat_v1_0));
}

// An invalid index leaves out the "l" key altogether, which makes an entry without a colour
// number.
QVariantMap tag(const QString& name, const QVariant& index)
{
    QVariantMap entry{{QStringLiteral("n"), name}};
    if (index.isValid())
        entry.insert(QStringLiteral("l"), index);
    return entry;
}

// Compares channel by channel: with the default tolerance 221 passes for 219, and 222 does not.
// Alpha is not looked at.
bool near(QRgb pixel, int r, int g, int b, int tolerance = 2)
{
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

} // namespace

// Removes the stored bookmark, so that a test starts as if no set-up had been done before it.
class FinderTags : public MetadataStoreTest {
protected:
    void SetUp() override
    {
        MetadataStoreTest::SetUp();
        NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Finder Bookmark Data"));
    }
};

TEST_F(FinderTags, SetUpThenTwelveTagMenu)
{
    QVariantList tags;
    // T0 to T10 carry their own number as colour index and T11 has none, so the menu is built from
    // both kinds of entry.
    for (int i = 0; i < 12; ++i)
        tags.append(tag(QStringLiteral("T%1").arg(i), i == 11 ? QVariant() : QVariant(i)));
    writeTagList(tags);
    // The list is the program's own: a new manager reads it without asking anybody.
    FinderTagsManager manager;
    EXPECT_TRUE(manager.hasFinderTagAccess());
    EXPECT_EQ(manager.finderTagNames().size(), 12);
    EXPECT_TRUE(m_alerts->messages.isEmpty());

    // Two items that do not come from the tag list stand first, to show that rebuilding keeps
    // them: 2 fixed and 12 tags make 14. Their tag of -2 cannot be confused with a tag item's,
    // which is its position counted from 0.
    NSMenu menu(QStringLiteral("Tags"));
    for (int i = 0; i < 2; ++i) {
        auto fixed = std::make_shared<NSMenuItem>(QStringLiteral("Fixed %1").arg(i));
        fixed->setTag(-2);
        menu.addItem(fixed);
    }
    manager.updateTagsMenu(&menu, nullptr, SEL("tagAction:"), true, {}, {});
    ASSERT_EQ(menu.itemArray().size(), 14);
    for (const NSMenuItemPtr& item : menu.itemArray())
        EXPECT_NE(item->action(), SEL("promptForAccessToHomeDirectory:")) << qPrintable(item->title());

    // The set-up can be run although the list is already readable. It must still announce itself
    // once, show one alert and store the bookmark.
    int setUps = 0;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("Finder Tags Setup Notification"), nullptr, nullptr, [&](const NSNotification&) { ++setUps; });
    manager.promptForAccessToHomeDirectory(nullptr);
    EXPECT_EQ(setUps, 1);
    EXPECT_EQ(m_alerts->messages.size(), 1);
    EXPECT_TRUE(manager.hasFinderTagAccess());
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults().dataForKey(QStringLiteral("Finder Bookmark Data")).isEmpty());
    ASSERT_EQ(manager.finderTagNames().size(), 12);

    // The first list of names decides the full mark and the second the mixed one. T0 is in both
    // and is on, T1 is in the second alone and is mixed, and T2 is in neither and is off.
    manager.updateTagsMenu(&menu, nullptr, SEL("tagAction:"), true, {QStringLiteral("T0")},
                           {QStringLiteral("T0"), QStringLiteral("T1")});
    ASSERT_EQ(menu.itemArray().size(), 14);
    EXPECT_EQ(menu.itemAtIndex(0)->title(), QStringLiteral("Fixed 0"));
    EXPECT_EQ(menu.itemAtIndex(1)->title(), QStringLiteral("Fixed 1"));
    for (int i = 0; i < 12; ++i) {
        const NSMenuItem* item = menu.itemAtIndex(i + 2);
        SCOPED_TRACE(i);
        EXPECT_EQ(item->title(), QStringLiteral("T%1").arg(i));
        EXPECT_EQ(item->tag(), i);
        // Keys run from 1 to 9: T0 gets "1", T8 gets "9", and T9 to T11 get none.
        EXPECT_EQ(item->keyEquivalent(), i < 9 ? QString::number(i + 1) : QString());
        if (i < 9) {
            EXPECT_EQ(item->keyEquivalentModifierMask(), NSEventModifierFlagCommand);
        }
        EXPECT_EQ(manager.tagNameForIndex(i), item->title());
    }
    EXPECT_EQ(menu.itemAtIndex(2)->state(), NSControlStateValueOn);
    EXPECT_EQ(menu.itemAtIndex(3)->state(), NSControlStateValueMixed);
    EXPECT_EQ(menu.itemAtIndex(4)->state(), NSControlStateValueOff);
    // As a person sees it: the menu drawn by Qt shows the twelve names with their dots.
    if (QMenu* shown = menu.qMenu()) {
        shown->adjustSize();
        const QImage shot = shown->grab().toImage();
        EXPECT_GT(shot.height(), 12 * 14);
        // Kept in the run's own home for a look, not in whatever folder the run started from.
        shot.save(QDir(qEnvironmentVariable("LUMORA_HOME", QDir::tempPath())).filePath(QStringLiteral("finder-tags-menu.png")));
    }
    // Rebuilding again replaces the tag items and keeps the fixed ones first.
    manager.updateTagsMenu(&menu, nullptr, SEL("tagAction:"), false, {}, {});
    EXPECT_EQ(menu.itemArray().size(), 14);

    // A new manager finds the list through the stored bookmark.
    FinderTagsManager again;
    EXPECT_EQ(again.finderTagNames(), manager.finderTagNames());
}

TEST_F(FinderTags, DotColoursInPixels)
{
    // Index 8 and a missing index fall back to the same grey as index 0, while 2 gives a green dot
    // and 6 a red one.
    const struct {
        QVariant index;
        int fill[3];
        int frame[3];
    } cases[] = {{0, {219, 219, 219}, {169, 169, 169}}, {8, {219, 219, 219}, {169, 169, 169}},
                 {QVariant(), {219, 219, 219}, {169, 169, 169}}, {2, {118, 204, 112}, {96, 194, 83}},
                 {6, {229, 105, 95}, {226, 78, 63}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index.toString().toStdString());
        FinderTagsManager manager;
        manager.parseFinderTagDictionary({tag(QStringLiteral("x"), c.index)});
        const QImage dot = manager.finderTags().value(0).value(QStringLiteral("image")).value<QImage>();
        ASSERT_EQ(dot.size(), QSize(16, 16));
        // This pixel lies well inside the oval and shows the plain fill, so 2 per channel is
        // enough. The outline below is allowed 30, because a pixel on a curved edge can be blended
        // with its surroundings.
        EXPECT_TRUE(near(dot.pixel(8, 8), c.fill[0], c.fill[1], c.fill[2])) << std::hex << dot.pixel(8, 8);
        // The outline: the leftmost column of the oval at its middle row.
        EXPECT_TRUE(near(dot.pixel(2, 7), c.frame[0], c.frame[1], c.frame[2], 30)) << std::hex << dot.pixel(2, 7);
        EXPECT_EQ(qAlpha(dot.pixel(0, 0)), 0);
        EXPECT_EQ(manager.imagesForTags({QStringLiteral("x"), QStringLiteral("unknown")}).size(), 1);
    }
}

// A list damaged before the start (cut short, or not a property list at all) is kept beside
// the new one, and the menus have the colour tags at once instead of a set-up that reads the
// same damaged list again.
TEST_F(FinderTags, ADamagedListIsKeptAsideAndTheColourTagsAreThere)
{
    for (const QByteArray& damaged : {QByteArray("<plist><dict><key>broken"), QByteArray("\x00\x01 not a list")}) {
        SCOPED_TRACE(damaged.toStdString());
        const QDir folder = QFileInfo(FinderTagsManager::tagListPath()).dir();
        // Also clears what the previous pass set aside, since the count of kept files below must
        // be 1 for this pass alone.
        for (const QString& old : folder.entryList({QStringLiteral("Tags.plist*")}, QDir::Files))
            QFile::remove(folder.filePath(old));
        QDir().mkpath(folder.path());
        {
            QFile file(FinderTagsManager::tagListPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        // The damaged file was closed at the end of the block above, so its bytes are on disk
        // before this manager reads the list.
        FinderTagsManager manager;
        EXPECT_TRUE(manager.hasFinderTagAccess());
        EXPECT_EQ(manager.finderTagNames().size(), 7);
        NSMenu menu(QStringLiteral("Tags"));
        manager.updateTagsMenu(&menu, nullptr, SEL("tagAction:"), true, {}, {});
        EXPECT_EQ(menu.itemArray().size(), 7);
        const QStringList kept = folder.entryList({QStringLiteral("Tags.plist.corrupt-*")}, QDir::Files);
        ASSERT_EQ(kept.size(), 1) << "the damaged list was not kept";
        QFile keptFile(folder.filePath(kept.first()));
        ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(keptFile.readAll(), damaged);
    }
}

TEST_F(FinderTags, CancelStoresNothingAndBadListsKeepTheLastRead)
{
    // A list that can be neither made nor read (a folder stands in its place): the menus offer
    // the set-up, and cancelling it stores nothing.
    QFile::remove(FinderTagsManager::tagListPath());
    ASSERT_TRUE(QDir().mkpath(FinderTagsManager::tagListPath()));
    m_alerts->answer = NSAlertSecondButtonReturn;
    FinderTagsManager manager;
    EXPECT_TRUE(manager.finderPreferenceURL().isEmpty());
    NSMenu menu(QStringLiteral("Tags"));
    manager.updateTagsMenu(&menu, nullptr, SEL("tagAction:"), true, {}, {});
    ASSERT_EQ(menu.itemArray().size(), 1);
    EXPECT_EQ(menu.itemAtIndex(0)->action(), SEL("promptForAccessToHomeDirectory:"));
    manager.promptForAccessToHomeDirectory(nullptr);
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().dataForKey(QStringLiteral("Finder Bookmark Data")).isEmpty());
    EXPECT_TRUE(manager.finderPreferenceURL().isEmpty());
    // Still in the way: the set-up says why nothing came of it.
    m_alerts->answer = NSAlertFirstButtonReturn;
    // Cleared so that the count of 2 belongs to this call: the set-up's own alert, then the
    // message that names the path in the way.
    m_alerts->messages.clear();
    manager.promptForAccessToHomeDirectory(nullptr);
    ASSERT_EQ(m_alerts->messages.size(), 2);
    EXPECT_TRUE(m_alerts->messages.last().contains(FinderTagsManager::tagListPath())) << qPrintable(m_alerts->messages.last());
    EXPECT_TRUE(manager.finderPreferenceURL().isEmpty());

    ASSERT_TRUE(QDir(FinderTagsManager::tagListPath()).removeRecursively());
    manager.promptForAccessToHomeDirectory(nullptr); // makes the seven colour tags
    ASSERT_EQ(manager.finderTagNames().size(), 7);
    const QStringList names = manager.finderTagNames();
    {
        // Damage after a good read is treated differently from damage met at the start.
        // parseFinderTagList() withdraws the access flag, while the names of the last good read
        // stay in use.
        QFile file(FinderTagsManager::tagListPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<plist><dict><key>broken");
    }
    manager.parseFinderTagList();
    EXPECT_FALSE(manager.hasFinderTagAccess());
    EXPECT_EQ(manager.finderTagNames(), names);
    QFile::remove(FinderTagsManager::tagListPath());
    manager.parseFinderTagList();
    EXPECT_FALSE(manager.hasFinderTagAccess()); // unreadable is not "unchanged"
    EXPECT_EQ(manager.finderTagNames(), names);
}

TEST(FileTags, AttributeRoundTripAndRefusals)
{
    // Made under the current directory, because the system's temporary folder may be on a file
    // system that refuses user attributes.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/tags-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("a.jpg"));
    QFile(path).open(QIODevice::WriteOnly);
    NSError error;
    // Only ENOTSUP skips the test. Another failure leaves the error set and is caught by the next
    // check.
    if (!setTagNamesForPath(path, {QStringLiteral("Red")}, &error) && error.code() == ENOTSUP)
        GTEST_SKIP() << "the build folder's file system keeps no user attributes";
    ASSERT_TRUE(error.isNull());
    ASSERT_TRUE(setTagNamesForPath(path, {QStringLiteral("Red"), QStringLiteral("Work Trip")}, &error));
    // getxattr() adds no terminating zero. The buffer starts zeroed and the value is 13 bytes
    // long, so the string comparison finds its end.
    char raw[64] = {};
    ASSERT_GT(::getxattr(QFile::encodeName(path).constData(), "user.xdg.tags", raw, sizeof raw), 0);
    EXPECT_STREQ(raw, "Red,Work Trip");
    EXPECT_EQ(tagNamesForPath(path), (QStringList{QStringLiteral("Red"), QStringLiteral("Work Trip")}));
    // A comma cannot be stored: an error, and the file keeps its tags.
    EXPECT_FALSE(setTagNamesForPath(path, {QStringLiteral("a,b")}, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(tagNamesForPath(path).size(), 2);
    // An empty list removes the attribute itself, so the raw read fails. To tagNamesForPath() a
    // file without the attribute simply has no tags: the result is empty, and the error that the
    // refused comma had set must be null again.
    ASSERT_TRUE(setTagNamesForPath(path, {}, &error));
    EXPECT_LT(::getxattr(QFile::encodeName(path).constData(), "user.xdg.tags", raw, sizeof raw), 0);
    EXPECT_TRUE(tagNamesForPath(path, &error).isEmpty());
    EXPECT_TRUE(error.isNull());
}

TEST(FileTags, FileSystemWithoutUserAttributes)
{
    // Whether a tmpfs accepts user attributes depends on the system, so the test tries a write and
    // goes on only if it is refused.
    QTemporaryDir folder(QStringLiteral("/dev/shm/lumora-tags-XXXXXX"));
    if (!folder.isValid())
        GTEST_SKIP() << "no /dev/shm here";
    const QString path = folder.filePath(QStringLiteral("a.jpg"));
    QFile(path).open(QIODevice::WriteOnly);
    NSError error;
    if (setTagNamesForPath(path, {QStringLiteral("Red")}, &error))
        GTEST_SKIP() << "this tmpfs keeps user attributes; nothing to refuse";
    EXPECT_EQ(error.code(), ENOTSUP) << error.localizedDescription().toStdString();
    EXPECT_TRUE(tagNamesForPath(path).isEmpty());
}

// Tags changed while the application was in the background are there once it is active again;
// an activation with the file unchanged keeps the list as it is.
TEST_F(FinderTags, ListIsReadAgainWhenTheApplicationBecomesActive)
{
    m_alerts->answer = NSAlertFirstButtonReturn;
    FinderTagsManager manager;
    manager.promptForAccessToHomeDirectory(nullptr);
    ASSERT_EQ(manager.finderTagNames().size(), 7);

    writeTagList({tag(QStringLiteral("Urgent"), 6), tag(QStringLiteral("Done"), 2)});
    EXPECT_EQ(manager.finderTagNames().size(), 7) << "nothing reads the file meanwhile";
    // The application goes to the background and comes back, as the desktop reports it.
    const auto activate = [] {
        NSApplication::sharedApplication()->setActiveFromSystem(false);
        NSApplication::sharedApplication()->setActiveFromSystem(true);
    };
    activate();
    EXPECT_EQ(manager.finderTagNames(), (QStringList{QStringLiteral("Urgent"), QStringLiteral("Done")}));
    EXPECT_EQ(manager.imagesForTags({QStringLiteral("Urgent")}).size(), 1);
    activate();
    EXPECT_EQ(manager.finderTagNames(), (QStringList{QStringLiteral("Urgent"), QStringLiteral("Done")}));
    EXPECT_TRUE(manager.hasFinderTagAccess());

    // A manager that is gone hears nothing.
    {
        // This manager is destroyed before the next activation. A registration that outlived it
        // would then call into a dead object.
        FinderTagsManager passing;
        EXPECT_EQ(passing.finderTagNames().size(), 2);
    }
    writeTagList({tag(QStringLiteral("Later"), 3)});
    activate();
    EXPECT_EQ(manager.finderTagNames(), QStringList{QStringLiteral("Later")});
}
