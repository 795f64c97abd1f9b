/*
 * Drives the grid's controller through its menu commands and checks what comes of them in the
 * asset objects, on disk, in the undo manager and in the recorded alerts. A test shows a folder or
 * a library album, selects items, sends a command with a menu item as sender, then settles or
 * waits, since much of the work ends later on the main queue. Refilters are counted by a library
 * wrapped around the grid's own, or seen by the controller's last filter time moving. Cases that
 * depend on file permissions start this same binary again as an unprivileged user and judge its
 * output.
 */
#include "tests/app/browser/GridCommandsFixture.h"

#include "app/library/CollectionSelection.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/CommonLibraryProtocol.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PhotoLibrary.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "LumoraExtension/library/PHURLFetchResult.h"
#include <QProcess>
#include <QStandardPaths>
#include "tests/support/FakeFileManager.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ChildTest.h"

#include <unistd.h>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

/// The grid's library, with a count of the filtered fetches asked of it.
struct CountingLibrary : CommonLibraryProtocol {
    explicit CountingLibrary(std::shared_ptr<CommonLibraryProtocol> library) : inner(std::move(library)) {}
    // Public so that the helper which installs the wrapper can put the wrapped library back
    // afterwards.
    std::shared_ptr<CommonLibraryProtocol> inner;
    int fetches = 0;
    // Plain fetches pass through uncounted, so the count stands for filtered fetches alone.
    std::shared_ptr<PHFetchResult<PHAsset>> fetchAssetsInAssetCollection(const std::shared_ptr<PHAssetCollection>& c,
                                                                         const PHFetchOptions* options) override
    {
        return inner->fetchAssetsInAssetCollection(c, options);
    }
    void filteredFetchResultForAssetCollection(const std::shared_ptr<PHAssetCollection>& c,
                                               const QList<std::shared_ptr<BrowserFilter>>& filters, int sortOrderTag,
                                               bool reindex, bool filterAny, FilteredFetchCompletion completion) override
    {
        // Counted when asked, before the completion runs, so a fetch that answers late still
        // counts.
        ++fetches;
        inner->filteredFetchResultForAssetCollection(c, filters, sortOrderTag, reindex, filterAny, std::move(completion));
    }
};

// Adds two known Finder tags to the commands fixture, plus readers for the state of an item. The
// tests rely on the order of those tags: the tag number of a "changeTags:" item is a position in
// the list, so 0 means Red and 1 means Blue.
class GridMetadataCommandsTest : public CommandsTest {
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        // Must follow the base set-up and come before any tag command. The position in this list
        // is what the commands use; "l" is not an index into it.
        FinderTagsManager::sharedManager().parseFinderTagDictionary(
            {QVariantMap{{"n", "Red"}, {"l", 6}}, QVariantMap{{"n", "Blue"}, {"l", 4}}});
    }
    // The cast is unchecked: call it only while the grid shows a folder, whose assets are URL
    // assets. Tests over a library album go through asset() instead.
    std::shared_ptr<PHURLAsset> file(long item) const { return std::static_pointer_cast<PHURLAsset>(asset(item)); }
    qint64 rating(long item) const { return PHAssetOV::rating(asset(item)); }
    bool flagged(long item) const { return PHAssetOV::flagged(asset(item)); }
    // Reads the file itself, while file(item)->tags() gives what the asset object holds. Tests
    // compare both to catch a write that reached only one of them.
    QStringList tagsOnDisk(long item) const { return tagNamesForPath(file(item)->url().toLocalFile()); }
    /// How many fetches the grid asks its library for while `work` and what it queued run.
    int fetchesDuring(const std::function<void()>& work)
    {
        // The wrapper goes around whatever library the controller has now, so results stay the
        // same and only the counting is added.
        auto counting = std::make_shared<CountingLibrary>(controller->library());
        controller->setLibrary(counting);
        work();
        // A block run by one drain may queue another, so the queue is drained twenty times rather
        // than once. A fetch asked for after that is not in the count.
        for (int i = 0; i < 20; ++i)
            dispatch_main_queue_drain();
        // Put back before returning, so that a second call wraps the plain library and not an
        // earlier counter.
        controller->setLibrary(counting->inner);
        return counting->fetches;
    }
};

