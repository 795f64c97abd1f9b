#include "OutlineModelWatch.h"
#include "SidebarDoubles.h"

#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace sidebar_test;

namespace {

QStringList relative(const QList<QUrl>& urls, const QString& root)
{
    QStringList names;
    for (const QUrl& url : urls)
        names << QDir(root).relativeFilePath(url.toLocalFile());
    return names;
}

struct FolderBrowser : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        clearFolderLists();
        DispatchVirtualClock::install();
    }
    void TearDown() override
    {
        DispatchVirtualClock::uninstall();
        clearFolderLists();
    }
    QString path(const QString& name) const { return QDir(tmp.path()).filePath(name); }
    void list(const QString& listName, const QString& folder)
    {
        QDir().mkpath(path(folder));
        const auto monitor = FileSystemMonitor::sharedMonitorForName(listName);
        ASSERT_TRUE(monitor->insertURL(QUrl::fromLocalFile(path(folder)), int(monitor->urlArray().size())).isNull());
    }
    QStringList listed(const QString& listName) const
    {
        QStringList names;
        for (const QUrl& url : FileSystemMonitor::sharedMonitorForName(listName)->urlArray())
            names << url.fileName();
        return names;
    }
    void postChange(const QStringList& paths)
    {
        NSNotificationCenter::defaultCenter().postNotificationName(kDirectoryChangedNotification, nullptr,
                                                                   {{kDirectoryChangedPathsKey, paths}});
    }
    QTemporaryDir tmp;
};

} // namespace

