/*
 * Tests how plain files and folders are presented as photo assets: their type flags, dates, pixel
 * sizes, identifiers, resources and data reads. Most tests write a scratch file, wrap its URL in a
 * PHURLAsset and compare the answers with the file on disk, while bare PHAsset records stand in
 * where a library photo must be told apart. The identifier tests pin a text made of name, suffix
 * and three numbers, which the single and the batch functions must produce alike. Only the
 * background measurement needs the main queue drained; the resource reads must have finished when
 * the request returns.
 */
#include "LibraryFixture.h"

#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetResource.h"
#include "LumoraExtension/library/PHURLAssetResourceManager.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Encodes a real image in memory, so that the size tests have a decodable file whose width and
// height they chose themselves.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(PHURLAsset, TypeFlagsTable)
{
    enum Kind { File, Folder, Missing };
    struct Case {
        const char* name;
        Kind kind;
        bool image, raw, movie, directory, package;
    };
    // The files hold just "x", so the expected flags have to come from the name and not the
    // content. The last row shows that a .jpg name alone is not enough: without a file, all flags
    // are false.
    const Case cases[] = {
        {"photo.jpg", File, true, false, false, false, false},
        {"IMG_0001.CR2", File, true, true, false, false, false},
        {"clip.mov", File, false, false, true, false, false},
        {"notes.txt", File, false, false, false, false, false},
        {"Holiday", Folder, false, false, false, true, false},
        {"Old.photoslibrary", Folder, false, false, false, true, true},
        {"gone.jpg", Missing, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path;
        // The missing case points into a folder that does exist, so only the file itself is
        // absent.
        if (c.kind == File)
            path = scratchFile(c.name, "x");
        else if (c.kind == Folder)
            path = scratchFolder(c.name);
        else
            path = QDir(scratchFolder("empty")).filePath(c.name);
        ASSERT_FALSE(path.isEmpty());
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(asset->isImage(), c.image);
        EXPECT_EQ(asset->isRAW(), c.raw);
        EXPECT_EQ(asset->isMovie(), c.movie);
        EXPECT_EQ(asset->isDirectory(), c.directory);
        EXPECT_EQ(asset->isPackage(), c.package);
        // Every file is an image to the library's eyes; movies and folders are told by the flags.
        EXPECT_EQ(asset->mediaType(), PHAssetMediaTypeImage);
        EXPECT_EQ(asset->localIdentifier(), path);
        EXPECT_EQ(PHURLAsset::localIdentifierForURL(asset->url()), path);
        EXPECT_EQ(asset->creationDate().isValid(), c.kind != Missing);
        EXPECT_TRUE(isURLAsset(std::shared_ptr<PHAsset>(asset)));
    }
}

TEST(PHURLAsset, CreationDateIsTheFilesAndIsRetriedWhileUnknown)
{
    // Two seconds of slack on either side allow for file timestamps that are coarser than the
    // system clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    const QString path = scratchFile("new.jpg", "x");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);
    const QDateTime date = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path))->creationDate();
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);

    // The same asset object is asked before and after its file appears. An implementation that
    // stored the first, invalid date would fail the last check.
    const QString later = QDir(scratchFolder("later")).filePath("late.jpg");
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(later));
    EXPECT_FALSE(asset->creationDate().isValid());
    QFile file(later);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(asset->creationDate().isValid());
}

