/*
 * Checks that moved originals get their row, sidecar and preview back and that an interruption
 * loses no edit. The tests mostly follow one path: create edited originals, move them, run the
 * manager on the new folder, then compare its reported lists with the store and the files. The
 * interruption tests stop the run, delete a folder during the walk, or kill a child process
 * between two steps. After a stop or a kill each original must be whole under its old or its new
 * identifier, and a second run must finish the work.
 */
#include "ReconnectFixture.h"

#include "platform/dispatch/Dispatch.h"
#include "tests/support/ChildTest.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace reconnect_test;

TEST_F(ReconnectTest, aCopiedOriginalGetsItsRowSidecarAndPreviewBack)
{
    const QString old = makeEdited(QStringLiteral("diskA/Photos/2020/IMG_1.cr2"), 4);
    // Taken while the old file still exists, because the identifier is computed from the file
    // itself.
    const QString oldId = identifierForFullFilePath(old);
    const QString moved = moveByCopy(old, scratch(QStringLiteral("diskB/Photos/2020/IMG_1.cr2")));

    const RunResult result = run({scratch(QStringLiteral("diskB"))});
    ASSERT_TRUE(result.success);
    // The lists name the same original in different ways: reconnected and updated by its new path,
    // invalidated by its old path, deleted by its old identifier.
    EXPECT_EQ(result.reconnected, QStringList{moved});
    EXPECT_EQ(result.updatedPaths, QStringList{moved});
    EXPECT_EQ(result.invalidated, QStringList{old});
    EXPECT_EQ(result.deleted, QStringList{oldId});
    expectWhole(moved, 4, "edit of diskA/Photos/2020/IMG_1.cr2");
    EXPECT_FALSE(rowFor(oldId));
    EXPECT_FALSE(QFile::exists(EditDocument::fullEditDocumentPathForIdentifier(oldId)));
    EXPECT_FALSE(QFile::exists(EditDocument::fullPreviewPathForIdentifier(oldId)));
    // The messages show the order of the work: the originals are enumerated first and the sidecars
    // are searched last, with the database before them.
    EXPECT_EQ(result.messages.first(), kReconnectEnumeratingOriginals);
    EXPECT_TRUE(result.messages.contains(kReconnectLookingInDatabase));
    EXPECT_EQ(result.messages.last(), kReconnectLookingInSidecars);
}

TEST_F(ReconnectTest, aFileMovedWithinItsVolumeKeepsEverythingWithoutReconnecting)
{
    const QString old = makeEdited(QStringLiteral("a/IMG_2.jpg"), 3);
    const QString id = identifierForFullFilePath(old);
    QDir().mkpath(scratch(QStringLiteral("b")));
    const QString moved = scratch(QStringLiteral("b/IMG_2.jpg"));
    ASSERT_TRUE(QFile::rename(old, moved));
    EXPECT_EQ(identifierForFullFilePath(moved), id); // same inode and birth time

    // Running on its current folder: nothing moves, the row is not written, the preview is
    // known as unchanged so it is not taken for an orphan.
    const RunResult result = run({scratch(QStringLiteral("b"))});
    ASSERT_TRUE(result.success);
    EXPECT_TRUE(result.updatedPaths.isEmpty());
    EXPECT_TRUE(result.deleted.isEmpty());
    EXPECT_EQ(rowFor(id)->rating(), 3);
    // Edit files are found by identifier and not by path, so they still belong to the renamed
    // file; their text merely names the place where they were written.
    EXPECT_EQ(read(EditDocument::fullEditDocumentPathForIdentifier(id)), QByteArray("edit of a/IMG_2.jpg"));
}

