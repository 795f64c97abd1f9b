/*
 * Runs folder-backed collections and the file image manager against real files on disk. The first
 * tests fill a scratch folder, let a collection list it, and check listing, rescanning, moving,
 * copying, deleting and migrating. Then damaged or unreadable files must each end in one delivery
 * without a picture. The last tests cover the images held per file, first in a holder alone and
 * then through the shared manager, including scaling, request numbers across threads and the cost
 * limit. The manager and its cache outlive a test, so a changed limit is put back at the end.
 */
#include "LibraryFixture.h"

#include "LumoraExtension/library/FilesLibraryImage.h"
#include "LumoraExtension/library/FilesLibraryImageManager.h"
#include "LumoraExtension/library/FolderListing.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCache.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"
#include "platform/graphics/CGContext.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// The bytes are JPEG whatever the extension says, so a path ending in .png also gets JPEG content.
bool writeJPEG(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    return image.save(path, "JPEG", 90);
}

// Returns false when the fixture is not found or the destination already exists, since QFile::copy
// does not overwrite. Callers add a name to the expected list only on success.
bool copyFixture(const QString& relative, const QString& destination)
{
    const QString source = fixturePath(relative);
    return !source.isEmpty() && QFile::copy(source, destination);
}

// A file whose name is raw bytes, which QString cannot hold.
bool createWithBytes(const QString& folder, const QByteArray& name)
{
    // The folder is encoded by Qt, but the name is appended as raw bytes, because a trip through
    // QString could change them.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Also checks that each key equals its asset's localIdentifier, so the two ways to find an asset
// cannot drift apart. Files with the same name in different folders would merge in the set.
QSet<QString> fileNames(const QHash<QString, std::shared_ptr<PHURLAsset>>& listing)
{
    QSet<QString> names;
    for (auto it = listing.cbegin(); it != listing.cend(); ++it) {
        EXPECT_EQ(it.key(), it.value()->localIdentifier());
        names.insert(QFileInfo(it.key()).fileName());
    }
    return names;
}

// Passing 0 for the row length lets the context work it out. Four 8-bit components make 4 bytes a
// pixel, the figure the cost checks use.
CGImageRef image(std::size_t width, std::size_t height)
{
    return CGBitmapContextCreateImage(CGBitmapContextCreate(nullptr, width, height, 8, 0,
                                                            CGColorSpaceCreateWithName(kCGColorSpaceSRGB),
                                                            kCGImageAlphaPremultipliedLast));
}

// Counts the calls as well as keeping the last result, so a second delivery cannot go unnoticed.
struct Delivery {
    int calls = 0;
    CGImageRef image;
    QVariantMap info;
};

// The handler writes into a local by reference, so the request must be synchronous: it has
// finished before delivery is returned.
Delivery requestSync(const std::shared_ptr<PHAsset>& asset, CGSize size, PHImageContentMode mode)
{
    PHImageRequestOptions options;
    options.setSynchronous(true);
    Delivery delivery;
    FilesLibraryImageManager::defaultLibraryImageManager()->requestImageForAsset(
        asset, size, mode, &options, [&](const CGImageRef& result, const QVariantMap& info) {
            ++delivery.calls;
            delivery.image = result;
            delivery.info = info;
        });
    return delivery;
}

} // namespace