// The edge cases of the metadata commands on real files and the files database, one table.
TEST_F(GridMetadataCommandsTest, RatingsFlagsAndTagsOnRealFiles)
{
    makeGrid();
    show(folder("Trip", {"a.jpg", "b.jpg", "c.jpg"}, {0, 3, 5}), "trip");
    // The tags are set in the asset and on disk alike, so that both start equal and a later
    // difference can only come from a command.
    file(0)->setTags({"Red"});
    setTagNamesForPath(file(0)->url().toLocalFile(), {"Red"});
    file(1)->setTags({"Red", "Blue"});
    setTagNamesForPath(file(1)->url().toLocalFile(), {"Red", "Blue"});

    // One command and the state expected after it; the three lists are indexed by item, 0 to 2.
    struct Step {
        const char* what;
        QList<long> selection;
        const char* action;
        long tag;
        QList<qint64> ratings;
        QList<bool> flags;
        QList<QStringList> tags;
    };
    // The rows build on each other: a row starts from the state the row before it left, so they
    // cannot be reordered or removed singly. For "changeRating:" the tag 10 adds a star and -10
    // takes one, while other values are the rating itself. Thus 0, 3, 5 become 1, 4, 5 with the
    // last held at five, then item 1 goes back to 3 and item 2 is set to -1.
    const Step steps[] = {
        {"flag a mixed pair: both flagged", {0, 1}, "changeFlag:", 0, {0, 3, 5}, {true, true, false}, {{"Red"}, {"Red", "Blue"}, {}}},
        {"flag them again: both unflagged", {0, 1}, "changeFlag:", 0, {0, 3, 5}, {false, false, false}, {{"Red"}, {"Red", "Blue"}, {}}},
        {"one star more, clamped at five", {0, 1, 2}, "changeRating:", 10, {1, 4, 5}, {false, false, false}, {{"Red"}, {"Red", "Blue"}, {}}},
        {"one star less", {1}, "changeRating:", -10, {1, 3, 5}, {false, false, false}, {{"Red"}, {"Red", "Blue"}, {}}},
        {"rejected", {2}, "changeRating:", -1, {1, 3, -1}, {false, false, false}, {{"Red"}, {"Red", "Blue"}, {}}},
        {"Red on a selection all carrying it: removed", {0, 1}, "changeTags:", 0, {1, 3, -1}, {false, false, false}, {{}, {"Blue"}, {}}},
        {"Blue where one lacks it: added, the other keeps it", {1, 2}, "changeTags:", 1, {1, 3, -1}, {false, false, false}, {{}, {"Blue"}, {"Blue"}}},
        {"a tag outside the list: nothing", {0, 1, 2}, "changeTags:", 7, {1, 3, -1}, {false, false, false}, {{}, {"Blue"}, {"Blue"}}},
        {"changeTag: (the submenu holder): nothing", {0, 1, 2}, "changeTag:", 0, {1, 3, -1}, {false, false, false}, {{}, {"Blue"}, {"Blue"}}},
    };
    for (const Step& step : steps) {
        select(step.selection);
        const auto sender = menuItem(step.action, step.tag);
        // Sent by selector, as a menu would, so the table can name the action and "changeTag:"
        // runs through the same dispatch as the others.
        controller->tryToPerform(SEL(step.action), sender.get());
        settle();
        for (long i = 0; i < 3; ++i) {
            EXPECT_EQ(rating(i), step.ratings[i]) << step.what << " item " << i;
            EXPECT_EQ(flagged(i), step.flags[i]) << step.what << " item " << i;
            EXPECT_EQ(file(i)->tags(), step.tags[i]) << step.what << " item " << i;
            EXPECT_EQ(tagsOnDisk(i), step.tags[i]) << step.what << " item " << i << " on disk";
        }
    }
    EXPECT_TRUE(alerts().isEmpty()) << qPrintable(alerts().join('|'));
    // Each command was one undo step, under the metadata manager's names.
    NSUndoManager* undo = controller->gridUndoManager();
    // The last two rows changed nothing and must not have registered a step, so the top of the
    // stack is still the row that added Blue to items 1 and 2.
    EXPECT_EQ(undo->undoActionName(), "Change Tag");
    undo->undo();
    // Item 2 had gained Blue from that row and loses it. Item 1 carried Blue before, so undoing
    // must leave it there.
    EXPECT_EQ(file(2)->tags(), QStringList());
    EXPECT_EQ(tagsOnDisk(1), QStringList{"Blue"});
}

// A failing tag write: one alert for the command with the first error, the other files done.
TEST_F(GridMetadataCommandsTest, FailingTagWritesGiveOneAlertPerCommand)
{
    makeGrid();
    show(folder("Tags", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}), "tags");
    // Two of four cannot carry tags: one lives on a file system without user extended
    // attributes, the other is a device.
    for (const auto& [item, target] : {std::pair<long, const char*>{1, "/proc/version"}, {3, "/dev/null"}}) {
        // The file is replaced by a link of the same name after the grid has listed it, so the
        // item keeps its path while a tag write follows the link to a target that refuses it.
        const QString path = file(item)->url().toLocalFile();
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(target, path));
    }
    select({0, 1, 2, 3});
    QStringList logged;
    // The handler is global and the lambda refers to a local list, so the previous one is kept and
    // put back before the first ASSERT, which could leave the function early.
    const NSLogHandler previous = setNSLogHandler([&](const QString& line) {
        if (line.contains("unable to change the tags of"))
            logged << line;
    });
    controller->changeTags(menuItem("changeTags:", 0).get());
    settle();
    setNSLogHandler(previous);
    ASSERT_EQ(alerts().size(), 1) << qPrintable(alerts().join('|'));
    EXPECT_TRUE(alerts().first().startsWith("The tags of a file could not be changed: ")) << qPrintable(alerts().first());
    for (long i = 0; i < 4; ++i) {
        // Items 1 and 3 are the links, so an odd index means no tag and an even one means Red.
        const QStringList carried = i % 2 ? QStringList() : QStringList{"Red"};
        EXPECT_EQ(file(i)->tags(), carried) << i << ": the grid shows what the file carries";
        // Only the ordinary files are read back from disk; the odd paths lead to system files.
        if (i % 2 == 0) {
            EXPECT_EQ(tagsOnDisk(i), carried) << i;
        }
    }
    // Every failure has its own log line, naming its file.
    ASSERT_EQ(logged.size(), 2) << qPrintable(logged.join('\n'));
    // The failures are expected in selection order, item 1 before item 3.
    EXPECT_TRUE(logged[0].contains(file(1)->url().toLocalFile())) << qPrintable(logged[0]);
    EXPECT_TRUE(logged[1].contains(file(3)->url().toLocalFile())) << qPrintable(logged[1]);
}