TEST(ReconnectCandidates, theLongestTrailingPathWinsAndTiesGoToASidecar)
{
    const QString sidecarFolder = EditDocument::documentsFolder();
    QDir().mkpath(sidecarFolder);
    auto row = [](const QString& path, const QString& id) {
        auto r = std::make_shared<FBMetadataCacheEntry>(id, nullptr);
        r->filePath = path;
        return r;
    };
    // An empty file is enough to win the tie: what counts is that a sidecar exists for the
    // identifier, not what it contains.
    QFile(EditDocument::fullEditDocumentPathForIdentifier(QStringLiteral("with-sidecar"))).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QList<std::shared_ptr<FBMetadataCacheEntry>> rows;
        int winner;
    };
    // The score is the number of path parts shared with the original, counted from the end.
    // Against /new/disk/Trip/x.jpg, the row /old/Other/x.jpg shares only the file name and scores
    // 1, while /old/Trip/x.jpg also shares the folder and scores 2.
    const QList<Case> cases{
        {"score 2 against 1", {row("/old/Other/x.jpg", "a"), row("/old/Trip/x.jpg", "b")}, 1},
        {"tie, the second has a sidecar", {row("/o/Trip/x.jpg", "c"), row("/p/Trip/x.jpg", "with-sidecar")}, 1},
        {"tie, no sidecar: the first", {row("/o/Trip/x.jpg", "d"), row("/p/Trip/x.jpg", "e")}, 0},
        {"case-insensitive folders", {row("/o/a/x.jpg", "f"), row("/o/TRIP/x.jpg", "g")}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReconnectManager::bestCandidate(QStringLiteral("/new/disk/Trip/x.jpg"), c.rows), c.rows.at(c.winner)) << c.name;
}

TEST_F(ReconnectTest, twoOriginalsOfOneRowEndWithTheLaterAndTheSidecarFollows)
{
    const QString old = makeEdited(QStringLiteral("old/x.jpg"), 2);
    // The old file is kept this time so that the second copy can be made from it as well.
    const QString first = moveByCopy(old, scratch(QStringLiteral("new/a/x.jpg")), false);
    const QString second = moveByCopy(old, scratch(QStringLiteral("new/b/x.jpg")));
    const RunResult result = run({scratch(QStringLiteral("new"))});
    ASSERT_TRUE(result.success);
    // Both copies are reported, although the single row can end with only one of them. It finishes
    // at the later copy together with its edit files, so the first has no row and the two files
    // counted below are one sidecar and one preview.
    EXPECT_EQ(result.reconnected, (QStringList{first, second}));
    expectWhole(second, 2, "edit of old/x.jpg");
    EXPECT_FALSE(rowFor(identifierForFullFilePath(first)));
    EXPECT_EQ(filesInDocuments(), 2);
}

TEST_F(ReconnectTest, anOrphanedPreviewGoesToTheFirstOriginalAndADamagedSidecarIsNotAnEdit)
{
    // A preview and sidecar whose row is gone, named by the identifier of a file x.jpg.
    const QString gone = makeFile(QStringLiteral("gone/x.jpg"));
    const QString orphanId = identifierForFullFilePath(gone);
    // The same bytes serve as sidecar and preview, but they matter only for the sidecar, which has
    // to be readable to count as an edit.
    writeEdits(orphanId, "damaged sidecar");
    QFile::remove(gone);
    const QString first = makeFile(QStringLiteral("new/1/x.jpg"));
    const QString second = makeFile(QStringLiteral("new/2/x.jpg"));

    const RunResult result = run({scratch(QStringLiteral("new"))});
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.reconnected, (QStringList{first, second}));
    const QString firstId = identifierForFullFilePath(first);
    EXPECT_EQ(read(EditDocument::fullPreviewPathForIdentifier(firstId)), QByteArray("damaged sidecar"));
    EXPECT_FALSE(QFile::exists(EditDocument::fullPreviewPathForIdentifier(orphanId)));
    // The unreadable sidecar is kept aside by the edit document, not lost.
    EXPECT_EQ(QDir(EditDocument::documentsFolder()).entryList({QStringLiteral("*.lumora.corrupt-*")}, QDir::Files).size(), 1);
    ASSERT_TRUE(rowFor(firstId));
    // The row exists but is not marked as adjusted, because the sidecar found for it held no
    // usable edit.
    EXPECT_FALSE(rowFor(firstId)->adjusted());
    ASSERT_TRUE(rowFor(identifierForFullFilePath(second)));
    // Both originals end with a row, but there was only one orphaned preview to give away, and it
    // went to the first.
    EXPECT_FALSE(QFile::exists(EditDocument::fullEditDocumentPathForIdentifier(identifierForFullFilePath(second))));
}