// A folder made from the camera fixtures and from files of our own, with the traps of real
// folders: hidden files, a folder linked to its parent, hard links, hostile names.
TEST(FileFolders, ListsTheImagesOfARealFolder)
{
    // Fills the folder with names that should be listed and names that should not, and compares
    // the listing with the expected set. The same collection is then rescanned after changes.
    const QString folder = scratchFolder("Camera Roll");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDir dir(folder);
    QStringList expected;
    const struct {
        const char* fixture;
        const char* name;
    } fixtures[] = {
        {"jpeg/sony-a6000.jpg", "DSC00001.JPG"}, {"heic/example.heic", "IMG_0001.HEIC"},
        {"raw/kodak-c330.kdc.raw", "kodak.kdc"},  {"raw-metadata/Nikon.nef", "DSC_0001.NEF"},
        {"raw-metadata/CanonRaw.cr2", "IMG_0002.CR2"},
    };
    // A fixture that is not available is missing from both the folder and the expected list, so
    // the comparison still holds.
    for (const auto& f : fixtures)
        if (copyFixture(QString::fromLatin1(f.fixture), dir.filePath(QString::fromLatin1(f.name))))
            expected.append(QString::fromLatin1(f.name));
    for (int i = 1; i <= 8; ++i) {
        const QString name = QStringLiteral("orientation-f%1.jpg").arg(i);
        if (copyFixture(QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i), dir.filePath(name)))
            expected.append(name);
    }
    // Names a shell or a URL would trip over.
    for (const QString& name : {QStringLiteral("line\nbreak.jpg"), QStringLiteral("100%.jpg"), QStringLiteral("#1.jpg"),
                                QStringLiteral("why?.jpg"), QStringLiteral("-rf.jpg"), QStringLiteral("café.png")}) {
        // These names reach the disk unescaped, so a listing that treated '%', '#' or '?' as part
        // of a URL would lose or rename them.
        ASSERT_TRUE(writeJPEG(dir.filePath(name), 8, 8)) << qPrintable(name);
        expected.append(name);
    }
    // A hard link is a second name for the same file, and both names must be listed, so files may
    // not be merged by identity.
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("-rf.jpg")).constData(),
                     QFile::encodeName(dir.filePath("hard link.jpg")).constData()), 0);
    expected.append("hard link.jpg");
    // Left out: hidden files, folders (even one named like an image, or one whose name is
    // not UTF-8), movies and other files.
    ASSERT_TRUE(writeJPEG(dir.filePath(".hidden.jpg"), 8, 8));
    ASSERT_TRUE(dir.mkpath("sub.jpg"));
    // A picture inside the folder shows that the listing does not descend: inside.jpg is not
    // expected.
    ASSERT_TRUE(writeJPEG(dir.filePath("sub.jpg/inside.jpg"), 8, 8));
    // Opening for writing creates an empty file, which is closed when the temporary object goes
    // away.
    QFile(dir.filePath("clip.mov")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    // Following this link would lead to the parent folder, and from there back into this one.
    ASSERT_EQ(::symlink("..", QFile::encodeName(dir.filePath("up")).constData()), 0);
    // The byte E9 starts a longer UTF-8 sequence that nothing completes, so the name cannot be
    // decoded.
    const QByteArray badFolder = QFile::encodeName(folder) + "/old\xe9";
    ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
    // A file whose name is not UTF-8 is listed under its own bytes, distinct from the names it
    // would decode close to, and from the name that holds the characters carrying its bytes.
    ASSERT_TRUE(createWithBytes(folder, QByteArray("bad\xff\xfe.jpg")));
    expected.append(stringWithFileSystemRepresentation("bad\xff\xfe.jpg"));
    ASSERT_TRUE(writeJPEG(dir.filePath("bad??.jpg"), 8, 8));
    expected.append("bad??.jpg");
    // U+FFFD is the character decoders put in place of bad bytes. This file really has it in its
    // name and must stay separate from the raw-byte one.
    ASSERT_TRUE(writeJPEG(dir.filePath("bad\uFFFD\uFFFD.jpg"), 8, 8));
    expected.append("bad\uFFFD\uFFFD.jpg");
    ASSERT_TRUE(writeJPEG(dir.filePath("bad\uF7FF\uF7FE.jpg"), 8, 8));
    // The expected spelling comes from the conversion itself, because this name need not be listed
    // as the literal characters it holds.
    expected.append(stringWithFileSystemRepresentation(QFile::encodeName("bad\uF7FF\uF7FE.jpg")));

    QStringList log;
    // The handler refers to the local log, so it is removed right after the listing, before a
    // failing ASSERT could leave the test with it still set.
    setNSLogHandler([&](const QString& line) { log.append(line); });
    const auto collection = PHURLAssetCollection::initWithContentsOfDirectory(folder, "Camera Roll");
    setNSLogHandler(nullptr);
    EXPECT_EQ(fileNames(collection->assetDictionary()), QSet<QString>(expected.begin(), expected.end()));
    // One line is expected, for the folder with the undecodable name; the file with odd bytes is
    // listed and not reported.
    ASSERT_EQ(log.size(), 1) << qPrintable(log.join('\n'));
    EXPECT_TRUE(log.first().contains("old%E9") && log.first().contains("not UTF-8")) << qPrintable(log.first());
    // Each listed path reaches its own file again: the odd name's bytes come back whole.
    for (const QString& name : fileNames(collection->assetDictionary()))
        EXPECT_TRUE(fileExistsAtPath(dir.filePath(name))) << qPrintable(name);
    // Checks the way back to bytes: the decoded string must give exactly the name that was
    // created.
    EXPECT_EQ(fileSystemRepresentation(dir.filePath(stringWithFileSystemRepresentation("bad\xff\xfe.jpg"))),
              QFile::encodeName(folder) + "/bad\xff\xfe.jpg");
    EXPECT_TRUE(collection->assets().isEmpty()) << "listing leaves the browser's assets alone";

    // Unchanged, then a file arrives and one goes.
    const auto kept = collection->assetDictionary().value(dir.filePath("#1.jpg"));
    EXPECT_FALSE(collection->updateAndReportIfChanged());
    // Compares the shared pointers, so a rescan that built a new asset for the same path would
    // fail here.
    EXPECT_EQ(collection->assetDictionary().value(dir.filePath("#1.jpg")), kept) << "assets already held are kept";
    // One file is added and one removed, so the number of files stays the same and a change cannot
    // be detected by counting.
    ASSERT_TRUE(writeJPEG(dir.filePath("new.jpg"), 8, 8));
    ASSERT_TRUE(QFile::remove(dir.filePath("why?.jpg")));
    EXPECT_TRUE(collection->updateAndReportIfChanged());
    EXPECT_TRUE(collection->assetDictionary().contains(dir.filePath("new.jpg")));
    EXPECT_FALSE(collection->assetDictionary().contains(dir.filePath("why?.jpg")));
    // Qt cannot name the odd ones, so the test home's clean-up would stop at them.
    ::unlink((QFile::encodeName(folder) + "/bad\xff\xfe.jpg").constData());
    ::rmdir(badFolder.constData());

    // A folder that cannot be listed is empty, and a change when it held files.
    const auto gone = PHURLAssetCollection::initWithContentsOfDirectory(folder + "/missing", "Missing");
    EXPECT_TRUE(gone->assetDictionary().isEmpty());

    // The eight orientation fixtures hold one upright picture stored eight ways: every one
    // comes out of the image manager the same size.
    QSet<QString> uprightSizes;
    for (int i = 1; i <= 8; ++i) {
        const QString name = QStringLiteral("orientation-f%1.jpg").arg(i);
        if (!expected.contains(name))
            continue;
        // The target {-1, -1} is the platform's maximum-size value, so the sizes compared are
        // those of the pictures and not of a box they were fitted into.
        const auto delivery = requestSync(PHURLAsset::assetWithURL(QUrl::fromLocalFile(dir.filePath(name))), {-1, -1},
                                          PHImageContentModeAspectFit);
        ASSERT_TRUE(delivery.image) << qPrintable(name);
        uprightSizes.insert(QStringLiteral("%1x%2").arg(CGImageGetWidth(delivery.image)).arg(CGImageGetHeight(delivery.image)));
    }
    // The set is empty when none of the orientation fixtures were copied, so the limit is "at most
    // one" and not "exactly one".
    EXPECT_LE(uprightSizes.size(), 1) << qPrintable(QStringList(uprightSizes.begin(), uprightSizes.end()).join(' '));
}