TEST(PHURLAsset, PixelSizeIsMeasuredOnceFromTheImage)
{
    // The order of these checks matters: `calculatePixelSize` returns 7 by 5 without marking the
    // size as known, and the first `pixelWidth` call is what stores it. Reading the width any
    // earlier would spoil the two checks for false.
    const auto png = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("small.png", pngBytes(7, 5))));
    EXPECT_FALSE(png->pixelSizeIsCalculated());
    EXPECT_EQ(png->calculatePixelSize(), (CGSize{7, 5}));
    EXPECT_FALSE(png->pixelSizeIsCalculated()) << "measuring alone stores nothing";
    EXPECT_EQ(png->pixelWidth(), 7u);
    EXPECT_EQ(png->pixelHeight(), 5u);
    EXPECT_TRUE(png->pixelSizeIsCalculated());
    EXPECT_EQ(png->valueForKey("pixelWidth").toULongLong(), 7u);
    EXPECT_EQ(png->metadataDictionary().value("PixelWidth").toInt(), 7);

    // A size that can't be measured reads as 0 by 0 and stays marked as not calculated, both for
    // undecodable bytes and for a folder.
    for (const char* name : {"broken.jpg", "folder"}) {
        SCOPED_TRACE(name);
        const QString path = QString(name) == "folder" ? scratchFolder(name) : scratchFile(name, "not an image");
        const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        EXPECT_EQ(asset->pixelWidth(), 0u);
        EXPECT_EQ(asset->pixelHeight(), 0u);
        EXPECT_FALSE(asset->pixelSizeIsCalculated());
        EXPECT_TRUE(asset->metadataDictionary().isEmpty());
    }
}

TEST(PHURLAsset, EqualityHashAndDescription)
{
    const QString path = scratchFile("same.jpg", "x");
    const auto a = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    const auto b = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    const auto other = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("other.jpg", "x")));
    // Comparing the shared pointers compares addresses, so two assets of one path differ here,
    // while `isEqual` and `hash` must treat them as the same.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(other.get()));
    PHAssetRecord record;
    record.uuid = "3E7A2C1D-0000-4000-8000-000000000001";
    const auto libraryPhoto = std::make_shared<PHAsset>(record);
    EXPECT_FALSE(a->isEqual(libraryPhoto.get()));
    EXPECT_FALSE(isURLAsset(std::shared_ptr<PHAsset>(libraryPhoto)));

    // The expected address is built in lower-case hex without padding, which the description has
    // to match character for character.
    const QString address = QString("0x%1").arg(quintptr(a.get()), 0, 16);
    EXPECT_EQ(a->description(), QString("URL Asset = %1; path = %2").arg(address, path));
    // Setting raw data adds a note to the description but leaves the path in it; "abc" gives the 3
    // bytes.
    a->setRawImageData("abc");
    a->setRawImageDataUTI("public.jpeg");
    EXPECT_EQ(a->description(),
              QString("URL Asset = %1; path = %2: IGNORE PATH, has rawImageData of 3 bytes and UTI = public.jpeg")
                  .arg(address, path));
}

TEST(PHURLAsset, IdentifierForAssetOfFilesAndLibraryPhotos)
{
    const QString path = scratchFile("IMG_0002.JPG", "x");
    // For a file the asset function must agree with the path function, for a library photo it
    // passes on the local identifier, and a missing file or a null asset gives a null string.
    EXPECT_EQ(identifierForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path))), identifierForFullFilePath(path));
    EXPECT_TRUE(identifierForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path + ".gone"))).isNull());
    PHAssetRecord record;
    record.uuid = "3E7A2C1D-0000-4000-8000-000000000002";
    const auto photo = std::make_shared<PHAsset>(record);
    EXPECT_EQ(identifierForAsset(photo), photo->localIdentifier());
    EXPECT_TRUE(identifierForAsset(nullptr).isNull());
}