// Files removed from disk after the grid listed them: the metadata commands skip them and do
// the others, the trash says which failed, and nothing is made in the missing file's place.
TEST_F(GridMetadataCommandsTest, FilesDeletedBeforeTheCommand)
{
    // Moves the user's data folder, and with it the trash, under the test's home. The last check
    // lists Trash/files there.
    ScopedEnv data("XDG_DATA_HOME", home() + "/data");
    makeGrid();
    show(folder("Gone", {"a.jpg", "b.jpg", "c.jpg"}, {1, 1, 1}), "gone");
    QStringList paths;
    // The paths are noted while the grid still shows the three items; after the trash command they
    // could not be asked for by index with certainty.
    for (long i = 0; i < 3; ++i)
        paths << file(i)->url().toLocalFile();
    // Deleted behind the grid's back: the item stays listed and selected, and the commands meet
    // the missing file themselves.
    ASSERT_TRUE(QFile::remove(paths[1]));
    select({0, 1, 2});

    // Three commands follow without settling in between, so their queued work may overlap. The
    // rating goes from 1 to 4, the flag from off to on, and tag 0 adds Red.
    controller->changeRating(menuItem("changeRating:", 4).get());
    controller->changeFlag(menuItem("changeFlag:").get());
    controller->changeTags(menuItem("changeTags:", 0).get());
    settle();
    for (long i : {0, 2}) {
        EXPECT_EQ(rating(i), 4) << i;
        EXPECT_TRUE(flagged(i)) << i;
        EXPECT_EQ(tagsOnDisk(i), QStringList{"Red"}) << i;
    }
    EXPECT_TRUE(file(1)->tags().isEmpty()) << "the missing file is skipped";
    EXPECT_TRUE(alerts().isEmpty()) << qPrintable(alerts().join('|'));
    // One undo takes back only the last command, the tag change; the ratings and flags stay.
    controller->gridUndoManager()->undo();
    EXPECT_TRUE(tagsOnDisk(0).isEmpty()) << "its undo step holds the others";

    // Emptied so that the wait below can only end on an alert from the trash command.
    m_notices->messages.clear();
    controller->moveToTrash(menuItem("moveToTrash:").get());
    // Moving to the trash finishes later. The alert is the sign that it is done, and only then are
    // the files looked at.
    ASSERT_TRUE(waitFor([&] { return !alerts().isEmpty(); }));
    EXPECT_TRUE(alerts().first().startsWith("Some items could not be moved to the Trash:")) << qPrintable(alerts().first());
    EXPECT_FALSE(QFileInfo::exists(paths[0]));
    EXPECT_FALSE(QFileInfo::exists(paths[2]));
    EXPECT_FALSE(QFileInfo::exists(paths[1])) << "nothing made in its place";
    // Item 1 must not appear: just the two files that still existed went to the trash.
    EXPECT_EQ(QDir(home() + "/data/Trash/files").entryList(QDir::Files), (QStringList{"a.jpg", "c.jpg"}));
}

// Fixture for the two reveal commands, with a sidebar double that notes the paths it is asked to
// open and changes nothing.
class GridRevealTest : public CommandsTest {
protected:
    struct Sidebar : SidebarServices {
        QStringList expanded;
        void setupAndRestoreSelection(bool) override {}
        QString toolbarImageNamed(const QString& name, bool) override { return name; }
        void expandCurrentItemToShowSubItemWithFullPath(const QString& path) override { expanded << path; }
    };
    QString path(long item) const { return std::static_pointer_cast<PHURLAsset>(asset(item))->url().toLocalFile(); }
};