TEST_F(ReconnectTest, withoutCommittingTheListsAreFullAndNothingChanges)
{
    const QString old = makeEdited(QStringLiteral("old/y.jpg"), 5);
    const QString oldId = identifierForFullFilePath(old);
    const QString moved = moveByCopy(old, scratch(QStringLiteral("new/y.jpg")));
    ReconnectManager::shared().setCommitChanges(false);
    const RunResult result = run({scratch(QStringLiteral("new"))});
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.reconnected, QStringList{moved});
    EXPECT_EQ(result.deleted, QStringList{oldId});
    // Without committing, the run is a rehearsal: the lists name what would change, while the row
    // stays under the old identifier. The 2 files counted below are the old sidecar and the old
    // preview.
    EXPECT_TRUE(rowFor(oldId));
    EXPECT_FALSE(rowFor(identifierForFullFilePath(moved)));
    EXPECT_TRUE(QFile::exists(EditDocument::fullEditDocumentPathForIdentifier(oldId)));
    EXPECT_EQ(filesInDocuments(), 2);
}

TEST_F(ReconnectTest, aFileAlreadyAtTheDestinationKeepsTheMatchWholeAndUnreported)
{
    const QString old = makeEdited(QStringLiteral("old/z.jpg"), 1);
    const QString oldId = identifierForFullFilePath(old);
    const QString moved = moveByCopy(old, scratch(QStringLiteral("new/z.jpg")));
    const QString newId = identifierForFullFilePath(moved);
    {
        // Occupies only the sidecar's new name; the name for the preview stays free.
        QFile other(EditDocument::fullEditDocumentPathForIdentifier(newId));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("someone else's edit");
    }
    const RunResult result = run({scratch(QStringLiteral("new"))});
    EXPECT_TRUE(result.reconnected.isEmpty());
    EXPECT_TRUE(result.deleted.isEmpty());
    ASSERT_TRUE(rowFor(oldId));
    EXPECT_EQ(rowFor(oldId)->filePath, old);
    EXPECT_EQ(read(EditDocument::fullEditDocumentPathForIdentifier(oldId)), QByteArray("edit of old/z.jpg"));
    EXPECT_EQ(read(EditDocument::fullEditDocumentPathForIdentifier(newId)), QByteArray("someone else's edit"));
    // One occupied name holds back the whole match. Moving just the preview would leave the edit
    // split between two identifiers.
    EXPECT_FALSE(QFile::exists(EditDocument::fullPreviewPathForIdentifier(newId)));
}

TEST_F(ReconnectTest, deletingRemovesTheEditsAndRowsOfEveryOriginalButNotAfterAStop)
{
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        // Named as the editor names the files of an original (not by identifier).
        paths.append(makeFile(QStringLiteral("del/%1.jpg").arg(i)));
        addRow(paths.last(), 2);
        for (const QString& p : {EditDocument::fullEditDocumentPathForOriginalFullFilePath(paths.last()),
                                 EditDocument::fullPreviewPathForOriginalFullFilePath(paths.last())})
            QFile(p).open(QIODevice::WriteOnly);
    }
    const int before = filesInDocuments();
    auto runDelete = [&](bool stop) {
        std::promise<QList<std::shared_ptr<PHURLAsset>>> done;
        // When stop is true, the first progress call already asks for the end of the run.
        ReconnectManager::shared().deleteRatingsAndEditsForDirectories(
            {scratch(QStringLiteral("del"))}, [&](bool* s, const QString&, bool, double) { *s = stop; },
            [&](bool, const NSError&, const QList<std::shared_ptr<PHURLAsset>>& assets) { done.set_value(assets); });
        return done.get_future().get();
    };
    // The stopped run goes first and must delete nothing, so that the second still finds all three
    // originals.
    EXPECT_TRUE(runDelete(true).isEmpty());
    EXPECT_EQ(filesInDocuments(), before);
    EXPECT_EQ(store()->allEntries().size(), 3);

    EXPECT_EQ(runDelete(false).size(), 3);
    // Three originals with a sidecar and a preview each make 6 files.
    EXPECT_EQ(filesInDocuments(), before - 6);
    EXPECT_EQ(store()->allEntries().size(), 0);
}

