/*
 * Checks how LUT files are named, listed, moved, converted and cached, using real files in the
 * folders of the shared LUTSupport. Since that object outlives each test, the fixture empties both
 * user folders before and after. Listing tests reload the tree after changing the disk and then
 * compare names or encoded paths. Whether a file counts as stale or changed depends on its
 * modification time, so the tests concerned set that time by hand.
 */
#include "LumoraExtension/render/LUTReader.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "platform/dispatch/Dispatch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// A 2-point cube whose corners are shifted by `offset`, so two files can differ in
// content while keeping their size.
QByteArray cubeText(double offset = 0.0)
{
    QByteArray text = "LUT_3D_SIZE 2\n";
    // Red runs fastest and alone carries the offset. Three fixed decimals keep the values used
    // here five characters long: the first row is 0.000 0.000 0.000 without an offset and 0.100
    // 0.000 0.000 with 0.1.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(r * 0.5 + offset, 'f', 3) + ' ' + QByteArray::number(g * 0.5, 'f', 3) + ' ' +
                        QByteArray::number(b * 0.5, 'f', 3) + '\n';
    return text;
}

// Makes missing folders and replaces old contents. A failed ASSERT ends only this helper, not the
// test that called it.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(contents);
}

void writeCubeData(const QString& path)
{
    // Eight points of 16 zero bytes. That is enough where a test looks only at the file's name,
    // presence or age.
    const QByteArray cube(2 * 2 * 2 * 16, '\0');
    writeFile(path, LUTReader::compressedCubeData(cube, 2));
}

// Keeps the order of the nodes, so comparing the list checks sorting as well as membership.
QStringList names(const QList<LUTNodePtr>& nodes)
{
    QStringList list;
    for (const LUTNodePtr& node : nodes)
        list << node->displayName();
    return list;
}

// Each test starts with empty user and old user folders.
class LUTLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        user = support().userLUTDirectory();
        // Must come before the removal: QDir takes an empty path for the current folder, and that
        // would then be deleted.
        ASSERT_FALSE(user.isEmpty());
        QDir(user).removeRecursively();
        QDir(support().oldUserLUTDirectory()).removeRecursively();
        // The path is fetched again after the removal, so the folder is requested anew before a
        // test uses it.
        user = support().userLUTDirectory();
    }
    void TearDown() override
    {
        QDir(support().userLUTDirectory()).removeRecursively();
        QDir(support().oldUserLUTDirectory()).removeRecursively();
    }
    static LUTSupport& support() { return LUTSupport::shared(); }

    // Reloads on each call, so the answer reflects files written just before. Null means that the
    // user folder is not listed at all, which is the expected result when it holds nothing to
    // show.
    LUTNodePtr userRoot()
    {
        support().reloadLUTs();
        for (const LUTNodePtr& root : support().luts())
            if (root->encodedFilePath() == QLatin1String("($USER_LUT)"))
                return root;
        return nullptr;
    }

    QString user;
};

} // namespace

TEST_F(LUTLibrary, EncodedPathsRoundTrip)
{
    const QString builtIn = support().builtInLUTDirectory();
    struct Case {
        // The last field is where the encoded form leads back to. It differs from the first in the
        // backup case, where everything before the user folder's own path is lost.
        QString full, encoded, expanded;
    };
    const std::vector<Case> cases{
        {user + "/Film/Warm.lumoraCubeData", "($USER_LUT)/Film/Warm.lumoraCubeData", user + "/Film/Warm.lumoraCubeData"},
        // A copy of the folder's path in the middle still counts from its end.
        {"/mnt/backup" + user + "/Warm.cube", "($USER_LUT)/Warm.cube", user + "/Warm.cube"},
        {user, "($USER_LUT)", user},
        {builtIn + "/Warm Film.lumoraCubeData", "($APP_LUT)/Warm Film.lumoraCubeData", builtIn + "/Warm Film.lumoraCubeData"},
        {"/opt/looks/Teal.cube", "/opt/looks/Teal.cube", "/opt/looks/Teal.cube"},
        // Only whole folder names match.
        {user + " Old/Teal.cube", user + " Old/Teal.cube", user + " Old/Teal.cube"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support().encodedPathForStorage(c.full), c.encoded) << qPrintable(c.full);
        EXPECT_EQ(support().fullPathFromEncodedPath(c.encoded), c.expanded) << qPrintable(c.encoded);
    }
    EXPECT_EQ(support().trimmedPathFromEncodedPath("($USER_LUT)/Film/Warm.cube"), "Film/Warm.cube");
    // Only the last extension is replaced, whatever its case, so the .v2 in the name stays.
    EXPECT_EQ(LUTSupport::compressedFileNameForLUTName("($USER_LUT)/Film/Warm.v2.CUBE"),
              "($USER_LUT)/Film/Warm.v2.lumoraCubeData");
}

