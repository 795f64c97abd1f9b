/*
 * Tests the sidebar's tree nodes without a window: when children are listed, what an archive
 * keeps, which nodes are equal, how sections edit their rows and how folder nodes mirror a disk.
 * The in-memory cases use a node whose child names and listing count are under the test's control.
 * The folder cases run on a temporary tree, and their fixture clears the shared folder lists
 * before and after each test so that no test sees another's folders.
 */
#include "SidebarTestSupport.h"

#include "app/browser/FileSystemItem.h"
#include "app/browser/FilesRootItem.h"
#include "app/browser/FilesSectionItem.h"
#include "app/browser/RootItem.h"
#include "app/browser/SectionItem.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

/// A container whose listing is counted.
class CountingItem : public FilePhotoItem {
    LM_BROWSER_ITEM(CountingItem)
public:
    using FilePhotoItem::FilePhotoItem;
    // Makes new nodes on each call. A count that stays at 1 over several reads therefore shows
    // that the later reads used the cached children.
    GenericBrowserItemList fetchedChildren() override
    {
        ++listings;
        GenericBrowserItemList list;
        for (const QString& name : names)
            list.append(std::make_shared<CountingItem>(name));
        return list;
    }
    // The name alone decides, so separately built nodes can be the same item here while isEqual
    // still tells them apart.
    bool isEqualItem(const GenericBrowserItemPtr& other) const override { return other && other->name() == name(); }
    // Changing the names does not touch children already listed; call invalidate() to have them
    // fetched again.
    QStringList names{QStringLiteral("a"), QStringLiteral("b")};
    int listings = 0;
};

// Adds no behaviour. It differs from RootItem only by class, which the equality table needs.
class OtherRoot : public RootItem {
    LM_BROWSER_ITEM(OtherRoot)
public:
    using RootItem::RootItem;
};

// Keeps the list's order, so comparing the result checks order as well as content.
QStringList namesOf(const GenericBrowserItemList& list)
{
    QStringList names;
    for (const auto& item : list)
        names << item->name();
    return names;
}

} // namespace

TEST(SidebarNodes, ChildrenAreListedOnceUntilInvalidated)
{
    auto node = std::make_shared<CountingItem>(QStringLiteral("n"));
    // Building a node lists nothing; the first question about children, on the next line, does.
    EXPECT_FALSE(node->childrenLoaded());
    EXPECT_EQ(node->childrenCount(), 2);
    EXPECT_EQ(node->childAtIndex(1)->name(), QStringLiteral("b"));
    // Two children have indexes 0 and 1, so 2 is just past the end and gives null.
    EXPECT_EQ(node->childAtIndex(2), nullptr);
    EXPECT_EQ(node->listings, 1);
    EXPECT_EQ(node->childAtIndex(1)->indexInParent(), 1);
    // This only drops the cached children. The new listing waits until childrenCount(), which is
    // why names set after this call are still picked up.
    node->invalidate();
    node->names = {QStringLiteral("c")};
    EXPECT_EQ(node->childrenCount(), 1);
    EXPECT_EQ(node->listings, 2);

    EXPECT_EQ(node->displayName(), QStringLiteral("n"));
    node->setDisplayName(QStringLiteral("Shown"));
    EXPECT_EQ(node->displayName(), QStringLiteral("Shown"));
    // A null display name removes the override, and the node shows its own name again.
    node->setDisplayName(QString());
    EXPECT_EQ(node->displayName(), QStringLiteral("n"));

    auto other = std::make_shared<CountingItem>(QStringLiteral("m"));
    auto empty = std::make_shared<CountingItem>(QStringLiteral("e"));
    empty->names.clear();
    auto emptyToo = std::make_shared<CountingItem>(QStringLiteral("f"));
    emptyToo->names.clear();
    EXPECT_TRUE(empty->childrenEqual(emptyToo));
    EXPECT_FALSE(node->childrenEqual(other)); // one child against two
    other->names = {QStringLiteral("c")};
    // The comparison above already made `other` list "a" and "b", so the new name counts only
    // after this.
    other->invalidate();
    EXPECT_TRUE(node->childrenEqual(other));
}