// Moves the shared folder's pictures into the collection's folder, including those in subfolders,
// then checks copying and deleting on the same collection.
TEST(FileFolders, TreeWalkEndsAtLinkedFoldersAndMovesNothingOver)
{
    const QString shared = PHURLAssetCollection::sharedDocumentsPath();
    ASSERT_TRUE(QFileInfo(shared).isDir());
    const QDir dir(shared);
    ASSERT_TRUE(dir.mkpath("trip/day 1"));
    ASSERT_TRUE(writeJPEG(dir.filePath("trip/day 1/a.jpg"), 8, 8));
    ASSERT_TRUE(writeJPEG(dir.filePath("top.jpg"), 8, 8));
    ASSERT_TRUE(writeJPEG(dir.filePath("same.jpg"), 8, 8));
    // The link leads from "day 1" back to "trip", so a walk that followed it would go round
    // without end.
    ASSERT_EQ(::symlink("..", QFile::encodeName(dir.filePath("trip/day 1/loop")).constData()), 0);

    const QString target = scratchFolder("On My Device");
    ASSERT_TRUE(QDir().mkpath(target));
    // Made 4 by 4 where the incoming file is 8 by 8, so the bytes differ and a replacement would
    // show.
    ASSERT_TRUE(writeJPEG(QDir(target).filePath("same.jpg"), 4, 4));
    // Read before the move, to be compared with the file's bytes afterwards.
    const QByteArray before = [&] {
        QFile file(QDir(target).filePath("same.jpg"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    const auto collection = PHURLAssetCollection::initWithContentsOfDirectory(target, QString());
    collection->addURLsFromSharedStorage();
    // The picture from the subfolder is listed with the others, and same.jpg stands for the file
    // that was already in the target.
    EXPECT_EQ(fileNames(collection->assetDictionary()), (QSet<QString>{"a.jpg", "top.jpg", "same.jpg"}));
    // The file is gone from the shared folder, so it was moved and not copied.
    EXPECT_FALSE(QFile::exists(dir.filePath("top.jpg")));
    EXPECT_TRUE(QFile::exists(dir.filePath("same.jpg"))) << "a taken name leaves the incoming file where it is";
    QFile same(QDir(target).filePath("same.jpg"));
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), before) << "nothing is replaced";

    // A copy that fails names the file; a copy that arrives is reported by nothing.
    const QString source = scratchFile("copied.jpg", "bytes");
    // With false the files are copied and the source stays. The second file does not exist, so the
    // message holds its name, a colon and the reason, ending in a line break.
    const QString message = collection->addURLs({QUrl::fromLocalFile(source), QUrl::fromLocalFile(source + ".gone")}, false);
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_TRUE(QFile::exists(QDir(target).filePath("copied.jpg")));
    EXPECT_TRUE(message.startsWith("copied.jpg.gone: ") && message.endsWith("\n")) << qPrintable(message);

    // Deleting removes both the file on disk and its entry in the dictionary.
    collection->deleteAssets({collection->assetDictionary().value(QDir(target).filePath("top.jpg"))});
    EXPECT_FALSE(QFile::exists(QDir(target).filePath("top.jpg")));
    EXPECT_FALSE(collection->assetDictionary().contains(QDir(target).filePath("top.jpg")));
}

TEST(FileFolders, MigrationLeavesTheProgramsPreviews)
{
    const QString documents = scratchFolder("Documents");
    ASSERT_TRUE(QDir().mkpath(documents));
    const QDir dir(documents);
    // The files are empty, so what moves can be decided only by name, not by content.
    for (const char* name : {"holiday.jpg", "clip.mov", "(IMG_1)-(JPG)-1234-0-0.jpg", "notes.txt"})
        QFile(dir.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    const QString originals = dir.filePath("Originals");
    PHURLAssetCollection::migrateItemsFromURL(QUrl::fromLocalFile(documents), QUrl::fromLocalFile(originals));
    // Movies are moved as well, although the folder listing leaves them out.
    EXPECT_EQ(QDir(originals).entryList(QDir::Files, QDir::Name), (QStringList{"clip.mov", "holiday.jpg"}));
    // The file with the bracketed name pattern stays behind even though it ends in .jpg, and so
    // does the text file. Originals lies in this folder too, but the filter asks for files only.
    EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name), (QStringList{"(IMG_1)-(JPG)-1234-0-0.jpg", "notes.txt"}));
}

