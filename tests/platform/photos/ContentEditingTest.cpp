/*
 * Takes a photo asset through editing, saving and reverting, and checks which files the library
 * holds and what an editor is handed. requestInput makes the asynchronous input request a blocking
 * call, digest compares the original's bytes over time, and filesUnder lists the renditions
 * folder. A save that succeeds follows a fixed order: build an output from an input, write its
 * rendered file, set its adjustment data, then pass it to a change request inside
 * performChangesAndWait.
 */
#include "PhotosTestLibrary.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Hashes the whole content, so equal results mean equal bytes. A file that can't be opened reads
// as empty and gets the hash of empty input.
QByteArray digest(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Returns files only, from all subfolders. A missing folder gives an empty list, so it can be
// called before an edit has been stored.
QStringList filesUnder(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Blocks until the input has arrived, or returns null after about ten seconds. canHandle decides
// what comes back for an edited asset: true gives the original with the stored data, false the
// finished rendition.
PHContentEditingInputPtr requestInput(const PHAssetPtr& asset, std::function<bool(const PHAdjustmentDataPtr&)> canHandle,
                                      QVariantMap* info = nullptr)
{
    PHContentEditingInputRequestOptions options;
    options.canHandleAdjustmentData = std::move(canHandle);
    PHContentEditingInputPtr input;
    bool done = false;
    asset->requestContentEditingInputWithOptions(&options, [&](const PHContentEditingInputPtr& in, const QVariantMap& i) {
        input = in;
        if (info)
            *info = i;
        done = true;
    });
    // 10000 rounds of at least 1 ms bound the wait. Draining runs the blocks waiting on the main
    // queue; a plain sleep would leave them there.
    for (int k = 0; k < 10000 && !done; ++k) {
        dispatch_main_queue_drain();
        QThread::msleep(1);
    }
    return input;
}

} // namespace

TEST(PhotosContentEditing, EditSavedAndRevertedLeavesTheOriginalAlone)
{
    const QString library = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("editing"));
    const QString file = PhotosTestLibrary::stageFile(QStringLiteral("jpeg/orientation/f6-exif.jpg"), QStringLiteral("edit.jpg"),
                                                      QDateTime(QDate(2020, 3, 1), QTime(12, 0), Qt::UTC));
    if (library.isEmpty() || file.isEmpty())
        GTEST_SKIP() << "orientation fixture not present";
    NSError error;
    const QStringList ids = PhotosTool::importFiles(library, {file}, {}, &error);
    ASSERT_EQ(ids.size(), 1);
    PhotosTestLibrary::useLibrary(library);
    auto asset = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr)->firstObject();
    ASSERT_TRUE(asset);

    // Unedited: the original, upright through its orientation, no adjustment data.
    auto input = requestInput(asset, [](const PHAdjustmentDataPtr&) { return true; });
    ASSERT_TRUE(input);
    const QString original = input->fullSizeImageURL().toLocalFile();
    EXPECT_TRUE(original.contains(QStringLiteral("/originals/")));
    EXPECT_EQ(input->fullSizeImageOrientation(), 6);
    EXPECT_EQ(input->uniformTypeIdentifier(), QStringLiteral("public.jpeg"));
    EXPECT_FALSE(input->adjustmentData());
    // Taken before any edit; the states after the save and after the revert are both compared with
    // it.
    const QByteArray originalDigest = digest(original);

    // Save an edit: a red JPEG and our data.
    auto output = std::make_shared<PHContentEditingOutput>(input);
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString renderedPath = output->renderedContentURL().toLocalFile();
    ASSERT_TRUE(red.save(renderedPath, "JPEG"));
    // The inode has to be read now, because the path is gone once the edit has been saved.
    struct stat renderedFile {};
    ASSERT_EQ(::stat(QFile::encodeName(renderedPath).constData(), &renderedFile), 0);
    // The explicit length is needed: the first byte is zero, so a length taken from the C string
    // would be 0. Two control bytes, 12 characters with their spaces and 0xff make 15.
    const QByteArray payload("\x00\x01 edit model \xff", 15);
    output->setAdjustmentData(std::make_shared<PHAdjustmentData>(QStringLiteral("com.orvane.lumora"), QStringLiteral("7"), payload));
    ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(output); }, &error))
        << qPrintable(error.localizedDescription());
    EXPECT_EQ(digest(original), originalDigest);
    // The rendered file itself moved into the library (on one file system): no copy of its bytes.
    EXPECT_FALSE(QFileInfo::exists(renderedPath));
    const QStringList stored = filesUnder(library + QStringLiteral("/renditions")).filter(QStringLiteral(".jpg"));
    ASSERT_EQ(stored.size(), 1);
    struct stat storedFile {};
    ASSERT_EQ(::stat(QFile::encodeName(stored[0]).constData(), &storedFile), 0);
    // A rename within one file system keeps the inode number, while a copy gets a new one. Numbers
    // from different devices can't be compared, so the check is left out there.
    if (storedFile.st_dev == renderedFile.st_dev) {
        EXPECT_EQ(storedFile.st_ino, renderedFile.st_ino);
    }

    // An editor that can continue gets the original and the data back as written.
    input = requestInput(asset, [](const PHAdjustmentDataPtr& d) { return d->formatIdentifier() == QLatin1String("com.orvane.lumora"); });
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->adjustmentData());
    EXPECT_EQ(input->adjustmentData()->formatIdentifier(), QStringLiteral("com.orvane.lumora"));
    EXPECT_EQ(input->adjustmentData()->formatVersion(), QStringLiteral("7"));
    EXPECT_EQ(input->adjustmentData()->data(), payload);
    EXPECT_EQ(input->fullSizeImageURL().toLocalFile(), original);
    // Any other editor gets the rendition, upright, without the data.
    input = requestInput(asset, [](const PHAdjustmentDataPtr&) { return false; });
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->adjustmentData());
    EXPECT_EQ(input->fullSizeImageOrientation(), 1);
    const QImage rendition(input->fullSizeImageURL().toLocalFile());
    ASSERT_EQ(rendition.size(), QSize(40, 30));
    // JPEG is lossy, so pure red comes back only nearly the same; the limits leave room for that.
    EXPECT_GT(qRed(rendition.pixel(20, 15)), 200);
    EXPECT_LT(qGreen(rendition.pixel(20, 15)), 60);

    // A second edit replaces the first one's files; an output without data is refused.
    auto second = std::make_shared<PHContentEditingOutput>(input);
    ASSERT_TRUE(red.save(second->renderedContentURL().toLocalFile(), "JPEG"));
    // The refusal must leave the rendered file in place, since the same output is submitted again
    // once its data is set.
    EXPECT_FALSE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(second); }, &error));
    second->setAdjustmentData(std::make_shared<PHAdjustmentData>(QStringLiteral("other"), QStringLiteral("1"), QByteArray("x")));
    ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(second); }, &error));
    // Two files belong to one saved edit; had those of the first edit stayed, there would be more.
    EXPECT_EQ(filesUnder(library + QStringLiteral("/renditions")).size(), 2);

    // Revert: the original again, nothing left in the renditions, the original's bytes intact.
    ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->revertAssetContentToOriginal(); }, &error));
    // This handler accepts any data, so a missing adjustmentData means that none is stored, not
    // that it was declined.
    input = requestInput(asset, [](const PHAdjustmentDataPtr&) { return true; });
    ASSERT_TRUE(input);
    EXPECT_FALSE(input->adjustmentData());
    EXPECT_EQ(input->fullSizeImageURL().toLocalFile(), original);
    EXPECT_TRUE(filesUnder(library + QStringLiteral("/renditions")).isEmpty());
    EXPECT_EQ(digest(original), originalDigest);
}