// The batch form answers exactly what the single form does, across folders, runs, links,
// missing files and library photos.
TEST(PHURLAsset, IdentifiersForManyAssetsMatchOneByOne)
{
    const QString a = scratchFolder("batch-a");
    // The second folder is made beside the first, so the batch spans two directories with the same
    // parent.
    const QString b = QFileInfo(a).dir().filePath("batch-b");
    ASSERT_TRUE(QDir().mkpath(b));
    const auto write = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        return path;
    };
    // The link is made before its target exists, which symlink allows. The loop below writes
    // IMG_0007.JPG into `b`, because 7 / 7 is 1 and odd stretches go there.
    ASSERT_EQ(::symlink(QFile::encodeName(b + "/IMG_0007.JPG").constData(), QFile::encodeName(a + "/link.jpg").constData()), 0);
    QList<std::shared_ptr<PHAsset>> assets;
    const auto add = [&](const QString& path) { assets.append(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path))); };
    // Files 0 to 6 go to `a`, 7 to 13 to `b`, and so on; the last stretch, 294 to 299, has only
    // six files and ends in `a`.
    for (int i = 0; i < 300; ++i) {
        // Folders alternate in stretches, so runs start and end inside both.
        const QString folder = (i / 7) % 2 ? b : a;
        add(write(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0'))));
    }
    add(a + "/link.jpg");
    add(a + "/gone.jpg");
    // The name contains a literal "%1", which would be altered if the path were used as a pattern
    // for `QString::arg`.
    add(write(a + "/100%1 off.jpg"));
    // The remaining odd paths are a file in a folder that isn't there, the folder itself, and the
    // same folder spelled with a trailing "/.".
    add(QStringLiteral("/gone-folder/x.jpg"));
    add(a);
    add(a + "/.");
    PHAssetRecord record;
    record.uuid = "3E7A2C1D-0000-4000-8000-000000000003";
    // Inserting at 150 breaks a run of files with a library photo and moves all later entries up
    // by one: the link goes from 300 to 301, the missing file to 302 and the "%1" file to 303. The
    // fixed indexes below depend on this.
    assets.insert(150, std::make_shared<PHAsset>(record));
    assets.append(nullptr);

    const QStringList batch = identifiersForAssets(assets);
    // Null and missing entries keep their place in the result, so the answers can be matched to
    // the assets by index.
    ASSERT_EQ(batch.size(), assets.size());
    for (qsizetype i = 0; i < assets.size(); ++i)
        EXPECT_EQ(batch.at(i), identifierForAsset(assets.at(i))) << i;
    // These fixed checks guard against both forms being wrong in the same way, which the loop
    // above could not notice.
    EXPECT_EQ(batch.at(301), identifierForFullFilePath(a + "/link.jpg"));
    EXPECT_TRUE(batch.at(301).startsWith("(link)-(jpg)-"));
    EXPECT_TRUE(batch.at(302).isNull());
    EXPECT_FALSE(batch.at(303).isEmpty());
}

TEST(FileIdentifier, FieldsFromTheName)
{
    // The name is split at its last dot, so "beach.day.jpg" gives "beach.day" and "jpg", and
    // ".hidden" has an empty first field. Both pairs of brackets stay even when a field is empty,
    // and the three numbers follow in the order they were passed.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"IMG_0001.CR2", "(IMG_0001)-(CR2)-812-900-25"},
        {"README", "(README)-()-812-900-25"},
        {"beach.day.jpg", "(beach.day)-(jpg)-812-900-25"},
        {".hidden", "()-(hidden)-812-900-25"},
        {"trailing.", "(trailing)-()-812-900-25"},
        {"Strand Ästhetik.heic", "(Strand Ästhetik)-(heic)-812-900-25"},
        {"", "()-()-812-900-25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identifierForFileInfo(c.name, 812, 900, 25), c.expected) << c.name;
}

TEST(FileIdentifier, FollowsTheFileNotItsState)
{
    const QString path = scratchFile("IMG_0100.JPG", "first");
    const QString id = identifierForFullFilePath(path);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(id.startsWith("(IMG_0100)-(JPG)-"));

    // Nothing that keeps the file's name, inode and birth changes its identifier.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    ::setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", "Red", 3, 0); // where supported
    {
        // ReadWrite opens the existing file without replacing it, so the inode survives the new
        // content. The enclosing block closes the file, and so flushes it, before the identifier
        // is read again.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("rewritten in place");
    }
    EXPECT_EQ(identifierForFullFilePath(path), id);
    // A rename within one volume keeps the inode. `QFile::rename` falls back to copying across
    // volumes, which would make a new file, so both scratch places must share a volume.
    const QString moved = QDir(scratchFolder("elsewhere")).filePath("IMG_0100.JPG");
    ASSERT_TRUE(QFile::rename(path, moved));
    EXPECT_EQ(identifierForFullFilePath(moved), id) << "a move within the volume";

    const QString renamed = QFileInfo(moved).dir().filePath("IMG_0101.JPG");
    ASSERT_TRUE(QFile::rename(moved, renamed));
    // Same file, new name: only the name field differs, and that is enough to change the
    // identifier.
    EXPECT_NE(identifierForFullFilePath(renamed), id);
    const QString copy = QFileInfo(renamed).dir().filePath("copy.JPG");
    ASSERT_TRUE(QFile::copy(renamed, copy));
    // `section('-', 2)` drops the name and suffix fields and leaves the numbers:
    // "(IMG_0001)-(CR2)-812-900-25" becomes "812-900-25". This works because the names used here
    // contain no hyphen. The copy is a different file, so the numbers themselves must differ.
    EXPECT_NE(identifierForFullFilePath(copy).section('-', 2), identifierForFullFilePath(renamed).section('-', 2));

    // A link: its own name, its target's inode and birth.
    const QString link = QFileInfo(renamed).dir().filePath("alias.jpeg");
    ASSERT_TRUE(QFile::link(renamed, link));
    EXPECT_EQ(identifierForFullFilePath(link),
              "(alias)-(jpeg)-" + identifierForFullFilePath(renamed).section('-', 2));

    EXPECT_TRUE(identifierForFullFilePath(renamed + ".gone").isNull());
    EXPECT_TRUE(identifierForFullFilePath(QString()).isNull());
}

TEST(PHURLAssetResource, AFileHasItsOriginal)
{
    const QString path = scratchFile("DSC_0042.NEF", "x");
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    // The cast to the base type sends the call through the general function, which must still
    // recognise a file asset and hand out the file kind of resource.
    const auto resources = assetResourcesForAsset(std::shared_ptr<PHAsset>(asset));
    ASSERT_EQ(resources.size(), 1);
    const auto original = std::dynamic_pointer_cast<PHURLAssetResource>(resources.first());
    ASSERT_TRUE(original);
    EXPECT_EQ(original->type(), PHAssetResourceTypePhoto);
    EXPECT_EQ(original->typeToString(), "Original");
    EXPECT_EQ(original->originalFilename(), "DSC_0042.NEF");
    // The file holds only "x", so this type has to be derived from the NEF suffix.
    EXPECT_EQ(original->uniformTypeIdentifier(), "com.nikon.raw-image");
    EXPECT_EQ(original->assetLocalIdentifier(), path);
    EXPECT_EQ(original->fullFileURL(), asset->url());
    EXPECT_EQ(original->urlAsset(), asset);
    EXPECT_EQ(original->description(), QString("PHURLAssetResource <0x%1>: Original, %2, uti = com.nikon.raw-image")
                                           .arg(quintptr(original.get()), 0, 16)
                                           .arg(asset->url().toString()));

    // A missing file still yields one resource, only without a type identifier, so callers can't
    // take a non-empty list as proof that the file exists.
    const auto missing = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path + ".gone"));
    const auto missingResources = PHURLAssetResource::assetResourcesForAsset(missing);
    ASSERT_EQ(missingResources.size(), 1);
    EXPECT_TRUE(missingResources.first()->uniformTypeIdentifier().isEmpty());
    EXPECT_TRUE(missingResources.first()->description().endsWith(", uti = (null)"));
    EXPECT_TRUE(assetResourcesForAsset(nullptr).isEmpty());

    // A resource built directly and given another type reports neither a file name nor a type
    // identifier. The video entry shows the text used for a type that has no name of its own.
    PHURLAssetResource other(asset);
    for (auto [type, text] : {std::pair{PHAssetResourceTypeFullSizePhoto, "Full Size Preview"},
                              std::pair{PHAssetResourceTypeAdjustmentData, "Adjustment Data"},
                              std::pair{PHAssetResourceTypeVideo, "Unknown Type"}}) {
        other.setInternalType(type);
        EXPECT_EQ(other.typeToString(), text);
        EXPECT_TRUE(other.description().endsWith(QString(": %1, (null), uti = (null)").arg(text)));
    }
}