// Collects paths that fail in different ways, then expects the same answer from each: size zero,
// empty metadata, and one delivery with an error for either content mode.
TEST(FileFolders, BadFilesGiveNoSizeNoMetadataAndOneEmptyDelivery)
{
    const QString folder = scratchFolder("bad");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDir dir(folder);
    QByteArray jpeg;
    {
        ASSERT_TRUE(writeJPEG(dir.filePath("whole.jpg"), 64, 48));
        QFile whole(dir.filePath("whole.jpg"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        jpeg = whole.readAll();
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"truncated.jpg", jpeg.left(40)},
        {"garbage.jpg", QByteArray(4096, '\x5a')},
        {"empty.png", QByteArray()},
    };
    QStringList paths;
    for (const auto& f : files) {
        // The file is flushed and closed at the end of each round, before the folder is listed.
        QFile file(dir.filePath(QString::fromLatin1(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.bytes);
        paths.append(file.fileName());
    }
    // Listed, then removed before it is read.
    ASSERT_TRUE(writeJPEG(dir.filePath("removed.jpg"), 16, 16));
    // Listed while removed.jpg is still there, so the asset exists before its file disappears.
    const auto collection = PHURLAssetCollection::initWithContentsOfDirectory(folder, "bad");
    const auto removed = collection->assetDictionary().value(dir.filePath("removed.jpg"));
    ASSERT_TRUE(removed);
    ASSERT_TRUE(QFile::remove(dir.filePath("removed.jpg")));
    paths.append(removed->localIdentifier());
    // Unreadable: root reads everything, so only a user sees the failure.
    if (geteuid() != 0) {
        ASSERT_TRUE(writeJPEG(dir.filePath("locked.jpg"), 16, 16));
        ::chmod(QFile::encodeName(dir.filePath("locked.jpg")).constData(), 0);
        paths.append(dir.filePath("locked.jpg"));
    }

    for (const QString& path : paths) {
        // A new asset is made for each path, so no size or metadata from an earlier one can
        // answer.
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(asset->pixelWidth(), 0u) << qPrintable(path);
        EXPECT_EQ(asset->pixelHeight(), 0u) << qPrintable(path);
        EXPECT_TRUE(asset->metadataDictionary().isEmpty()) << qPrintable(path);
        for (PHImageContentMode mode : {PHImageContentModeAspectFit, PHImageContentModeAspectFill}) {
            // The request still counts as answered: the handler gets no image, but an error and a
            // positive request number.
            const Delivery delivery = requestSync(asset, {160, 160}, mode);
            EXPECT_EQ(delivery.calls, 1) << qPrintable(path);
            EXPECT_FALSE(delivery.image) << qPrintable(path);
            EXPECT_TRUE(delivery.info.contains(PHImageErrorKey));
            EXPECT_GT(delivery.info.value(PHImageResultRequestIDKey).toInt(), 0);
        }
    }
    // Gives the locked file normal permissions again, under the same condition that took them
    // away.
    if (geteuid() != 0)
        ::chmod(QFile::encodeName(dir.filePath("locked.jpg")).constData(), 0644);
}

TEST(FilesLibraryImage, KeepsOneImagePerSizeSmallestAreaFirst)
{
    FilesLibraryImage held;
    EXPECT_TRUE(held.addImage(image(100, 100), PHImageContentModeAspectFit));
    // Same size and same mode as the first, so the image is refused and the return value says so.
    EXPECT_FALSE(held.addImage(image(100, 100), PHImageContentModeAspectFit));
    EXPECT_TRUE(held.addImage(image(200, 50), PHImageContentModeAspectFit));
    EXPECT_TRUE(held.addImage(image(50, 50), PHImageContentModeAspectFit));
    // The size is already held for fitting, but the two content modes keep separate lists.
    EXPECT_TRUE(held.addImage(image(100, 100), PHImageContentModeAspectFill));
    EXPECT_FALSE(held.addImage(nullptr, PHImageContentModeAspectFill));
    QStringList sizes;
    for (const auto& kept : held.imageArrayForContentMode(PHImageContentModeAspectFit))
        sizes.append(QStringLiteral("%1x%2").arg(CGImageGetWidth(kept)).arg(CGImageGetHeight(kept)));
    // The areas are 2500, 10000 and 10000, so 50x50 moves to the front although it was added last.
    EXPECT_EQ(sizes, (QStringList{"50x50", "100x100", "200x50"})) << "equal areas keep the order they came in";
    EXPECT_EQ(held.imageArrayForContentMode(PHImageContentModeAspectFill).size(), 1);
    // Cost is 4 bytes for each pixel over both modes: 4 × 32500 = 130000.
    EXPECT_EQ(held.cost(), 4LL * (2500 + 10000 + 10000 + 10000));

    // Many threads adding the same sizes at once still keep one of each.
    FilesLibraryImage raced;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // With the height fixed at 4, the width alone makes a size distinct. The eight threads
            // try 160 images, of which 20 may stay.
            for (int size = 1; size <= 20; ++size)
                raced.addImage(image(std::size_t(size), 4), PHImageContentModeAspectFit);
        });
    // The threads use the holder by reference, so they are joined before it is read.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(raced.imageArrayForContentMode(PHImageContentModeAspectFit).size(), 20);
}

TEST(FilesLibraryImageManager, FitFillIdsAndTheCostLimit)
{
    const QString folder = scratchFolder("grid");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString wide = QDir(folder).filePath("wide.jpg");
    ASSERT_TRUE(writeJPEG(wide, 800, 400));
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(wide));
    const auto manager = FilesLibraryImageManager::defaultLibraryImageManager();
    EXPECT_EQ(FilesLibraryImageManager::defaultImageManagerForAsset(asset), manager);
    // Even an asset whose path is a folder goes to the file manager, while a null asset below gets
    // another one.
    EXPECT_EQ(FilesLibraryImageManager::defaultImageManagerForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(folder))), manager);
    EXPECT_NE(FilesLibraryImageManager::defaultImageManagerForAsset(nullptr), std::static_pointer_cast<PHCachingImageManager>(manager));

    // Fitting takes the smaller scale: 200/800 = 0.25 against 200/400 = 0.5, which gives 200 by
    // 100.
    const Delivery fit = requestSync(asset, {200, 200}, PHImageContentModeAspectFit);
    ASSERT_TRUE(fit.image);
    EXPECT_EQ(CGImageGetWidth(fit.image), 200u);
    EXPECT_EQ(CGImageGetHeight(fit.image), 100u);
    // Filling takes the larger scale, 0.5, which gives 400 by 200, and then cuts the width down to
    // 200.
    const Delivery fill = requestSync(asset, {200, 200}, PHImageContentModeAspectFill);
    ASSERT_TRUE(fill.image);
    EXPECT_EQ(CGImageGetWidth(fill.image), 200u) << "the centre, cropped to the target";
    EXPECT_EQ(CGImageGetHeight(fill.image), 200u);
    const auto held = manager->libraryImageForIdentifier(wide);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->imageArrayForContentMode(PHImageContentModeAspectFit).size(), 1);
    EXPECT_EQ(held->imageArrayForContentMode(PHImageContentModeAspectFill).size(), 1);
    // Image data is not offered by this manager: the request number is 0 and the handler must not
    // run.
    EXPECT_EQ(manager->requestImageDataAndOrientationForAsset(asset, nullptr, [](auto&&...) { ADD_FAILURE(); }), 0);

    // An asynchronous request answers once, on the main queue.
    int asyncCalls = 0;
    // Declared ahead of the request because the handler compares against it. The handler runs only
    // when the main queue is drained below, after the assignment.
    PHImageRequestID asyncID = 0;
    asyncID = manager->requestImageForAsset(asset, {64, 64}, PHImageContentModeAspectFit, nullptr,
                                                       [&](const CGImageRef& result, const QVariantMap& info) {
                                                           EXPECT_TRUE(isMainThread());
                                                           EXPECT_TRUE(result);
                                                           EXPECT_EQ(info.value(PHImageResultRequestIDKey).toInt(), asyncID);
                                                           ++asyncCalls;
                                                       });
    // The test runs on the main thread, so it must drain the queue itself for the answer to
    // arrive. It gives up after 2000 rounds of at least a millisecond.
    for (int i = 0; i < 2000 && asyncCalls == 0; ++i) {
        dispatch_main_queue_drain();
        QThread::msleep(1);
    }
    EXPECT_EQ(asyncCalls, 1);
    EXPECT_GT(asyncID, 0);

    // Identifiers from many threads at once never repeat.
    std::vector<std::thread> threads;
    // Guards ids and requests, which all eight threads change; the request itself runs outside the
    // lock so that the threads really overlap.
    std::mutex lock;
    QSet<int> ids;
    int requests = 0;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            PHImageRequestOptions options;
            options.setSynchronous(true);
            for (int i = 0; i < 25; ++i) {
                // An empty handler is accepted, and the request still returns its number.
                const int id = manager->requestImageForAsset(asset, {32, 32}, PHImageContentModeAspectFit, &options, {});
                std::lock_guard guard(lock);
                ids.insert(id);
                ++requests;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // A repeated number would vanish in the set and leave it smaller than the 200 requests.
    EXPECT_EQ(ids.size(), requests);

    // A small cost limit is kept: the least recently used files go.
    NSCache& cache = manager->imageCache();
    // Kept for the last line, because the cache belongs to the shared manager.
    const long long limit = cache.totalCostLimit();
    // Room for three pictures: 128 by 64 fitted into 64 by 64 becomes 64 by 32, or 8192 bytes, so
    // the limit is 24576.
    cache.setTotalCostLimit(4LL * 64 * 32 * 3);
    for (int i = 0; i < 6; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("small-%1.jpg").arg(i));
        ASSERT_TRUE(writeJPEG(path, 128, 64));
        ASSERT_TRUE(requestSync(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path)), {64, 64}, PHImageContentModeAspectFit).image);
        // Checked after each request, so the cache may not exceed its limit even between
        // additions.
        EXPECT_LE(cache.totalCost(), cache.totalCostLimit());
    }
    EXPECT_TRUE(manager->libraryImageForIdentifier(QDir(folder).filePath("small-5.jpg")));
    // Six pictures went through room for three, so the first has been dropped while the last is
    // still held.
    EXPECT_FALSE(manager->libraryImageForIdentifier(QDir(folder).filePath("small-0.jpg")));
    cache.setTotalCostLimit(limit);
}