TEST_F(ReconnectTest, badNamesAreSkippedOrHandledWithoutHarm)
{
    // A leading dash could be taken for an option and a line break for the end of an entry
    // wherever names are passed on as text, so both have to come through unharmed.
    const QString dash = makeEdited(QStringLiteral("old/-rf.jpg"), 1);
    const QString newline = makeEdited(QStringLiteral("old/line\nbreak.jpg"), 2);
    const QString movedDash = moveByCopy(dash, scratch(QStringLiteral("new/-rf.jpg")));
    const QString movedNewline = moveByCopy(newline, scratch(QStringLiteral("new/line\nbreak.jpg")));
    // Not valid UTF-8, a symbolic link loop and an unreadable folder.
    const QByteArray bad = QFile::encodeName(scratch(QStringLiteral("new/"))) + QByteArray("bad\xff.jpg");
    QFile badFile(QFile::decodeName(bad));
    ::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644));
    // The link leads to the folder above, which contains new again: a walk that followed it would
    // go round without end.
    ASSERT_EQ(::symlink("..", QFile::encodeName(scratch(QStringLiteral("new/loop"))).constData()), 0);
    QDir().mkpath(scratch(QStringLiteral("new/locked")));
    QFile::setPermissions(scratch(QStringLiteral("new/locked")), QFileDevice::Permissions());

    const RunResult result = run({scratch(QStringLiteral("new"))});
    // The rights are given back before the assertion, because a failing ASSERT leaves the test at
    // once and the locked folder could then hinder the clean-up.
    QFile::setPermissions(scratch(QStringLiteral("new/locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::unlink(bad.constData());
    ASSERT_TRUE(result.success);
    expectWhole(movedDash, 1, "edit of old/-rf.jpg");
    expectWhole(movedNewline, 2, "edit of old/line\nbreak.jpg");
}

// Interruptions ----------------------------------------------------------------------------

class ReconnectInterruptionTest : public ReconnectTest {
protected:
    // What one original must still have after an interruption. The path is its new place, and the
    // edit is the content of both its sidecar and its preview.
    struct Original {
        QString path;
        qint64 rating;
        QByteArray edit;
    };

    /// Six edited originals in three folders, copied to a new disk with the old ones removed.
    QList<Original> makeMovedLibrary()
    {
        QList<Original> originals;
        for (int f = 0; f < 3; ++f) {
            for (int i = 0; i < 2; ++i) {
                // The file names differ across folders, which expectEachWholeOldOrNew() needs
                // because it finds rows by file name alone. For f = 2 and i = 1 this gives
                // Trip2/IMG_21.jpg with a rating of 3.
                const QString rel = QStringLiteral("Trip%1/IMG_%2%3.jpg").arg(f).arg(f).arg(i);
                const QString old = makeEdited(QStringLiteral("diskA/") + rel, f + i);
                originals.append({moveByCopy(old, scratch(QStringLiteral("diskB/") + rel)), f + i,
                                  "edit of diskA/" + rel.toUtf8()});
            }
        }
        return originals;
    }

    /// Each original has its row, sidecar and preview under one identifier: either the old
    /// one (not yet reconnected) or the new one; no edit is gone.
    void expectEachWholeOldOrNew(const QList<Original>& originals)
    {
        const auto rows = store()->allEntries();
        for (const Original& o : originals) {
            std::shared_ptr<FBMetadataCacheEntry> found;
            for (const auto& entry : rows) {
                auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(entry);
                if (row && QFileInfo(row->filePath).fileName() == QFileInfo(o.path).fileName())
                    found = row;
            }
            ASSERT_TRUE(found) << o.path.toStdString();
            EXPECT_EQ(found->rating(), o.rating);
            const bool isNew = found->identifier() == identifierForFullFilePath(o.path);
            // Identifier and path have to change together: a new identifier beside the old path,
            // or the reverse, would be a move that is half done.
            EXPECT_EQ(isNew, found->filePath == o.path);
            // Looked up under the identifier the row carries, old or new, so a row and edit files
            // that have parted are noticed here.
            EXPECT_EQ(read(EditDocument::fullEditDocumentPathForIdentifier(found->identifier())), o.edit);
            EXPECT_EQ(read(EditDocument::fullPreviewPathForIdentifier(found->identifier())), o.edit);
        }
    }

    void expectFinished(const QList<Original>& originals)
    {
        for (const Original& o : originals)
            expectWhole(o.path, o.rating, o.edit);
        // Leftovers under old identifiers would escape expectWhole(), so rows and files are
        // counted too: six originals must give exactly 6 rows and 12 files.
        EXPECT_EQ(store()->allEntries().size(), originals.size());
        EXPECT_EQ(filesInDocuments(), 2 * originals.size()); // no name left behind
        // The name does not match the patterns of filesInDocuments(), so the journal needs its own
        // check.
        EXPECT_FALSE(QFile::exists(QDir(EditDocument::documentsFolder()).filePath(QStringLiteral(".reconnect-journal"))));
    }
};

TEST_F(ReconnectInterruptionTest, aStopAtAnyProgressCallLeavesEachOriginalWholeAndASecondRunFinishes)
{
    // An uninterrupted run reports this many times.
    int calls = 0;
    {
        const auto originals = makeMovedLibrary();
        calls = int(run({scratch(QStringLiteral("diskB"))}).messages.size());
        expectFinished(originals);
    }
    // Guards the loop below: with no progress calls to stop at, it would pass without having
    // tested anything.
    ASSERT_GE(calls, 5);
    for (int stopAt = 1; stopAt <= calls; ++stopAt) {
        SCOPED_TRACE(stopAt);
        // Each round starts again from unmoved ground. Files or rows left from the round before
        // would upset the exact counts in expectFinished().
        QDir(scratch(QString())).removeRecursively();
        QDir(EditDocument::documentsFolder()).removeRecursively();
        reopen();
        const auto originals = makeMovedLibrary();
        const RunResult stopped = run({scratch(QStringLiteral("diskB"))}, stopAt);
        // A stop at the very last progress call counts as well: the run must not report success
        // after being asked to end.
        EXPECT_FALSE(stopped.success);
        expectEachWholeOldOrNew(originals);
        ASSERT_TRUE(run({scratch(QStringLiteral("diskB"))}).success);
        expectFinished(originals);
    }
}

// A folder removed just as the walk reaches it is passed over: the originals found elsewhere
// are reconnected, those that went with the folder keep their old row and edits.
TEST_F(ReconnectInterruptionTest, aFolderDeletedMidWalkIsPassedOver)
{
    const auto originals = makeMovedLibrary();
    QString removed;
    ReconnectManager::setWalkHook([&](const QString& folder) {
        // The path is empty until the first Trip folder is met, so only one folder is deleted.
        // Which one depends on the order of the walk, so the expected list is worked out from it
        // afterwards.
        if (removed.isEmpty() && QFileInfo(folder).fileName().startsWith(QLatin1String("Trip"))) {
            removed = folder;
            QDir(folder).removeRecursively();
        }
    });
    const RunResult result = run({scratch(QStringLiteral("diskB"))});
    ReconnectManager::setWalkHook(nullptr);
    ASSERT_TRUE(result.success);
    ASSERT_FALSE(removed.isEmpty());
    expectEachWholeOldOrNew(originals);
    QStringList expected;
    for (const Original& o : originals) {
        // The added slash makes the match end at the folder's name, so a folder whose name merely
        // begins the same way would not count.
        if (!o.path.startsWith(removed + QLatin1Char('/'))) {
            expected.append(o.path);
            expectWhole(o.path, o.rating, o.edit);
        }
    }
    // Three folders with two originals each, less the deleted folder, leave 4.
    EXPECT_EQ(expected.size(), 4);
    QStringList reconnected = result.reconnected;
    // Both lists are sorted because the test makes no claim about the order in which folders are
    // walked.
    reconnected.sort();
    expected.sort();
    EXPECT_EQ(reconnected, expected);
}

TEST_F(ReconnectInterruptionTest, aProcessKilledWhileMovingLeavesEachOriginalWholeAndASecondRunFinishes)
{
    // Steps of the run: 12 links, one commit, 12 removals of old names.
    for (int killAt : {1, 6, 12, 13, 14, 20, 25}) {
        // The chosen steps cover each phase: 1, 6 and 12 fall among the links, 13 is the commit,
        // and 14, 20 and 25 fall among the removals, 25 being the last step of all.
        SCOPED_TRACE(killAt);
        QDir(scratch(QString())).removeRecursively();
        QDir(EditDocument::documentsFolder()).removeRecursively();
        reopen();
        const auto originals = makeMovedLibrary();
        AssetMetadataManager::resetSharedAssetMetadataManager(); // the child has the database alone

        QProcess child;
        auto env = lumora::test::childTestEnvironment();
        // The child works in the home of this test, so what it leaves behind can be examined here
        // afterwards.
        env.insert(QStringLiteral("LUMORA_HOME"), home());
        env.insert(QStringLiteral("LUMORA_KEEP_HOME"), QStringLiteral("1"));
        env.insert(QStringLiteral("RECONNECT_KILL_AT"), QString::number(killAt));
        env.insert(QStringLiteral("RECONNECT_FOLDER"), scratch(QStringLiteral("diskB")));
        child.setProcessEnvironment(env);
        // The test program starts itself again, limited to the one test that runs until it is
        // killed.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ReconnectKillChild.*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        // A child that ends normally did not get as far as step killAt being fatal, and the checks
        // below would then say nothing about an interruption.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

        // The shared manager was let go before the child started, so the rows read here are those
        // the killed process left in the database and not entries kept in memory.
        expectEachWholeOldOrNew(originals);
        ASSERT_TRUE(run({scratch(QStringLiteral("diskB"))}).success);
        expectFinished(originals);
    }
}

TEST(ReconnectKillChild, runsUntilKilled)
{
    // An unset variable reads as 0, so in an ordinary run the test is skipped before it touches
    // files or the store.
    const int killAt = qEnvironmentVariableIntValue("RECONNECT_KILL_AT");
    if (killAt <= 0)
        GTEST_SKIP() << "only run as the child of the kill test";
    int steps = 0;
    ReconnectManager::setFileStepHook([&](const char*) {
        // SIGKILL cannot be caught, so no destructor or clean-up code of the process runs, and the
        // files stay as they were at this step.
        if (++steps == killAt)
            std::raise(SIGKILL);
    });
    std::promise<void> done;
    // No progress callback is given, so nothing can ask this run to stop; it ends by the kill or
    // by finishing.
    ReconnectManager::shared().startReconnectOfDirectories(
        {qEnvironmentVariable("RECONNECT_FOLDER")}, EditDocument::documentsFolder(), nullptr,
        [&](bool, const NSError&, const auto&, const auto&, const auto&, const auto&) { done.set_value(); });
    // The process is expected to die during this wait. The lines after it are reached only when
    // killAt lies beyond the last step, and the parent then sees a normal exit.
    done.get_future().wait();
    ReconnectManager::setFileStepHook(nullptr);
}

} // namespace