// Reveal: the selected files go to the file manager in one call; when nobody answers, their
// folder opens instead, once.
TEST_F(GridRevealTest, ThreeFilesInOneCallOrTheirFolder)
{
    makeGrid();
    show(folder("Reveal", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}), "reveal");
    // Item 2 is left out, so passing on the whole folder's contents would be noticed.
    select({0, 1, 3});
    QStringList opened;
    // Stays installed for the file manager half and claims success, so a reveal that wrongly used
    // the generic opener would leave its trace in the list.
    NSWorkspace::setURLOpener([&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    });
    // Copied out because the bus object ends with its scope. The skip is reported only at the end,
    // so that the folder half runs even without dbus-daemon.
    bool noDaemon = false;
    {
        // The scope ends the private bus before the second half, which needs a desktop without
        // one.
        PrivateFileManagerBus bus("grid-reveal");
        noDaemon = bus.noDaemon;
        if (!noDaemon) {
            ASSERT_TRUE(bus.failure.isEmpty()) << qPrintable(bus.failure);
            controller->revealInFinder(menuItem("revealInFinder:").get());
            ASSERT_TRUE(waitFor([&] {
                QCoreApplication::processEvents(); // the service answers from this thread
                return !bus.fake.shown.isEmpty();
            }));
            QStringList uris;
            for (long i : {0, 1, 3})
                uris << QUrl::fromLocalFile(path(i)).toString(QUrl::FullyEncoded);
            // A list holding one list: one call with three addresses in selection order. Three
            // calls with one address would fail here.
            EXPECT_EQ(bus.fake.shown, QList<QStringList>{uris});
            EXPECT_TRUE(opened.isEmpty());
        }
    }
    NSWorkspace::setURLOpener({});
    EXPECT_TRUE(opened.isEmpty()) << "a reveal never goes to the generic opener";
    {
        // Without a session bus the folder goes to the desktop's file manager, started with
        // it: here one that records its arguments, on search paths of the test's own.
        QTemporaryDir desktop;
        const QString record = desktop.filePath("shown");
        const QString script = desktop.filePath("files");
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The arguments are written to a temporary name and then renamed. The wait below looks
        // only for the final name, so it cannot find a half-written record.
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1.tmp\"\nmv \"%1.tmp\" \"%1\"\n").arg(record).toUtf8());
        file.close();
        // Without the execute right the desktop entry could not start the script. The file is
        // closed first, since a program still open for writing cannot be run.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(desktop.filePath("data/applications"));
        QFile entry(desktop.filePath("data/applications/files.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // The directory MIME type makes this entry a candidate for opening folders, and %U is
        // where the launcher puts the addresses. Only %1 is filled in by arg(); %U is left as it
        // is.
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Files\nExec=\"%1\" %U\n"
                                   "MimeType=inode/directory;\nCategories=System;FileManager;\n")
                        .arg(script).toUtf8());
        entry.close();
        // Only this data folder has an entry. The other three search paths point to places that
        // were not created, so a file manager or default application installed on the machine
        // cannot be chosen.
        ScopedEnv data("XDG_DATA_HOME", desktop.filePath("data"));
        ScopedEnv dataDirs("XDG_DATA_DIRS", desktop.filePath("system"));
        ScopedEnv config("XDG_CONFIG_HOME", desktop.filePath("config"));
        ScopedEnv configDirs("XDG_CONFIG_DIRS", desktop.filePath("system-config"));
        // An address without a socket behind it: connecting fails, which sends the reveal to the
        // folder instead.
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home() + "/no-bus-here");
        QStringList problems;
        NSWorkspace::setProblemHandler([&](const QString& message) { problems << message; });
        controller->revealInFinder(menuItem("revealInFinder:").get());
        const bool shown = waitFor([&] {
            QCoreApplication::processEvents();
            // A reported problem ends the wait too, so a failed start shows its message instead of
            // just running into the time limit.
            return QFile::exists(record) || !problems.isEmpty();
        });
        NSWorkspace::setProblemHandler({});
        ASSERT_TRUE(shown);
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.value(0));
        QFile shownFile(record);
        ASSERT_TRUE(shownFile.open(QIODevice::ReadOnly));
        // The whole output is compared. A folder opened with three arguments would have given
        // three lines, and a file's address would differ from its folder's.
        EXPECT_EQ(QString::fromUtf8(shownFile.readAll()).trimmed(),
            QUrl::fromLocalFile(QFileInfo(path(0)).path()).toString(QUrl::FullyEncoded))
            << "one folder for the three files";
    }
    if (noDaemon)
        GTEST_SKIP() << "the file manager half needs dbus-daemon";
}

// "Reveal in Browser" opens the sidebar down to the file from the main menu; from the
// grid's contextual menu it does nothing.
TEST_F(GridRevealTest, RevealInBrowserDoesNothingFromTheContextualMenu)
{
    makeGrid();
    Sidebar sidebar;
    // The outlets are read, changed in one place and set again, so the others keep what the
    // fixture gave them.
    auto outlets = controller->outlets();
    outlets.commonBrowser = &sidebar;
    controller->setOutlets(outlets);
    show(folder("Browse", {"a.jpg", "b.jpg", "c.jpg"}), "browse");
    // The primary item is 2 and not the first selected one, which lets the checks below tell the
    // two apart.
    select({1, 2}, 2);
    controller->revealInBrowser(contextualItem("revealInBrowser:").get());
    settle();
    EXPECT_TRUE(sidebar.expanded.isEmpty());
    // The contextual command must leave the selection alone as well.
    EXPECT_EQ(controller->primarySelectionAsset(), asset(2));
    controller->revealInBrowser(menuItem("revealInBrowser:").get());
    // From the main menu the path is that of item 1, the first of the selection, although item 2
    // is primary.
    EXPECT_EQ(sidebar.expanded, QStringList{path(1)});
}