TEST(SidebarNodes, ArchivingKeepsOnlyTheName)
{
    // Runs first so that the node classes are registered before the archive is written and read.
    ensureBrowserItemsRegistered();
    auto parent = std::make_shared<GenericBrowserItem>(QStringLiteral("p"));
    // The node gets a parent, a display name and loaded children, so that the checks below can
    // show each of them missing after the round trip.
    auto node = std::make_shared<GenericBrowserItem>(QStringLiteral("Trip"), parent);
    node->setDisplayName(QStringLiteral("My Trip"));
    node->children();
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(node, true, &error);
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    const auto back = NSKeyedUnarchiver::unarchivedObjectOfClass<GenericBrowserItem>(data, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), QStringLiteral("Trip"));
    // The display name "My Trip" was not archived, so the restored node falls back to its name.
    EXPECT_EQ(back->displayName(), QStringLiteral("Trip"));
    EXPECT_EQ(back->parent(), nullptr);
    EXPECT_FALSE(back->childrenLoaded());
}

TEST(SidebarNodes, EqualityByClassNameOrIdentity)
{
    const auto rootA = std::make_shared<RootItem>(QStringLiteral("Locations"));
    const auto container = std::make_shared<CountingItem>(QStringLiteral("a"));
    // Each row asks left->isEqual(right), and the sides are not interchangeable: a RootItem
    // accepts an OtherRoot of the same name, but an OtherRoot does not accept a RootItem. Roots
    // and sections go by class and name, containers by identity.
    const struct {
        const char* what;
        GenericBrowserItemPtr left, right;
        bool equal;
    } cases[] = {
        {"roots of one class and name", rootA, std::make_shared<RootItem>(QStringLiteral("Locations")), true},
        {"roots of other names", rootA, std::make_shared<RootItem>(QStringLiteral("Favorites")), false},
        {"a root and a subclass root", rootA, std::make_shared<OtherRoot>(QStringLiteral("Locations")), true},
        {"a subclass root and a root", std::make_shared<OtherRoot>(QStringLiteral("Locations")), rootA, false},
        {"sections of one name", std::make_shared<SectionItem>(QStringLiteral("S")), std::make_shared<SectionItem>(QStringLiteral("S")), true},
        {"a root and a section", rootA, std::make_shared<SectionItem>(QStringLiteral("Locations")), false},
        {"a container and itself", container, container, true},
        {"containers of one name", container, std::make_shared<CountingItem>(QStringLiteral("a")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.left->isEqual(c.right.get()), c.equal) << c.what;
}

TEST(SidebarNodes, SectionRemovesByPositionAndClampsInserts)
{
    auto section = std::make_shared<SectionItem>(QStringLiteral("S"));
    for (const char* name : {"a", "b", "c"})
        section->addChildItem(std::make_shared<CountingItem>(QString::fromLatin1(name)));
    // Passes the node "c" with position 0, and it is "a" that goes.
    EXPECT_TRUE(section->removeItem(section->childAtIndex(2), 0)); // the node is not consulted
    EXPECT_EQ(namesOf(section->children()), QStringList({"b", "c"}));
    // Positions outside the list are clamped: 99 puts "z" after "b" and "c", then -3 puts "y" at
    // 0.
    section->insertChildItem(std::make_shared<CountingItem>(QStringLiteral("z")), 99);
    section->insertChildItem(std::make_shared<CountingItem>(QStringLiteral("y")), -3);
    EXPECT_EQ(namesOf(section->children()), QStringList({"y", "b", "c", "z"}));
    // "z" went in at position 2 and moved to 3 when "y" was put before it, so the index follows
    // later inserts.
    EXPECT_EQ(section->childAtIndex(3)->indexInParent(), 3);
}

// Folder nodes on a real tree --------------------------------------------------------------------

struct FolderNodes : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The folder lists are shared between sections and outlast a monitor, so entries left from
        // earlier would appear in this test.
        sidebar_test::clearFolderLists();
        root = QDir(tmp.path()).filePath(QStringLiteral("Users/ann/Pictures"));
        // A trailing slash makes a folder, no slash a file. The hidden folder, the package and the
        // photo are there to be filtered out of the children.
        sidebar_test::makeTree(root, {"2019/June/", "b/", "A/", "photo.jpg", ".hidden/", "x.app/", "Travel/"});
    }
    void TearDown() override { sidebar_test::clearFolderLists(); }
    QTemporaryDir tmp;
    QString root;
};