TEST_F(FolderBrowser, ListsPhotosAndMoviesFlatOrDeep)
{
    const QString root = path(QStringLiteral("album"));
    makeTree(root, {"a.jpg", "b.mov", "c.txt", "d/e.jpg", "d/f.txt", ".hidden.jpg", "x.app/inner.jpg", "pics.jpg/inside.png"});
    ASSERT_TRUE(makeLink(root, root + QStringLiteral("/d/loop")));
    ASSERT_TRUE(makeLink(root + QStringLiteral("/self"), root + QStringLiteral("/self")));
    const struct {
        bool deep;
        QStringList expected;
    } cases[] = {
        {false, {"a.jpg", "b.mov", "pics.jpg"}},
        {true, {"a.jpg", "b.mov", "pics.jpg", "d/e.jpg", "pics.jpg/inside.png"}},
    };
    for (const auto& c : cases) {
        const FolderListingResult result = listFolderContents(root, c.deep, nullptr);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(relative(result.urls, root), c.expected) << (c.deep ? "deep" : "flat");
    }
    // Cancelled after the first entry: nothing at all.
    int asked = 0;
    const FolderListingResult cancelled = listFolderContents(root, true, [&] { return ++asked > 1; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(cancelled.urls.isEmpty());
    // An unreadable folder lists nothing, without an error.
    EXPECT_TRUE(listFolderContents(path(QStringLiteral("missing")), true, nullptr).urls.isEmpty());
}

TEST_F(FolderBrowser, UnreadableFolderListsEmptyForAnUnprivilegedUser)
{
    if (geteuid() != 0) {
        const QString root = path(QStringLiteral("locked"));
        makeTree(root, {"a.jpg"});
        ASSERT_EQ(chmod(QFile::encodeName(root).constData(), 0), 0);
        EXPECT_TRUE(listFolderContents(root, true, nullptr).urls.isEmpty());
        const auto node = FileSystemItem::initWithURL(QUrl::fromLocalFile(root), true);
        EXPECT_TRUE(node->children().isEmpty());
        EXPECT_TRUE(node->isDirectory()) << "a folder that cannot be listed is still a folder";
        chmod(QFile::encodeName(root).constData(), 0755);
        return;
    }
    runAgainAsNobody("FolderBrowser.UnreadableFolderListsEmptyForAnUnprivilegedUser");
}

TEST_F(FolderBrowser, ProgressWaitsThenThrottles)
{
    // Reports at most every 0.1 s, and only after 0.2 s of listing.
    const struct {
        double at;
        bool reported;
    } steps[] = {{0.05, false}, {0.15, false}, {0.21, true}, {0.25, false}, {0.30, false}, {0.32, true}, {0.9, true}};
    ListingProgressThrottle throttle(0);
    for (const auto& step : steps)
        EXPECT_EQ(throttle.shouldReport(step.at), step.reported) << step.at;
}

TEST_F(FolderBrowser, ShortListingsShowNoProgress)
{
    list(QStringLiteral("Locations"), QStringLiteral("Big"));
    for (int i = 0; i < 30; ++i)
        QDir().mkpath(path(QStringLiteral("Big/sub%1/deeper").arg(i)));
    NSUserDefaults::standardUserDefaults().setBool(true, kDeeplyTraverseFoldersKey);
    SidebarWindow w;
    w.sidebar.updateCollectionView(std::dynamic_pointer_cast<FilePhotoItem>(w.sidebar.locationsNode()->sectionItem()->childAtIndex(0)));
    ASSERT_TRUE(w.waitForResults(1));
    EXPECT_EQ(w.grid.results.last()->count(), 0);
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kDeeplyTraverseFoldersKey);
    // The clock stood still: a listing this short never shows progress.
    EXPECT_TRUE(w.status->stringValue().isEmpty());
}

TEST_F(FolderBrowser, ProgressNamesTheFolderAndTheSubPathBeingRead)
{
    // Not a listed folder: watching thousands of folders is not what this measures.
    const QString big = path(QStringLiteral("Big"));
    for (int i = 0; i < 3000; ++i)
        QDir().mkpath(QStringLiteral("%1/sub%2").arg(big).arg(i, 4, 10, QLatin1Char('0')));
    NSUserDefaults::standardUserDefaults().setBool(true, kDeeplyTraverseFoldersKey);
    SidebarWindow w;
    w.status->setHidden(true);
    QStringList texts;
    w.sidebar.updateCollectionView(FileSystemItem::initWithURL(QUrl::fromLocalFile(big), true));
    // The listing reads the dispatch clock: step it while the listing runs.
    std::int64_t stepped = 0;
    while (w.grid.results.isEmpty() && stepped < 600 * NSEC_PER_SEC) {
        DispatchVirtualClock::advance(NSEC_PER_SEC / 20);
        stepped += NSEC_PER_SEC / 20;
        QCoreApplication::processEvents();
        if (texts.isEmpty() || texts.last() != w.status->stringValue())
            texts << w.status->stringValue();
    }
    NSUserDefaults::standardUserDefaults().removeObjectForKey(kDeeplyTraverseFoldersKey);
    ASSERT_FALSE(w.grid.results.isEmpty());
    texts.removeAll(QString());
    if (texts.isEmpty())
        GTEST_SKIP() << "the listing finished before the clock passed 0.2 s";
    EXPECT_FALSE(w.status->isHidden());
    EXPECT_TRUE(texts.first().startsWith(QStringLiteral("Loading \u201cBig\u201d: /sub"))) << texts.first().toStdString();
    // At most one report per 0.1 s of the clock that went by, none in the first 0.2 s.
    EXPECT_LE(texts.size(), (stepped - NSEC_PER_SEC / 5) / (NSEC_PER_SEC / 10) + 1);
}

TEST_F(FolderBrowser, TwoWindowsReplayAddRemoveAndMoveWithoutPostingAgain)
{
    for (const char* name : {"f0", "f1", "f2", "f3"})
        list(QStringLiteral("Locations"), QString::fromLatin1(name));
    SidebarWindow one;
    SidebarWindow two;
    OutlineModelWatch watch(two.browser);
    int adds = 0, removes = 0, moves = 0;
    NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
    const auto t1 = center.addObserverForName(kAddFileSystemItemNotification, nullptr, nullptr, [&](const NSNotification&) { ++adds; });
    const auto t2 = center.addObserverForName(kRemoveFileSystemItemNotification, nullptr, nullptr, [&](const NSNotification&) { ++removes; });
    const auto t3 = center.addObserverForName(kMoveFileSystemItemNotification, nullptr, nullptr, [&](const NSNotification&) { ++moves; });

    QDir().mkpath(path(QStringLiteral("new")));
    EXPECT_TRUE(one.sidebar.addFileSystemItem(FileSystemItem::initWithURL(QUrl::fromLocalFile(path(QStringLiteral("new"))), true),
                                              one.sidebar.locationsNode(), 1, true));
    const QStringList afterAdd{"Locations", "f0", "new", "f1", "f2", "f3"};
    EXPECT_EQ(one.rowNames(one.browser), afterAdd);
    EXPECT_EQ(two.rowNames(two.browser), afterAdd);
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(listed(QStringLiteral("Locations")), afterAdd.mid(1));

    // An index past the end lands at the end, and is announced as such.
    QDir().mkpath(path(QStringLiteral("last")));
    one.sidebar.addFileSystemItem(FileSystemItem::initWithURL(QUrl::fromLocalFile(path(QStringLiteral("last"))), true),
                                  one.sidebar.locationsNode(), 40, true);
    EXPECT_EQ(two.rowNames(two.browser).last(), QStringLiteral("last"));

    two.clickRow(two.browser, two.rowOf(two.browser, QStringLiteral("f2")));
    const auto first = std::dynamic_pointer_cast<FileSystemItem>(one.sidebar.folderFileSystemItems().first());
    one.sidebar.removeFileSystemItem(first, one.sidebar.locationsNode(), true);
    EXPECT_EQ(two.rowNames(two.browser), QStringList({"Locations", "new", "f1", "f2", "f3", "last"}));
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(listed(QStringLiteral("Locations")), QStringList({"new", "f1", "f2", "f3", "last"}));
    EXPECT_EQ(two.selectedName(), QStringLiteral("f2")) << "the other window keeps its selection";

    const auto moved = std::dynamic_pointer_cast<FileSystemItem>(one.sidebar.folderFileSystemItems().first());
    one.sidebar.moveFileSystemItemForRootItem(one.sidebar.locationsNode(), moved, 0, 3, true);
    const QStringList afterMove{"Locations", "f1", "f2", "new", "f3", "last"};
    EXPECT_EQ(one.rowNames(one.browser), afterMove);
    EXPECT_EQ(two.rowNames(two.browser), afterMove);
    EXPECT_TRUE(watch.failures().isEmpty()) << watch.failures().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(listed(QStringLiteral("Locations")), afterMove.mid(1));
}

TEST_F(FolderBrowser, DiskChangesReloadRowsAndDropVanishedFavourites)
{
    list(QStringLiteral("Locations"), QStringLiteral("Top"));
    makeTree(path(QStringLiteral("Top")), {"one/", "two/"});
    list(QStringLiteral("Favorites"), QStringLiteral("Fav"));
    SidebarWindow w;
    OutlineModelWatch watch(w.browser);
    const long top = w.rowOf(w.browser, QStringLiteral("Top"));
    w.browser->expandItem(w.browser->itemAtRow(top));
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Top", "one", "two"}));
    w.clickRow(w.browser, top);
    ASSERT_TRUE(w.waitForResults(1));

    // A subfolder renamed: the folder's rows follow and the selection stays.
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("Top/two")), path(QStringLiteral("Top/zwei"))));
    postChange({path(QStringLiteral("Top"))});
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Top", "one", "zwei"}));
    EXPECT_EQ(w.selectedName(), QStringLiteral("Top"));
    EXPECT_TRUE(w.waitForResults(2)) << "the grid is refreshed";

    // A change inside a Photos library, in any letter case, is none of the sidebar's business.
    ASSERT_TRUE(QDir(path(QStringLiteral("Fav"))).removeRecursively());
    postChange({path(QStringLiteral("Top/Lib.PhotosLibrary/database"))});
    EXPECT_EQ(w.rowNames(w.favorites), QStringList({"Favorites", "Fav"}));

    // Any other change drops the vanished favourite, and says so.
    int removals = 0;
    const auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        kRemoveFileSystemItemNotification, nullptr, nullptr, [&](const NSNotification& n) {
            removals += n.userInfo.value(kFileSystemUpdateFullPathKey).toString() == path(QStringLiteral("Fav"));
        });
    postChange({path(QStringLiteral("Top/one"))});
    EXPECT_EQ(w.rowNames(w.favorites), QStringList({"Favorites"}));
    EXPECT_TRUE(watch.failures().isEmpty()) << watch.failures().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(listed(QStringLiteral("Favorites")).isEmpty());
}