// A render cut short still starts with a JPEG marker; it must not become the photo's edit.
TEST(PhotosContentEditing, OnlyARenderedJPEGThatDecodesWholeIsStored)
{
    QString library;
    const QString id = PhotosTestLibrary::libraryWithFixture(QStringLiteral("whole"), QStringLiteral("jpeg/orientation/f1-exif.jpg"), &library);
    if (id.isEmpty())
        GTEST_SKIP() << "orientation fixture not present";
    const QStringList ids{id};
    auto asset = PHAsset::fetchAssetsWithLocalIdentifiers(ids, nullptr)->firstObject();
    ASSERT_TRUE(asset);
    auto input = requestInput(asset, [](const PHAdjustmentDataPtr&) { return true; });
    ASSERT_TRUE(input);

    // A busy pattern keeps the compressed pixel data long, so a cut at half the size falls inside
    // it. Pixel (10, 20) gets red (70 + 260) % 256 = 74, green 200 and blue 70.
    QImage noise(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x + y * 3) % 256));
    QByteArray whole;
    {
        QBuffer buffer(&whole);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noise.save(&buffer, "JPEG", 90));
    }
    // Each entry is a file content and whether the library should take it. The last two bytes of a
    // JPEG are its end marker. The damaged entry overwrites 64 bytes in the middle and keeps the
    // length, the start and the end, so the picture data itself has to be decoded to notice.
    const struct {
        const char* name;
        QByteArray bytes;
        bool stored;
    } cases[] = {
        {"cut in half", whole.left(whole.size() / 2), false},
        {"without its end marker", whole.left(whole.size() - 2), false},
        {"a marker and nothing else", QByteArray("\xff\xd8\xff\xe0", 4), false},
        {"damaged entropy data", whole.left(whole.size() / 2) + QByteArray(64, '\xff') + whole.mid(whole.size() / 2 + 64), false},
        {"whole", whole, true},
    };
    // The good file has to stay last: it leaves files in the renditions folder, which the refused
    // cases expect to be empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = std::make_shared<PHContentEditingOutput>(input);
        QFile rendered(output->renderedContentURL().toLocalFile());
        ASSERT_TRUE(rendered.open(QIODevice::WriteOnly));
        rendered.write(c.bytes);
        // Closing flushes the buffered bytes, so the file is complete on disk before the change
        // request uses it.
        rendered.close();
        output->setAdjustmentData(std::make_shared<PHAdjustmentData>(QStringLiteral("com.orvane.lumora"), QStringLiteral("7"), QByteArray("x")));
        NSError refused;
        EXPECT_EQ(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
                      [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(output); }, &refused),
                  c.stored);
        EXPECT_EQ(filesUnder(library + QStringLiteral("/renditions")).isEmpty(), !c.stored) << "nothing of a refused edit stays";
    }
}

TEST(PhotosContentEditing, AdjustmentDataStoredFormRoundTripsAndRejectsDamage)
{
    const PHAdjustmentData data(QStringLiteral("com.orvane.lumora"), QStringLiteral("7"), QByteArray(1000, '\x7f'));
    NSError error;
    auto back = PHAdjustmentData::fromStoredData(data.storedData(), &error);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(&data));
    // Empty input, a property list header followed by junk, and the real form cut to its first 20
    // bytes all have to give null.
    for (const QByteArray& damaged : {QByteArray(), QByteArray("bplist00garbage"), data.storedData().left(20)})
        EXPECT_FALSE(PHAdjustmentData::fromStoredData(damaged, &error));
}