TEST_F(FolderNodes, TopLevelNodeCarriesItsChainUpToTheRoot)
{
    // With true the partial path starts at the folder's own name, "Pictures"; with false, as used
    // further down, it is the full path.
    const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(root), true);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name(), QStringLiteral("Pictures"));
    EXPECT_EQ(node->fullPath(), root);
    EXPECT_EQ(node->partialPath(), QStringLiteral("Pictures"));
    EXPECT_EQ(node->selectionIdentifier(), QStringLiteral("Pictures"));
    QStringList chain;
    for (GenericBrowserItemPtr up = node->parent(); up; up = up->parent())
        chain << up->name();
    // Only the two nearest parents and the last one are checked, because the levels between depend
    // on where the temporary folder lies.
    EXPECT_EQ(chain.mid(0, 2), QStringList({"ann", "Users"}));
    EXPECT_EQ(chain.last(), QStringLiteral("/"));

    const auto whole = FileSystemItem::initWithURL(QUrl::fromLocalFile(root), false);
    EXPECT_EQ(whole->partialPath(), root);

    // Children: folders only, case-insensitive order; no hidden entry, file, package or link.
    ASSERT_TRUE(sidebar_test::makeLink(QDir(root).filePath(QStringLiteral("A")), QDir(root).filePath(QStringLiteral("linked"))));
    // This is the first listing of the node, so the link made just before is on disk in time to be
    // tested. Ignoring case puts "b" before "Travel"; by character code "Travel" would come first.
    EXPECT_EQ(namesOf(node->children()), QStringList({"2019", "A", "b", "Travel"}));
    EXPECT_TRUE(node->isDirectory());
    const auto year = std::dynamic_pointer_cast<FileSystemItem>(node->childAtIndex(0));
    EXPECT_EQ(year->fullPath(), root + QStringLiteral("/2019"));
    // A child's identifier is its parent's plus a slash and its own name, so it grows from
    // "Pictures" to "Pictures/2019" and then "Pictures/2019/June".
    EXPECT_EQ(year->selectionIdentifier(), QStringLiteral("Pictures/2019"));
    EXPECT_EQ(std::dynamic_pointer_cast<FileSystemItem>(year->childAtIndex(0))->selectionIdentifier(),
              QStringLiteral("Pictures/2019/June"));

    // Two nodes for one folder: the same item, not the same object.
    const auto again = FileSystemItem::initWithURL(QUrl::fromLocalFile(root), true);
    EXPECT_TRUE(node->isEqualItem(again));
    EXPECT_FALSE(node->isEqual(again.get()));
    // A vanished folder has no children and is no directory any more.
    QDir(root + QStringLiteral("/Travel")).removeRecursively();
    // The parent was not invalidated, so its cached list still holds "Travel" at index 3 although
    // the folder is gone.
    const auto travel = std::dynamic_pointer_cast<FileSystemItem>(node->childAtIndex(3));
    EXPECT_FALSE(travel->itemExists());
    // Calls fetchedChildren() directly to look at the disk again instead of reading cached
    // children.
    EXPECT_TRUE(travel->fetchedChildren().isEmpty());
    EXPECT_FALSE(travel->isDirectory());
}

TEST_F(FolderNodes, VolumeRootShowsItsLabelOrSlash)
{
    const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(QStringLiteral("/")), true);
    EXPECT_EQ(node->name(), QStringLiteral("/"));
    EXPECT_EQ(node->fullPath(), QStringLiteral("/"));
    const QString label = FileSystemItem::volumeLabelForPath(QStringLiteral("/"));
    // The label depends on the machine running the test, so the expected text is worked out here:
    // the label if there is one, otherwise the slash.
    EXPECT_EQ(node->displayName(), label.isEmpty() ? QStringLiteral("/") : label);
}

TEST_F(FolderNodes, PathsMatchByWholeComponents)
{
    // A folder contains itself and whatever lies below it. "/AB/C" begins with the characters
    // "/A", but its first component is "AB", so it is outside. An empty folder path contains
    // nothing.
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {{"/A/B/C", "/A", true}, {"/A", "/A", true}, {"/AB/C", "/A", false},
                 {"/A", "/A/B", false}, {"/x", "/", true}, {"/A/B", "", false}};
    for (const auto& c : cases)
        EXPECT_EQ(FileSystemItem::pathIsInside(QString::fromLatin1(c.path), QString::fromLatin1(c.folder)), c.inside)
            << c.path << " in " << c.folder;
}