TEST_F(FolderBrowser, AFolderMadeOnDiskKeepsTheOpenTreeAndTheChosenFolder)
{
    list(QStringLiteral("Locations"), QStringLiteral("Top"));
    makeTree(path(QStringLiteral("Top")), {"b/", "b/inner/", "c/", "c/deep/"});
    SidebarWindow w;
    OutlineModelWatch watch(w.browser);
    for (const QString& name : {QStringLiteral("Top"), QStringLiteral("b"), QStringLiteral("c")})
        w.browser->expandItem(w.browser->itemAtRow(w.rowOf(w.browser, name)));
    ASSERT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Top", "b", "inner", "c", "deep"}));
    w.clickRow(w.browser, w.rowOf(w.browser, QStringLiteral("deep")));
    ASSERT_TRUE(w.waitForResults(1));
    const QString chosen = w.controller.doc->lastBrowserItemSelected();
    ASSERT_TRUE(chosen.endsWith(QStringLiteral("deep"))) << chosen.toStdString();

    // A folder made above the chosen one, and one made inside an open subfolder: the rows move
    // down, nothing closes, and the window keeps the folder it shows.
    for (const char* made : {"a", "b/more"}) {
        SCOPED_TRACE(made);
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Top/") + QLatin1String(made))));
        postChange({QFileInfo(path(QStringLiteral("Top/") + QLatin1String(made))).path()});
        dispatch_main_queue_drain();
        EXPECT_EQ(w.selectedName(), QStringLiteral("deep"));
        EXPECT_EQ(w.controller.doc->lastBrowserItemSelected(), chosen);
    }
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Top", "a", "b", "inner", "more", "c", "deep"}));
    EXPECT_TRUE(watch.failures().isEmpty()) << watch.failures().join(QLatin1Char('\n')).toStdString();
}