TEST_F(LUTLibrary, EncodedPathsCannotLeaveTheirFolder)
{
    // The second path goes one folder down and two up, so it ends beside the user folder. The last
    // names the parent itself, with nothing after it.
    for (const char* escape : {"($USER_LUT)/../../x", "($USER_LUT)/Film/../../x.cube", "($APP_LUT)/../ProPhoto.icc",
                               "($USER_LUT)/.."})
        EXPECT_TRUE(support().fullPathFromEncodedPath(QString::fromLatin1(escape)).isNull()) << escape;
    // Climbing that stays inside is only a longer spelling.
    EXPECT_EQ(support().fullPathFromEncodedPath("($USER_LUT)/Film/../Warm.cube"), user + "/Warm.cube");
}

TEST_F(LUTLibrary, TreeListsCubeDataFilesSortedWithoutEmptyFolders)
{
    // Only an empty subfolder and a .cube without its cube-data file: nothing to list.
    QDir().mkpath(user + "/Empty");
    writeFile(user + "/Lonely.cube", cubeText());
    // A root without entries is left out rather than shown empty.
    EXPECT_EQ(userRoot(), nullptr);

    writeCubeData(user + "/gamma/Inner.lumoraCubeData");
    writeCubeData(user + "/Beta.lumoraCubeData");
    writeCubeData(user + "/alpha.LUMORACUBEDATA");
    writeCubeData(user + "/.hidden.lumoraCubeData");
    writeFile(user + "/notes.txt", "x");
    const LUTNodePtr root = userRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->displayName(), "User LUTs");
    EXPECT_TRUE(root->isFolder());
    // Case is ignored in sorting, as byte order would put Beta first, and the folder takes its
    // place among the files. The upper-case extension counts; the hidden file, the text file and
    // the lone .cube do not appear.
    EXPECT_EQ(names(root->children()), (QStringList{"alpha", "Beta", "gamma"}));
    const LUTNodePtr gamma = root->children().at(2);
    EXPECT_TRUE(gamma->isFolder());
    EXPECT_EQ(gamma->encodedFilePath(), "($USER_LUT)/gamma");
    ASSERT_EQ(gamma->children().size(), 1);
    const LUTNodePtr inner = gamma->children().first();
    EXPECT_FALSE(inner->isFolder());
    EXPECT_EQ(inner->encodedFilePath(), "($USER_LUT)/gamma/Inner.lumoraCubeData");
    EXPECT_TRUE(inner->selectable());

    // A node whose file has gone is kept but cannot be chosen.
    QFile::remove(user + "/gamma/Inner.lumoraCubeData");
    // Made anew from the path, so this does not depend on what the older node remembers. The next
    // line uses that older node and must still get no reader.
    EXPECT_FALSE(LUTNode::lutNodeWithEncodedFilePath(inner->encodedFilePath(), "Inner")->selectable());
    EXPECT_EQ(support().lutReaderForLUTNode(inner), nullptr);
}