// A folder window refilters once per command, and only when a matching filter is on.
TEST_F(GridMetadataCommandsTest, FolderWindowRefiltersOncePerCommand)
{
    makeGrid();
    show(folder("Rated", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, {2, 2, 2, 2, 2}), "rated");
    // No rating filter on: a rating change does not refetch.
    select({0, 1, 2, 3, 4});
    EXPECT_EQ(fetchesDuring([&] { controller->changeRating(menuItem("changeRating:", 3).get()); }), 0);

    // The ratings are now 3, so the filter "at least 3" keeps all five files. The fetch is awaited
    // first, so that it is not counted below.
    controller->filtersChangedWithFilterCopy({ratingAtLeast(3)}, true, false, {});
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 5; }));
    // Selected again, since the grid now shows the result of a filtered fetch.
    select({0, 1, 2, 3, 4});
    // Going from 3 to 1 takes the files out of the filter, so a refetch is needed and the grid
    // ends up empty.
    EXPECT_EQ(fetchesDuring([&] { controller->changeRating(menuItem("changeRating:", 1).get()); }), 1)
        << "five updated files, one refetch";
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 0; }));
    // A flag change does not touch a rating filter.
    EXPECT_EQ(fetchesDuring([&] { controller->changeFlag(menuItem("changeFlag:").get()); }), 0);
}

// The throttle of a Photos window's refilter, driven by the last refilter's duration.
TEST_F(GridMetadataCommandsTest, PhotosWindowRefilterThrottle)
{
    const auto album = makeLibraryAlbum(2);
    // The filters are set on the window's own record for this album, found by its identifier, so
    // nothing refilters until the test asks for it.
    auto selection = window.doc->collectionSelectionForSelectionIdentifier(album->localIdentifier(), false);
    selection->setFiltersOn(true);
    selection->setFilters(std::make_shared<CollectionSelection::FilterArray>(CollectionSelection::FilterArray{ratingAtLeast(3)}));
    // A refilter is seen in its completion, which records when it finished.
    const auto refilters = [&](double sinceLast) {
        // The last refilter is dated back by the given number of seconds, so no case has to wait
        // for real time to pass.
        const double before = MacCollectionViewController::currentAbsoluteTime() - sinceLast;
        controller->setLastFilter(before);
        controller->refilterIfNecessary(nullptr);
        // The result of the wait is not used: where no refilter is expected it simply runs out,
        // and the comparison below gives the answer.
        waitFor([&] { return controller->lastFilter() != before; });
        return controller->lastFilter() != before;
    };

    // The rows come in pairs around the limit for a given duration: after a 0.05 s refilter, 0.3 s
    // is too soon and 0.6 s is enough; after 0.2 s the limit lies between 1.5 and 2.5 s; after 0.6
    // s, between 3 and 4.5 s. The last row passes after 0.1 s because it is forced.
    const struct {
        const char* what;
        double duration;
        double sinceLast;
        bool force;
        bool refilters;
    } cases[] = {
        {"fast refilter, 0.3 s later", 0.05, 0.3, false, false},
        {"fast refilter, 0.6 s later", 0.05, 0.6, false, true},
        {"medium refilter, 1.5 s later", 0.2, 1.5, false, false},
        {"medium refilter, 2.5 s later", 0.2, 2.5, false, true},
        {"slow refilter, 3 s later", 0.6, 3, false, false},
        {"slow refilter, 4.5 s later", 0.6, 4.5, false, true},
        {"armed by a favourite change", 0.6, 0.1, true, true},
    };
    for (const auto& c : cases) {
        // Both values are set anew for each case, so that nothing left by the refilter before it
        // decides the result.
        controller->setLastFilterDuration(c.duration);
        controller->setForceRefilter(c.force);
        EXPECT_EQ(refilters(c.sinceLast), c.refilters) << c.what;
        // Checked only where a refilter was expected: it must use up the force flag, or later ones
        // would escape the throttle too.
        EXPECT_FALSE(c.refilters && controller->forceRefilter()) << c.what << ": disarmed";
    }
    // Filters off: nothing, whatever the time.
    selection->setFiltersOn(false);
    // Ten seconds after a fast refilter the throttle would let it through, so only the
    // switched-off filters can hold it back.
    controller->setLastFilterDuration(0.05);
    EXPECT_FALSE(refilters(10));
}

// A Photos window refilters when a background batch or the ratings and flags indexing ends; a
// folder window only for the indexing, which says nothing of its files' ratings.
TEST_F(GridMetadataCommandsTest, PhotosWindowRefiltersWhenBackgroundWorkOrIndexingEnds)
{
    const auto album = makeLibraryAlbum(2);
    auto selection = window.doc->collectionSelectionForSelectionIdentifier(album->localIdentifier(), false);
    selection->setFiltersOn(true);
    selection->setFilters(std::make_shared<CollectionSelection::FilterArray>(CollectionSelection::FilterArray{ratingAtLeast(3)}));
    for (const char* name : {"Background Asset Modification Task Completed", "Flag and Rating Indexing Has Completed"}) {
        // Ten seconds is beyond the longest gap in the throttle test, so a refilter that fails to
        // come is not the throttle's doing.
        const double before = MacCollectionViewController::currentAbsoluteTime() - 10;
        controller->setLastFilter(before);
        NSNotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name));
        EXPECT_TRUE(waitFor([&] { return controller->lastFilter() != before; })) << name;
    }
}