TEST_F(FolderBrowser, ChangesOnDiskArriveThroughTheMonitor)
{
    list(QStringLiteral("Locations"), QStringLiteral("Watched"));
    makeTree(path(QStringLiteral("Watched")), {"old/"});
    SidebarWindow w;
    OutlineModelWatch watch(w.browser);
    w.browser->expandItem(w.browser->itemAtRow(1));
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Watched", "old"}));
    QDir().mkpath(path(QStringLiteral("Watched/new")));
    const bool arrived = QTest::qWaitFor([&] {
        DispatchVirtualClock::advance(NSEC_PER_SEC / 10);
        return w.rowNames(w.browser).contains(QStringLiteral("new"));
    }, 5000);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Watched", "new", "old"}));

    // A folder deleted between the outline's count and its request for children.
    ASSERT_TRUE(QDir(path(QStringLiteral("Watched/old"))).removeRecursively());
    const auto node = w.sidebar.folderFileSystemItems().first();
    EXPECT_EQ(node->childrenCount(), 2);
    EXPECT_TRUE(node->childAtIndex(1)->children().isEmpty());
    postChange({path(QStringLiteral("Watched"))});
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Watched", "new"}));
    EXPECT_TRUE(watch.failures().isEmpty()) << watch.failures().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(node->childAtIndex(5), nullptr);
}

TEST_F(FolderBrowser, MountsUnderAListedFolderAreChanges)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    list(QStringLiteral("Locations"), QStringLiteral("Host"));
    makeTree(path(QStringLiteral("Host")), {"mnt/"});
    if (mount("tmpfs", QFile::encodeName(path(QStringLiteral("Host/mnt"))).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    makeTree(path(QStringLiteral("Host/mnt")), {"onTmpfs/"});
    list(QStringLiteral("Locations"), QStringLiteral("Host/mnt/onTmpfs"));
    SidebarWindow w;
    OutlineModelWatch watch(w.browser);
    w.browser->expandItem(w.browser->itemAtRow(1));
    w.browser->expandItem(w.browser->itemAtRow(w.rowOf(w.browser, QStringLiteral("mnt"))));
    EXPECT_TRUE(w.rowNames(w.browser).contains(QStringLiteral("onTmpfs")));
    ASSERT_EQ(umount(QFile::encodeName(path(QStringLiteral("Host/mnt"))).constData()), 0);
    postChange({path(QStringLiteral("Host/mnt")), path(QStringLiteral("Host/mnt/onTmpfs"))});
    EXPECT_TRUE(watch.failures().isEmpty()) << watch.failures().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w.rowNames(w.browser), QStringList({"Locations", "Host", "mnt"})) << "the listed folder on it vanished";
}

TEST_F(FolderBrowser, ThousandsOfFoldersAndOddNames)
{
    const QString root = path(QStringLiteral("many"));
    for (int i = 0; i < 3000; ++i)
        QDir().mkpath(QStringLiteral("%1/f%2").arg(root).arg(i, 4, 10, QLatin1Char('0')));
    makeTree(root, {"with space/", "-dash/", "new\nline/"});
    // Link loops and a name that is not UTF-8 are never rows.
    ASSERT_TRUE(makeLink(QStringLiteral(".."), root + QStringLiteral("/a")));
    ASSERT_TRUE(makeLink(root + QStringLiteral("/b"), root + QStringLiteral("/b")));
    const QByteArray invalid = QFile::encodeName(root) + "/bad\xff\xfename";
    ASSERT_EQ(mkdir(invalid.constData(), 0755), 0);
    list(QStringLiteral("Locations"), QStringLiteral("many"));
    SidebarWindow w;
    OutlineModelWatch watch(w.browser);
    w.browser->expandItem(w.browser->itemAtRow(1));
    EXPECT_EQ(w.browser->numberOfRows(), 2 + 3003);
    EXPECT_EQ(w.rowNames(w.browser).mid(2, 2), QStringList({"-dash", "f0000"}));
    EXPECT_EQ(w.rowNames(w.browser).last(), QStringLiteral("with space"));
    w.browser->expandItem(w.browser->itemAtRow(w.rowOf(w.browser, QStringLiteral("-dash"))));
    w.browser->collapseItem(w.browser->itemAtRow(1));
    EXPECT_EQ(w.browser->numberOfRows(), 2);
    NSOutlineViewItemModel* model = w.browser->itemModel();
    const QModelIndex many = model->indexForItem(w.browser->itemAtRow(1));
    ASSERT_TRUE(many.isValid());
    EXPECT_EQ(model->parent(many), model->index(0, 0)) << "under the Locations section";
    EXPECT_EQ(model->rowCount(many), 0);
    EXPECT_TRUE(watch.failures().isEmpty()) << watch.failures().join(QLatin1Char('\n')).toStdString();
    rmdir(invalid.constData()); // a name Qt cannot spell, so its temporary folder cannot remove it
}