TEST_F(LUTLibrary, BuiltInLooksAreListedAndLoad)
{
    support().reloadLUTs();
    const QList<LUTNodePtr> roots = support().luts();
    ASSERT_FALSE(roots.isEmpty());
    // The built-in folder comes after any user folder, so it is found from the end.
    const LUTNodePtr builtIn = roots.last();
    EXPECT_EQ(builtIn->encodedFilePath(), "($APP_LUT)");
    EXPECT_EQ(builtIn->displayName(), "Built-in LUTs");
    EXPECT_EQ(names(builtIn->children()), (QStringList{"Cool Film", "Faded Film", "Monochrome", "Warm Film"}));
    for (const LUTNodePtr& node : builtIn->children()) {
        const LUTReaderPtr reader = support().lutReaderForLUTNode(node);
        ASSERT_TRUE(reader) << qPrintable(node->displayName());
        EXPECT_EQ(reader->cubeSize(), 33);
        // Each cube-data file matches the text it was made from.
        const QString text = support().fullPathFromEncodedPath(node->encodedFilePath()).replace(".lumoraCubeData", ".cube");
        const LUTReaderPtr fromText = LUTReader::initWithURL(QUrl::fromLocalFile(text));
        ASSERT_TRUE(fromText);
        // Compared byte for byte, so even a rounding difference between the text and its cube data
        // would show.
        EXPECT_EQ(fromText->cubeData(), reader->cubeData());
    }
}

TEST_F(LUTLibrary, MigrationMovesOnlyLUTFiles)
{
    // Covers an upper-case extension, a file that is no LUT, one in a subfolder and one whose name
    // is taken. Only the first may move.
    const QString old = support().oldUserLUTDirectory();
    writeFile(old + "/A.CUBE", cubeText());
    writeFile(old + "/notes.txt", "x");
    writeFile(old + "/Sub/B.cube", cubeText());
    // The offset makes this file differ from its namesake, so the last check can tell which of the
    // two survived.
    writeFile(old + "/Taken.cube", cubeText(0.1));
    writeFile(user + "/Taken.cube", cubeText());
    // Loading is what triggers the move, so the files have to be in place beforehand.
    support().loadLUTs();
    EXPECT_TRUE(QFileInfo::exists(user + "/A.CUBE"));
    EXPECT_FALSE(QFileInfo::exists(old + "/A.CUBE"));
    EXPECT_TRUE(QFileInfo::exists(old + "/notes.txt"));
    EXPECT_FALSE(QFileInfo::exists(user + "/notes.txt"));
    EXPECT_TRUE(QFileInfo::exists(old + "/Sub/B.cube"));
    // A name already taken keeps both files as they were.
    EXPECT_TRUE(QFileInfo::exists(old + "/Taken.cube"));
    QFile kept(user + "/Taken.cube");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), cubeText());
}