TEST_F(GridMetadataCommandsTest, FolderWindowIgnoresTheEndOfABackgroundBatch)
{
    makeGrid();
    show(folder("Rated", {"a.jpg", "b.jpg"}, {4, 4}), "rated");
    controller->filtersChangedWithFilterCopy({ratingAtLeast(3)}, true, false, {});
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() == 2; }));
    // Both files are rated 4 and pass the filter either way, so the number shown would stay at 2;
    // the fetch count is what shows a refilter.
    EXPECT_EQ(fetchesDuring([&] {
                  NSNotificationCenter::defaultCenter().postNotificationName("Background Asset Modification Task Completed");
              }),
              0);
    EXPECT_EQ(fetchesDuring([&] {
                  NSNotificationCenter::defaultCenter().postNotificationName("Flag and Rating Indexing Has Completed");
              }),
              1);
}

// After a new container of more than 1000 photos (duration back at 0): 2 s between refilters.
TEST_F(GridMetadataCommandsTest, PhotosWindowRefilterThrottleOfALargeNewContainer)
{
    makeLibraryAlbum(1);
    NSError error;
    // The photos are added to the library on disk by the tool, so the shared library object is
    // told to look for changes before they are fetched.
    ASSERT_TRUE(PhotosTool::makeSyntheticAssets(libraryPath, 1500, &error));
    PHPhotoLibrary::sharedPhotoLibrary()->checkForChanges();
    const auto all = PhotoLibrary::sharedLibrary().allPhotosAlbum();

    ASSERT_TRUE(all);
    // The identifier is set first, so that the grid and the selection fetched on the next line,
    // which later receives the filters, mean the same container.
    controller->setSelectionIdentifier("all");
    auto selection = window.doc->collectionSelectionForSelectionIdentifier("all", true);
    controller->setFetchResult(PHAsset::fetchAssetsInAssetCollection(all, nullptr), all, false, {});
    ASSERT_TRUE(waitFor([&] { return controller->assetCount() > 1000; }));
    // With a duration of 0 the throttle has no slow refilter to go by, so the wait found below
    // must come from the number of photos.
    ASSERT_EQ(controller->lastFilterDuration(), 0);
    selection->setFiltersOn(true);
    selection->setFilters(std::make_shared<CollectionSelection::FilterArray>(CollectionSelection::FilterArray{ratingAtLeast(3)}));
    // In the throttle test 0.6 s was enough after a fast refilter; here 1.5 s must still be too
    // soon.
    const double recent = MacCollectionViewController::currentAbsoluteTime() - 1.5;
    controller->setLastFilter(recent);
    controller->refilterIfNecessary(nullptr);
    settle();
    // Exact comparison of doubles is right here: without a refilter the value is the very one that
    // was set.
    EXPECT_EQ(controller->lastFilter(), recent) << "1.5 s after the last refilter: nothing";
    const double older = MacCollectionViewController::currentAbsoluteTime() - 2.5;
    controller->setLastFilter(older);
    controller->refilterIfNecessary(nullptr);
    EXPECT_TRUE(waitFor([&] { return controller->lastFilter() != older; })) << "2.5 s after: refiltered";
}