TEST(PHURLAssetResourceManager, ReadsTheWholeFileBeforeReturning)
{
    const QString path = scratchFile("read.jpg", "jpeg bytes");
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    const PHAssetResourcePtr original = PHURLAssetResource::assetResourcesForAsset(asset).first();
    const auto manager = assetResourceManagerForResource(original);
    ASSERT_EQ(manager, PHURLAssetResourceManager::defaultManager());

    auto adjustments = std::make_shared<PHURLAssetResource>(asset);
    adjustments->setInternalType(PHAssetResourceTypeAdjustmentData);
    // The three failing rows expect the same error code and no bytes, whether the file vanished,
    // the resource type has no file behind it or the resource is null.
    const struct {
        const char* name;
        PHAssetResourcePtr resource;
        QByteArray data;
        qint64 errorCode; // 0: none
    } cases[] = {
        {"the original", original, "jpeg bytes", 0},
        {"a vanished file",
         PHURLAssetResource::assetResourcesForAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(path + ".gone"))).first(),
         {}, NSFileReadNoSuchFileError},
        {"adjustment data has no file", adjustments, {}, NSFileReadNoSuchFileError},
        {"no resource", nullptr, {}, NSFileReadNoSuchFileError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList calls;
        QByteArray data;
        NSError error;
        // The callbacks write to locals of this loop pass, and the results are checked straight
        // after the call without any waiting. Both must therefore have run by then, data first and
        // completion second. That order holds on failure too, where the data callback still comes
        // once with empty bytes.
        const auto requestID = manager->requestDataForAssetResource(
            c.resource, nullptr,
            [&](const QByteArray& d) {
                calls << "data";
                data = d;
            },
            [&](const NSError& e) {
                calls << "done";
                error = e;
            });
        EXPECT_EQ(requestID, 0);
        EXPECT_EQ(calls, (QStringList{"data", "done"}));
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(error.code(), c.errorCode);
        EXPECT_EQ(bool(error), c.errorCode != 0);
    }

    // A library photo's resource must be routed to the ordinary manager, so the choice depends on
    // the resource and not on who asks.
    const auto library = libraryAssetWithResources({{PHAssetResourceTypePhoto, "public.jpeg", "lib.jpg"}});
    ASSERT_TRUE(library);
    EXPECT_EQ(assetResourceManagerForResource(assetResourcesForAsset(library).first()),
              PHAssetResourceManager::defaultManager());
}