TEST_F(LUTLibrary, ScanFindsCubesWithoutCurrentCubeData)
{
    writeFile(user + "/New.cube", cubeText());
    writeFile(user + "/Film/Done.cube", cubeText());
    // Written after its source, so it is not older and the pair needs no conversion.
    writeCubeData(user + "/Film/Done.lumoraCubeData");
    writeFile(user + "/Stale.cube", cubeText());
    writeCubeData(user + "/Stale.lumoraCubeData");
    QFile stale(user + "/Stale.lumoraCubeData");
    ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
    // Puts the cube data an hour behind its source. Without this it would be the newer of the two
    // and count as current.
    ASSERT_TRUE(stale.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    stale.close();

    QStringList found;
    for (const LUTNodePtr& node : support().scanForForeignLUTsInDirectory(user))
        found << node->encodedFilePath();
    // Done.cube is missing because its cube data is current. The other two come in name order.
    EXPECT_EQ(found, (QStringList{"($USER_LUT)/New.cube", "($USER_LUT)/Stale.cube"}));
}

// A file that does not convert is reported and skipped: the LUTs after it in name order still
// convert, and a later scan does not offer the refused file again until it changes.
TEST_F(LUTLibrary, ConversionGoesPastFailures)
{
    struct Run {
        QByteArray second;
        bool failsAtSecond;
    };
    // The second text announces 2³ = 8 rows but brings one. The failing file sits in the middle,
    // so the third shows whether work goes on after it.
    const std::vector<Run> runs{
        {cubeText(), false},
        {"LUT_3D_SIZE 2\n0 0 0\n", true},
        // A 1D table has no cube to list.
        {"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", true},
    };
    for (const Run& run : runs) {
        // SetUp runs once per test, not per run, so each round clears the folder itself.
        QDir(user).removeRecursively();
        user = support().userLUTDirectory();
        writeFile(user + "/1.cube", cubeText());
        writeFile(user + "/2.cube", run.second);
        writeFile(user + "/3.cube", cubeText());
        const QList<LUTNodePtr> nodes = support().scanForForeignLUTsInDirectory(user);
        ASSERT_EQ(nodes.size(), 3);

        QList<double> progress;
        int completions = 0;
        bool success = false;
        QString failedPath;
        // The callbacks hold references to the locals above, so the work has to finish within this
        // round.
        support().asyncMakeCacheFilesForLUTNodes(
            nodes, [&](double fraction) { progress << fraction; },
            [&](bool ok, const QString& path) {
                ++completions;
                success = ok;
                failedPath = path;
            });
        // First wait for the conversions, then run what they posted to the main queue. Draining
        // first could find nothing there, and the checks would see no progress and no completion.
        dispatch_sync(support().lutQueue(), [] {});
        dispatch_main_queue_drain();

        // A failed file counts as a step too, so three files always give three fractions and end
        // at 1.
        EXPECT_EQ(progress, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(success, !run.failsAtSecond);
        // The failure is reported by full path, not in encoded form.
        EXPECT_EQ(failedPath, run.failsAtSecond ? user + "/2.cube" : QString());
        EXPECT_TRUE(QFileInfo::exists(user + "/1.lumoraCubeData"));
        EXPECT_EQ(QFileInfo::exists(user + "/2.lumoraCubeData"), !run.failsAtSecond);
        EXPECT_TRUE(QFileInfo::exists(user + "/3.lumoraCubeData"));
        // The refused file still has no cube data, so it is absent only because its refusal is
        // remembered.
        EXPECT_TRUE(support().scanForForeignLUTsInDirectory(user).isEmpty()) << "the refusal is reported once";
        if (run.failsAtSecond) {
            // The mended text has eight rows instead of the refused content, so it differs in
            // length and not just in time.
            writeFile(user + "/2.cube", cubeText());
            EXPECT_EQ(support().scanForForeignLUTsInDirectory(user).size(), 1) << "a mended file is offered again";
        }
    }
}

TEST_F(LUTLibrary, CubeCacheReadsAFileOnceUntilItChanges)
{
    const QString path = user + "/Cached.cube";
    writeFile(path, cubeText());
    const QDateTime written = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);

    // Many render queues at once get one reader.
    std::vector<LUTReaderPtr> readers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < readers.size(); ++i)
        threads.emplace_back([&, i] { readers[i] = support().cachedReaderForFullPath(path); });
    // All threads must be joined before the slots are read.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(readers[0]);
    // Compares the pointers: readers with equal contents but made separately would fail.
    for (const LUTReaderPtr& reader : readers)
        EXPECT_EQ(reader, readers[0]);

    // Other bytes of the same size under the same time are not read again...
    writeFile(path, cubeText(0.1));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    // Closed so that the same QFile can be opened again below; opening it while open would fail.
    file.close();
    EXPECT_EQ(support().cachedReaderForFullPath(path), readers[0]);

    // ...but a new modification time is.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(written.addSecs(10), QFileDevice::FileModificationTime));
    file.close();
    const LUTReaderPtr reread = support().cachedReaderForFullPath(path);
    ASSERT_TRUE(reread);
    EXPECT_NE(reread, readers[0]);
    // The first float is the red of the first point, 0.1 in the new text and 0 in the old, so the
    // contents really were read again.
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(reread->cubeData().constData())[0], 0.1f);

    // A file that cannot be read caches nothing: once fixed, it loads.
    const QString broken = user + "/Broken.cube";
    // The header announces eight rows and none follow, so there is no reader to cache.
    writeFile(broken, "LUT_3D_SIZE 2\n");
    EXPECT_EQ(support().cachedReaderForFullPath(broken), nullptr);
    writeFile(broken, cubeText());
    EXPECT_TRUE(support().cachedReaderForFullPath(broken));
}