// The special-albums prompt of Photos windows: once per process, its answer remembered.
TEST_F(GridMetadataCommandsTest, SpecialAlbumsPromptOncePerProcessBeforeTheFirstRating)
{
    makeLibraryAlbum(2);
    select({0, 1});
    // Counts the albums in the library whose title is one of the special ones. It fetches afresh
    // at each call, so it can be asked at different moments.
    const auto specialAlbums = [] {
        const auto found = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                           PHAssetCollectionSubtypeAny, nullptr);
        int special = 0;
        const QStringList titles = PhotoLibrary::specialAlbumTitles();
        for (qsizetype i = 0; i < found->count(); ++i)
            special += titles.contains(found->objectAtIndex(i)->localizedTitle());
        return special;
    };
    ASSERT_EQ(specialAlbums(), 0);
    bool albumsBeforeRating = false;
    // The order can be seen only at the moment the rating is announced: afterwards the albums
    // would exist whichever came first. Seven is the full set.
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        "Ratings Changed Notification", nullptr, nullptr,
        [&](const NSNotification&) { albumsBeforeRating = specialAlbums() == 7; });
    controller->changeRating(menuItem("changeRating:", 4).get());
    EXPECT_EQ(alerts().size(), 1) << "the prompt";
    // The answer is stored as a user default, which is what later windows and processes go by.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().boolForKey("Maintain Ratings and Flagged Albums"));
    ASSERT_TRUE(waitFor([&] { return PHAssetOV::rating(asset(0)) == 4; }));
    EXPECT_TRUE(albumsBeforeRating) << "the albums were made before the rating was applied";

    // A second window of the same process rates at once, without asking.
    GridWindowDouble second;
    second.photos = true;
    MacCollectionViewController other;
    MacCollectionViewController::Outlets outlets;
    outlets.documentController = &second;
    other.setOutlets(outlets);
    bool ran = false;
    other.promptForSpecialAlbumsIfNecessaryWithCompletion([&] { ran = true; });
    // The completion must have run before the call returned; nothing is drained or waited for
    // here.
    EXPECT_TRUE(ran);
    EXPECT_EQ(alerts().size(), 1);

    // With the default NO a new process applies the rating at once, without the check.
    MacCollectionViewController::resetSpecialAlbumsCheck();
    // Clearing the per-process check stands for a new start of the application; the default then
    // holds a remembered NO.
    NSUserDefaults::standardUserDefaults().setBool(false, "Maintain Ratings and Flagged Albums");
    ran = false;
    other.promptForSpecialAlbumsIfNecessaryWithCompletion([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(alerts().size(), 1);
    // The observer's block refers to locals of this test, so it must be gone before they are.
    NSNotificationCenter::defaultCenter().removeObserver(token);
}

// Favourites of library photos: toggled as a whole, undone and redone; a refused change
// leaves nothing to undo.
TEST_F(GridMetadataCommandsTest, FavouritesWithUndoAndARefusedChange)
{
    makeLibraryAlbum(3);
    // Fetched again by identifier, so the answer comes from the library and not from the asset
    // object the grid holds.
    const auto favourite = [&](long item) {
        return PHAsset::fetchAssetsWithLocalIdentifiers({asset(item)->localIdentifier()}, nullptr)->firstObject()->isFavorite();
    };
    select({0, 1});
    NSUndoManager* undo = controller->gridUndoManager();
    controller->changeFavorite(menuItem("changeFavorite:").get());
    EXPECT_TRUE(favourite(0) && favourite(1));
    EXPECT_FALSE(favourite(2));
    EXPECT_EQ(undo->undoActionName(), "Add to Favorites");
    // Looked at before settling, because a refilter would disarm it again.
    EXPECT_TRUE(controller->forceRefilter());
    settle();
    // Refetched photos carry the mark: every asset a favourite, so the command removes it.
    controller->changeFavoriteState(false, {asset(0), asset(1)});
    EXPECT_FALSE(favourite(0) || favourite(1));
    EXPECT_EQ(undo->undoActionName(), "Remove from Favorites");
    undo->undo();
    EXPECT_TRUE(favourite(0) && favourite(1)) << "undo marks them again";
    undo->redo();
    EXPECT_FALSE(favourite(0) || favourite(1));
    settle();

    // Photo 2 already is no favourite; the library refuses to mark 0: nothing registered.
    undo->removeAllActions();
    // The failure applies to the whole library object, so it is lifted right after the one change.
    // The alert is expected without a wait, which means the change has been answered by then.
    PHPhotoLibrary::setChangeFailureForTesting(NSError::withDescription("test", 1, "refused"));
    controller->changeFavoriteState(true, {asset(0)});
    PHPhotoLibrary::setChangeFailureForTesting(NSError());
    ASSERT_EQ(alerts().size(), 1);
    EXPECT_TRUE(alerts().first().contains("refused")) << qPrintable(alerts().first());
    EXPECT_FALSE(favourite(0));
    // The stack was emptied above, so a step found here could only come from the refused change.
    EXPECT_FALSE(undo->canUndo()) << "a refused change leaves no step that would change other photos";
}

} // namespace

namespace {

/// Root ignores file permissions: such a case runs again as an unprivileged user, in a child
/// process of this test binary. Answers YES when the caller should go on (it is unprivileged).
bool runUnprivileged(const char* testName, const QHash<QString, QString>& extraEnvironment = {})
{
    // Already unprivileged, as in the child itself: the caller runs the test body.
    if (::geteuid() != 0)
        return true;
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (setpriv.isEmpty()) {
        // A missing tool fails the test rather than skipping it, so the permission cases cannot
        // drop out unnoticed.
        ADD_FAILURE() << "setpriv missing: cannot run the permission cases unprivileged";
        return false;
    }
    QProcess child;
    QProcessEnvironment env = lumora::test::childTestEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The child must not work in the parent's home. The caller's own variables are added
    // afterwards, so they win over what is set or removed here.
    env.remove("LUMORA_HOME");
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    // A folder the other user can enter, whatever the parent's working directory is.
    child.setWorkingDirectory("/tmp");
    // Group rights are dropped with the user, or files could still be open to the child through
    // root's groups. The path of this binary is resolved here, since in the child /proc/self/exe
    // would first be setpriv. The filter names one fixture, so only its tests can use this helper.
    child.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", QFileInfo("/proc/self/exe").symLinkTarget(),
                          QStringLiteral("--gtest_filter=GridMetadataCommandsTest.%1").arg(testName)});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(output);
    // The exit code is not enough: googletest also ends with 0 when the test was skipped or the
    // name matched nothing. This line asks for one test that really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << qPrintable(output);
    // Also after success: the child has done the work, and the caller must return without running
    // the body as root.
    return false;
}

} // namespace