TEST_F(FolderNodes, BadNamesAndLinkLoopsAreNeverChildren)
{
    const QString odd = QDir(tmp.path()).filePath(QStringLiteral("odd"));
    // Spaces, line breaks and leading dashes are legal in folder names, so these four have to be
    // listed.
    sidebar_test::makeTree(odd, {"with space/", "new\nline/", "-dash/", "plain/"});
    // The bytes ff and fe never occur in UTF-8, so the name is built as raw bytes and passed
    // straight to mkdir. The second escape ends at "n", which is not a hex digit.
    const QByteArray invalid = QFile::encodeName(odd) + "/bad\xff\xfename";
    ASSERT_EQ(mkdir(invalid.constData(), 0755), 0);
    // "a" leads to the parent of the listed folder, so following it would come round to "odd"
    // again. "b" points to itself and never resolves.
    ASSERT_TRUE(sidebar_test::makeLink(QStringLiteral(".."), odd + QStringLiteral("/a")));
    ASSERT_TRUE(sidebar_test::makeLink(odd + QStringLiteral("/b"), odd + QStringLiteral("/b")));
    const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(odd), true);
    EXPECT_EQ(namesOf(node->children()), QStringList({"-dash", "new\nline", "plain", "with space"}));
    rmdir(invalid.constData()); // a name Qt cannot spell, so its temporary folder cannot remove it
}

TEST_F(FolderNodes, SectionsFollowTheSharedFolderList)
{
    QStringList folders;
    for (int i = 0; i < 4; ++i) {
        folders << QDir(tmp.path()).filePath(QStringLiteral("f%1").arg(i));
        QDir().mkpath(folders.last());
    }
    auto window1 = std::make_shared<LocationsFilesItem>();
    auto section = std::dynamic_pointer_cast<FilesSectionItem>(window1->sectionItem());
    ASSERT_TRUE(section);
    EXPECT_EQ(section->displayName(), QStringLiteral("Folders"));
    for (const QString& folder : folders) {
        const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(folder), true);
        // Position 99 is beyond the end, so each folder is appended and the order stays f0 to f3.
        // A null result means success.
        EXPECT_TRUE(section->insertItem(node, QUrl::fromLocalFile(folder), 99).isNull());
    }
    EXPECT_EQ(namesOf(section->children()), QStringList({"f0", "f1", "f2", "f3"}));

    // 0 → 3 lands at 2, in the list and the rows alike; 3 → 0 lands at 0.
    EXPECT_TRUE(section->moveItem(section->childAtIndex(0), 0, 3).isNull());
    // The target counts positions before the row is taken out: once f0 leaves 0, the gap before f3
    // is at 2 instead of 3. Moving towards the front needs no such shift.
    EXPECT_EQ(namesOf(section->children()), QStringList({"f1", "f2", "f0", "f3"}));
    EXPECT_TRUE(section->moveItem(section->childAtIndex(3), 3, 0).isNull());
    EXPECT_EQ(namesOf(section->children()), QStringList({"f3", "f1", "f2", "f0"}));
    // Moving rows also reorders the shared list, so f3 comes first there too.
    EXPECT_EQ(section->monitor()->urlArray().first().toLocalFile(), folders[3]);

    // A second window's section over the same list: both remove "f3", the list loses one.
    auto window2 = std::make_shared<LocationsFilesItem>();
    auto section2 = std::dynamic_pointer_cast<FilesSectionItem>(window2->sectionItem());
    // Nothing was inserted through this section; its four rows come from the shared list.
    EXPECT_EQ(section2->childrenCount(), 4);
    EXPECT_TRUE(section->removeItem(section->childAtIndex(0), 0));
    // This section still has its own row for f3, though the list has already lost that folder.
    // Removing whatever is now first in the list would take f1 as well, and the size check below
    // would find 2 instead of 3.
    EXPECT_TRUE(section2->removeItem(section2->childAtIndex(0), 0));
    EXPECT_EQ(section->monitor()->urlArray().size(), 3);
    EXPECT_EQ(namesOf(section2->children()), QStringList({"f1", "f2", "f0"}));

    // The list survives: a fresh monitor reads the same three.
    FileSystemMonitor::resetSharedMonitors();
    // With the shared monitors reset, this section cannot draw on the earlier monitor's memory and
    // must get the folders from what was stored.
    auto reread = std::make_shared<LocationsFilesItem>();
    EXPECT_EQ(namesOf(reread->sectionItem()->children()), QStringList({"f1", "f2", "f0"}));
}