TEST(PHURLAsset, FromAnEditingInput)
{
    auto input = std::make_shared<PHContentEditingInput>();
    // The location and subtype are set on the input alone, so finding them on the asset shows that
    // they were carried over; the 9 by 4 size matches the PNG behind the URL.
    input->setFullSizeImageURL(QUrl::fromLocalFile(scratchFile("input.png", pngBytes(9, 4))));
    input->setMediaSubtypes(PHAssetMediaSubtypePhotoHDR);
    input->setLocation(CLLocation(48.85, 2.35));
    const auto asset = PHURLAsset::initWithPHContentEditingInput(input);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->contentEditingInput(), input);
    EXPECT_EQ(asset->localIdentifier(), input->fullSizeImageURL().toLocalFile());
    EXPECT_EQ(asset->pixelSize(), (CGSize{9, 4}));
    EXPECT_EQ(asset->mediaSubtypes(), unsigned(PHAssetMediaSubtypePhotoHDR));
    ASSERT_TRUE(asset->location());
    EXPECT_DOUBLE_EQ(asset->location()->coordinate().latitude, 48.85);
    EXPECT_FALSE(asset->isImage()) << "an input's asset is not classified";

    // Without an image URL there is nothing to wrap, so the result is null, just as for a null
    // input.
    input->setFullSizeImageURL(QUrl());
    EXPECT_FALSE(PHURLAsset::initWithPHContentEditingInput(input));
    EXPECT_FALSE(PHURLAsset::initWithPHContentEditingInput(nullptr));
}

TEST(PHURLAsset, MeasuresInTheBackground)
{
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(scratchFile("later.png", pngBytes(3, 8))));
    bool done = false;
    // The completion captures `done` by reference and arrives through the main queue, so this
    // thread has to drain it. The loop allows 1000 passes of at least 2 ms, about two seconds or
    // more, before the test fails.
    asset->calculatePixelSizeWithMainQueueCompletion([&] { done = true; });
    for (int i = 0; i < 1000 && !done; ++i) {
        dispatch_main_queue_drain();
        QThread::msleep(2);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(asset->pixelSize(), (CGSize{3, 8}));
}