// Read-only files and folders, as an unprivileged user: the tag of a read-only file fails with
// one alert while the others take it, its rating (kept in the database) changes, and a file
// in a read-only folder is not trashed: the alert says so and the file stays.
TEST_F(GridMetadataCommandsTest, ReadOnlyFilesAndFolders)
{
    if (!runUnprivileged("ReadOnlyFilesAndFolders"))
        return;
    ScopedEnv data("XDG_DATA_HOME", home() + "/data");
    makeGrid();
    show(folder("ReadOnly", {"a.jpg", "b.jpg", "c.jpg"}), "readonly");
    const QString locked = file(2)->url().toLocalFile();
    // Taking away the write right stops the tag, which is stored as an extended attribute of the
    // file.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    select({0, 1, 2});
    controller->changeTags(menuItem("changeTags:", 1).get());
    settle();
    ASSERT_EQ(alerts().size(), 1) << qPrintable(alerts().join('|'));
    EXPECT_EQ(tagsOnDisk(0), QStringList{"Blue"});
    EXPECT_EQ(tagsOnDisk(1), QStringList{"Blue"});
    EXPECT_TRUE(tagsOnDisk(2).isEmpty());
    controller->changeRating(menuItem("changeRating:", 4).get());
    settle();
    EXPECT_EQ(rating(2), 4);

    // A folder the user may not change: its files cannot leave it for the trash.
    const QString folderPath = QFileInfo(locked).path();
    // Moving a file out changes its folder, so it is the folder's write right that counts. Item 0
    // is itself writable, which leaves the folder as the only obstacle.
    ASSERT_TRUE(QFile::setPermissions(folderPath, QFile::ReadOwner | QFile::ExeOwner));
    m_notices->messages.clear();
    select({0});
    controller->moveToTrash(menuItem("moveToTrash:").get());
    ASSERT_TRUE(waitFor([&] { return !alerts().isEmpty(); }));
    // The rights come back before the checks, so the folder can be cleaned up whatever they find.
    QFile::setPermissions(folderPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(alerts().first().startsWith("Some items could not be moved to the Trash:")) << qPrintable(alerts().first());
    EXPECT_TRUE(QFileInfo::exists(file(0)->url().toLocalFile()));
}

// A file on a volume whose trash the user cannot have: an error, and the file stays.
TEST_F(GridMetadataCommandsTest, TrashOnAVolumeWithoutATrash)
{
    const QString volume = QStringLiteral("/dev/shm");
    // Run as root, the test only prepares the volume and starts the child; the checks further down
    // belong to the unprivileged run.
    if (::geteuid() == 0) {
        if (QFileInfo(volume).isDir() && QFileInfo(volume).canonicalFilePath() == volume) {
            // The unprivileged user's trash on that volume is taken by a file it may not replace.
            const QString blocker = volume + "/.Trash-65534";
            // An existing entry of that name is left alone, and only one made here is removed
            // again.
            const bool made = !QFileInfo::exists(blocker);
            if (made) {
                QFile file(blocker);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
            QTemporaryDir place(volume + "/lumora-no-trash-XXXXXX");
            // Opened to everyone, because the child, as another user, has to create its file in
            // there.
            QFile::setPermissions(place.path(), QFileDevice::Permissions(0x7777));
            // Returns only when the child has ended or the time is up, so the folder and the
            // blocking file outlast its work.
            runUnprivileged("TrashOnAVolumeWithoutATrash", {{"LUMORA_NO_TRASH_DIR", place.path()}});
            if (made)
                QFile::remove(blocker);
        }
        return;
    }
    // Set only by the root branch. A run started directly as an ordinary user has no prepared
    // volume and is skipped.
    const QString place = qEnvironmentVariable("LUMORA_NO_TRASH_DIR");
    if (place.isEmpty())
        GTEST_SKIP() << "needs a second volume (/dev/shm) and a privileged parent";
    ScopedEnv data("XDG_DATA_HOME", home() + "/data");
    const QString path = place + "/stays.jpg";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    auto collection = std::make_shared<PHURLAssetCollection>("Volume");
    // The collection is built from the one address, so the grid shows a file on the other volume.
    collection->loadWithFetchResult(PHURLFetchResult({PHURLAsset::assetWithURL(QUrl::fromLocalFile(path))}));
    makeGrid();
    show(collection, "volume");
    select({0});
    controller->moveToTrash(menuItem("moveToTrash:").get());
    ASSERT_TRUE(waitFor([&] { return !alerts().isEmpty(); }));
    EXPECT_TRUE(alerts().first().startsWith("Some items could not be moved to the Trash:")) << qPrintable(alerts().first());
    EXPECT_TRUE(QFileInfo::exists(path)) << "never a deletion";
    // The file must not have been carried over to the home trash either; a missing folder and an
    // empty one both pass.
    EXPECT_FALSE(QDir(home() + "/data/Trash/files").exists() && !QDir(home() + "/data/Trash/files").isEmpty());
}
