/*
 * Checks the file-backed library classes: sort orders by name and date, tags read on fetch, rating
 * and GPS formatting, lookup in fetch results, collection identity, and the resources and editing
 * input of a photo. The sorting and lookup tests need no files, since an asset is made from a bare
 * path and its date set by hand. The last two tests work on disk, under a fixture that installs
 * the library services and clears them afterwards. There EditDocument saves a sidecar, which the
 * resource list and the editing input then read back. Default locale and system version are
 * process-wide, so tests that change them restore them.
 */
#include "LibraryFixture.h"

#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/OVAssetCollectionService.h"
#include "LumoraExtension/library/PHAssetOV.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/PHURLAssetCollection.h"
#include "LumoraExtension/library/PHURLAssetResource.h"
#include "LumoraExtension/library/PHURLFetchResult.h"
#include "LumoraExtension/model/EditDocument.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSURLTags.h"
#include "platform/imageio/CGImageProperties.h"
#include "platform/photos/CLLocation.h"
#include "platform/photos/PHContentEditingInput.h"
#include "tests/support/Fixtures.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimeZone>
#include <algorithm>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

// Drops the folder, so two files with the same name in different folders look alike here; tests
// that care about the folder compare localIdentifier instead.
QStringList names(const QList<PHAssetPtr>& assets)
{
    QStringList out;
    for (const auto& asset : assets)
        out.append(QFileInfo(asset->localIdentifier()).fileName());
    return out;
}

// The file need not exist. The path becomes the asset's localIdentifier, which the sorting and
// lookup tests rely on.
PHURLAssetPtr assetAt(const QString& path)
{
    return PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
}

// Year 0 leaves the date unset. Other years give noon UTC on 1 June, so two assets of the same
// year tie exactly.
PHURLAssetPtr datedAsset(const QString& path, int year)
{
    auto asset = assetAt(path);
    if (year)
        asset->setCreationDate(QDateTime(QDate(year, 6, 1), QTime(12, 0), QTimeZone::utc()));
    return asset;
}

// Writes a real, decodable JPEG and returns false when saving fails, for instance when the parent
// folder is missing, so callers create the folder first.
bool writeJPEG(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    return image.save(path, "JPEG", 90);
}

} // namespace

TEST(PHURLAssetSort, NamesSortAsAFileManagerListsThem)
{
    const QList<PHAssetPtr> assets{assetAt("/p/IMG_2.jpg"), assetAt("/p/img_10.jpg"), assetAt("/p/IMG_1.JPG"),
                                   assetAt("/p/IMG_9.jpg"), assetAt("/q/IMG_1.JPG")};
    // Numbers compare by value and case is ignored: 9 comes before 10, although "img_10" is in
    // lower case and '1' sorts before '9' as a character.
    EXPECT_EQ(names(PHURLAsset::sortArray(assets, 0)),
              (QStringList{"IMG_1.JPG", "IMG_1.JPG", "IMG_2.jpg", "IMG_9.jpg", "img_10.jpg"}));
    // The list above cannot tell the two IMG_1.JPG files apart, so this checks that /p comes
    // before /q.
    EXPECT_EQ(PHURLAsset::sortArray(assets, 0).first()->localIdentifier(), "/p/IMG_1.JPG") << "equal names: by path";
    // Case differences still get a definite order, decided by the exact characters.
    EXPECT_EQ(PHURLAsset::sortPathArrayLikeFinder({"/a/b.jpg", "/a/B.jpg", "/a/a10", "/a/a9"}),
              (QStringList{"/a/a9", "/a/a10", "/a/B.jpg", "/a/b.jpg"}));
}

// Builds the expected order independently with QCollator and compares it with sortArray position
// by position, over handpicked hard names and thousands of generated ones.
TEST(PHURLAssetSort, NameOrderMatchesTheLocalesCollator)
{
    // The reference: the platform collator with the same rules (case and width folded,
    // numbers by value), the exact names and then the paths breaking ties.
    const QLocale german(QLocale::German, QLocale::Germany);
    // Restores the default locale in its destructor, so a failing ASSERT, which returns from the
    // test early, does not leave German set for later tests.
    struct DefaultLocale {
        // Default-initialised to the current default locale before the constructor body replaces
        // it.
        QLocale saved;
        explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
        ~DefaultLocale() { QLocale::setDefault(saved); }
    } inGerman(german);
    QCollator collator(QLocale(QLocale::German, QLocale::Germany));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // Three steps make this a total order on paths. IMG_1.JPG and img_1.jpg are equal to the
    // collator, so the exact characters put 'I' before 'i'; the two IMG_1.JPG files have equal
    // names, so /t comes before /u.
    const auto before = [&](const QString& a, const QString& b) {
        const QString nameA = QFileInfo(a).fileName(), nameB = QFileInfo(b).fileName();
        if (const int c = collator.compare(nameA, nameB); c != 0)
            return c < 0;
        if (const int c = QString::compare(nameA, nameB, Qt::CaseSensitive); c != 0)
            return c < 0;
        return a < b;
    };
    // The pairs aim at separate rules: composed and decomposed é, full-width digits against 10,
    // 010 against 10, punctuation, a leading direction mark, and names without an extension. The
    // numbers of 20 and 21 digits do not fit in 64 bits, so a comparison that parsed them into an
    // integer would order them wrongly.
    QStringList paths{QString::fromUtf8("/t/Caf\u00e9.jpg"), QString::fromUtf8("/t/Cafe\u0301.jpg"), "/t/cafe.jpg", "/t/CAFE.jpg",
                      QString::fromUtf8("/t/\uff11\uff10.jpg"), "/t/9.jpg", "/t/010.jpg", "/t/10.jpg", "/t/a 1.jpg", "/t/a-1.jpg",
                      "/t/a_1.jpg", QString::fromUtf8("/t/\u200fname.jpg"), "/t/line\nbreak.jpg", QString::fromUtf8("/t/\U0001F600.jpg"),
                      "/t/.hidden", "/u/IMG_1.JPG", "/t/IMG_1.JPG", "/t/img_1.jpg",
                      "/t/IMG_99999999999999999999.jpg", "/t/IMG_100000000000000000000.jpg", "/t/Z", "/t/z10", "/t/z9a"};
    // Many names sharing their start, with numbers of every length: most comparisons are
    // decided past the shared part, and some names end inside it.
    std::mt19937 random(11);
    // The remainders vary prefix, number length and suffix independently. For i = 15 the name is
    // "img_", one digit and no suffix; for i = 21 it is "img_", a number up to 99999 and "b".
    // Repeated paths do occur, and do no harm because equal strings can swap places unnoticed.
    for (int i = 0; i < 3000; ++i)
        paths.append(QStringLiteral("/t/%1_%2%3.jpg")
                         .arg(i % 3 ? QStringLiteral("IMG") : QStringLiteral("img"))
                         .arg(random() % (i % 5 ? 100000 : 10))
                         .arg(i % 7 ? QString() : QStringLiteral("b")));
    // These two end inside the shared start "IMG_", so a comparison that skips the common part
    // must cope with nothing being left.
    paths.append("/t/IMG");
    paths.append("/t/IMG_");
    // Shuffling keeps sortArray from receiving input that is already partly in order.
    std::shuffle(paths.begin(), paths.end(), random);
    QList<PHAssetPtr> assets;
    for (const QString& path : paths)
        assets.append(assetAt(path));
    QStringList expected = paths;
    std::stable_sort(expected.begin(), expected.end(), before);
    QStringList sorted;
    for (const auto& asset : PHURLAsset::sortArray(assets, 0))
        sorted.append(asset->localIdentifier());
    // The sizes must match first, because the loop indexes both lists. The ASSERT inside the loop
    // stops at the first wrong position instead of reporting up to 3025 of them.
    ASSERT_EQ(sorted.size(), expected.size());
    for (qsizetype i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(sorted.at(i), expected.at(i)) << "position " << i;
    // The list was shuffled above, so these 24 paths are a mixed sample, not the handpicked names.
    QStringList byPath = paths.mid(0, 24);
    // sortPathArrayLikeFinder collates the whole path, unlike sortArray with tag 0, which starts
    // with the file name.
    std::stable_sort(byPath.begin(), byPath.end(), [&](const QString& a, const QString& b) {
        const int c = collator.compare(a, b);
        return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    EXPECT_EQ(PHURLAsset::sortPathArrayLikeFinder(paths.mid(0, 24)), byPath);
}

TEST(PHURLAssetSort, DatesWithTiesAndMissingDates)
{
    // Paths with no file have no date: the asset stands for a file we could not read.
    const QList<PHAssetPtr> assets{datedAsset("/d/c.jpg", 2020), datedAsset("/d/b.jpg", 2021),
                                   datedAsset("/d/a.jpg", 2021),  datedAsset("/d/z-none.jpg", 0),
                                   datedAsset("/d/m-none.jpg", 0), datedAsset("/d/e.jpg", 2019)};
    // Tag 1 puts the newest first, tag 2 the oldest first, and tag 7 is expected to give the same
    // order as 2. Undated assets come last in both directions, and the 2021 tie stays a, b even
    // when the dates are reversed.
    const struct {
        int tag;
        QStringList expected;
    } cases[] = {
        {1, {"a.jpg", "b.jpg", "c.jpg", "e.jpg", "m-none.jpg", "z-none.jpg"}},
        {2, {"e.jpg", "c.jpg", "a.jpg", "b.jpg", "m-none.jpg", "z-none.jpg"}},
        {7, {"e.jpg", "c.jpg", "a.jpg", "b.jpg", "m-none.jpg", "z-none.jpg"}},
    };
    std::mt19937 random(7);
    for (const auto& c : cases) {
        QList<PHAssetPtr> shuffled = assets;
        // Each run shuffles the previous order again, so the result must not depend on how the
        // input was arranged.
        for (int run = 0; run < 10; ++run) {
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            EXPECT_EQ(names(PHURLAsset::sortArray(shuffled, c.tag)), c.expected) << "tag " << c.tag << " run " << run;
        }
    }

    // Many undated assets among dated ones: the comparison must stay an ordering (std::sort
    // may crash otherwise) and put every undated asset last.
    QList<PHAssetPtr> many;
    // Each third asset is undated, 667 of the 2000. The others spread over the years 2000 to 2019,
    // so dates are shared by dozens of assets.
    for (int i = 0; i < 2000; ++i)
        many.append(datedAsset(QStringLiteral("/m/%1.jpg").arg(i), i % 3 == 0 ? 0 : 2000 + i % 20));
    for (int tag : {1, 2}) {
        const auto sorted = PHURLAsset::sortArray(many, tag);
        ASSERT_EQ(sorted.size(), many.size());
        // Splits the result at the first undated asset: from there on nothing may have a date, and
        // before it the dates must be in order.
        const auto firstUndated = std::find_if(sorted.begin(), sorted.end(), [](const PHAssetPtr& a) { return !a->creationDate().isValid(); });
        EXPECT_TRUE(std::all_of(firstUndated, sorted.end(), [](const PHAssetPtr& a) { return !a->creationDate().isValid(); }));
        // The comparison is strict, so neighbours with equal dates still count as sorted.
        EXPECT_TRUE(std::is_sorted(sorted.begin(), firstUndated, [tag](const PHAssetPtr& a, const PHAssetPtr& b) {
            return tag == 1 ? a->creationDate() > b->creationDate() : a->creationDate() < b->creationDate();
        }));
    }

    // A tie across folders compares whole paths; within one folder, the names.
    const QList<PHAssetPtr> tied{datedAsset("/x/2/b.jpg", 2022), datedAsset("/x/10/a.jpg", 2022),
                                 datedAsset("/x/2/a10.jpg", 2022), datedAsset("/x/2/a9.jpg", 2022), datedAsset("/y/0.jpg", 2022)};
    QStringList tiedPaths;
    for (const auto& asset : PHURLAsset::sortArray(tied, 1))
        tiedPaths.append(asset->localIdentifier());
    // Folder 2 comes before folder 10 by value, so /x/2/b.jpg precedes /x/10/a.jpg although its
    // name sorts later. Comparing names alone would have put 0.jpg first.
    EXPECT_EQ(tiedPaths, (QStringList{"/x/2/a9.jpg", "/x/2/a10.jpg", "/x/2/b.jpg", "/x/10/a.jpg", "/y/0.jpg"}));

    // The library form keeps album order for tag 0 and equal dates, and puts undated last.
    EXPECT_EQ(names(PHAssetOV::sortArray(assets, 0)), names(assets));
    // Here b.jpg stays before a.jpg and z-none.jpg before m-none.jpg, as in the input, where
    // PHURLAsset::sortArray would order such ties by name.
    EXPECT_EQ(names(PHAssetOV::sortArray(assets, 1)),
              (QStringList{"b.jpg", "a.jpg", "c.jpg", "e.jpg", "z-none.jpg", "m-none.jpg"}));
}

TEST(PHURLAssetFetch, ReadsTagsAndSortsByNameWithoutOptions)
{
    const QString folder = scratchFolder("fetch");
    QDir().mkpath(folder);
    const QString tagged = QDir(folder).filePath("b.jpg");
    const QString plain = QDir(folder).filePath("a.jpg");
    for (const QString& path : {tagged, plain})
        ASSERT_TRUE(writeJPEG(path, 8, 8));
    NSError error;
    // Tags need a file system with user attributes. Without them the test is skipped, since
    // nothing about the fetch could be learned.
    if (!setTagNamesForPath(tagged, {"Red", "Work"}, &error))
        GTEST_SKIP() << "no user attributes here: " << qPrintable(error.localizedDescription());

    const QString nothing = QDir(folder).filePath("0-missing.jpg");
    // The identifiers are passed in the order b, missing, a, so a sorted result cannot be mistaken
    // for the input order. A path without a file still yields an asset.
    const auto result = PHURLAsset::fetchAssetsWithLocalIdentifiers({tagged, nothing, plain}, nullptr);
    ASSERT_EQ(result->count(), 3);
    EXPECT_EQ(names(result->assetArray()), (QStringList{"0-missing.jpg", "a.jpg", "b.jpg"}));
    const auto b = std::static_pointer_cast<PHURLAsset>(result->objectAtIndex(2));
    EXPECT_EQ(b->tags(), (QStringList{"Red", "Work"}));
    EXPECT_TRUE(std::static_pointer_cast<PHURLAsset>(result->objectAtIndex(1))->tags().isEmpty());
    // The missing file ends in .jpg and yet counts as no kind of media, so the extension alone
    // does not decide.
    const auto missing = std::static_pointer_cast<PHURLAsset>(result->firstObject());
    EXPECT_FALSE(missing->isImage() || missing->isRAW() || missing->isMovie());
}

TEST(PHAssetOV, RatingStringsAndGPSDictionary)
{
    // Ratings outside 0 to 5 give "X" in each form and 0 gives an empty string. The shorter forms
    // use a number from some point above 1: a rating of 1 stays a single star, while 3 becomes
    // "3★" or "3".
    const struct {
        qint64 rating;
        const char *trimmed, *shortForm, *oneChar;
    } ratings[] = {
        {-1, "X", "X", "X"}, {0, "", "", ""}, {1, "★", "★", "★"}, {3, "★★★", "3★", "3"}, {5, "★★★★★", "5★", "5"}, {6, "X", "X", "X"},
    };
    for (const auto& r : ratings) {
        EXPECT_EQ(PHAssetOV::trimmedRatingString(r.rating), QString::fromUtf8(r.trimmed)) << r.rating;
        EXPECT_EQ(PHAssetOV::shortRatingString(r.rating), QString::fromUtf8(r.shortForm)) << r.rating;
        EXPECT_EQ(PHAssetOV::oneCharRatingString(r.rating), QString::fromUtf8(r.oneChar)) << r.rating;
    }

    const QDateTime when(QDate(2023, 4, 5), QTime(6, 7, 8, 250), QTimeZone::utc());
    // An altitude that is not a number and a negative course and speed mean the values are
    // unknown, so their keys must be left out below rather than written as -1.
    const CLLocation sydney({-33.86, 151.21}, NAN, 5, -1, -1, -1, when);
    const QVariantMap gps = PHAssetOV::GPSDictionaryForLocation(sydney, nullptr);
    EXPECT_EQ(gps.value(kCGImagePropertyGPSVersion), "2.3.0.0");
    // The sign moves into the reference letter: latitude -33.86 becomes "S" with 33.86.
    EXPECT_EQ(gps.value(kCGImagePropertyGPSLatitudeRef), "S");
    EXPECT_DOUBLE_EQ(gps.value(kCGImagePropertyGPSLatitude).toDouble(), 33.86);
    EXPECT_EQ(gps.value(kCGImagePropertyGPSLongitudeRef), "E");
    EXPECT_DOUBLE_EQ(gps.value(kCGImagePropertyGPSLongitude).toDouble(), 151.21);
    // The 250 milliseconds are written as a six-digit fraction of a second.
    EXPECT_EQ(gps.value(kCGImagePropertyGPSTimeStamp), "06:07:08.250000");
    EXPECT_EQ(gps.value(kCGImagePropertyGPSDateStamp), "2023:04:05");
    EXPECT_DOUBLE_EQ(gps.value(kCGImagePropertyGPSDOP).toDouble(), 5);
    for (const QString& absent : {kCGImagePropertyGPSSpeed, kCGImagePropertyGPSSpeedRef, kCGImagePropertyGPSTrack,
                                  kCGImagePropertyGPSTrackRef, kCGImagePropertyGPSAltitude, kCGImagePropertyGPSImgDirection})
        EXPECT_FALSE(gps.contains(absent)) << qPrintable(absent);

    const CLLocation moving({10, -20}, -12.5, 3, 3, 90, 10, when);
    const CLHeading magnetic{123, -1, 5};
    const QVariantMap more = PHAssetOV::GPSDictionaryForLocation(moving, &magnetic);
    EXPECT_EQ(more.value(kCGImagePropertyGPSLongitudeRef), "W");
    // Reference 1 means below sea level, and the altitude itself is stored without its sign: -12.5
    // becomes 12.5.
    EXPECT_EQ(more.value(kCGImagePropertyGPSAltitudeRef).toInt(), 1);
    EXPECT_DOUBLE_EQ(more.value(kCGImagePropertyGPSAltitude).toDouble(), 12.5);
    // The location holds metres per second and the dictionary kilometres per hour: 10 × 3.6 = 36.
    EXPECT_DOUBLE_EQ(more.value(kCGImagePropertyGPSSpeed).toDouble(), 36);
    EXPECT_EQ(more.value(kCGImagePropertyGPSTrackRef), "T");
    // The heading's true direction is -1, meaning unknown, so the magnetic 123 is used and marked
    // "M".
    EXPECT_EQ(more.value(kCGImagePropertyGPSImgDirectionRef), "M");
    EXPECT_DOUBLE_EQ(more.value(kCGImagePropertyGPSImgDirection).toDouble(), 123);
    // A heading without a location is not enough to write a dictionary.
    EXPECT_TRUE(PHAssetOV::GPSDictionaryForLocation(std::nullopt, &magnetic).isEmpty());
}

TEST(PHURLFetchResult, FindsByIdentifierAndComparesInOrder)
{
    // The objects a and a2 are separate but share an identifier, which separates lookup by
    // identifier from lookup by pointer.
    const auto a = assetAt("/f/a.jpg"), b = assetAt("/f/b.jpg"), a2 = assetAt("/f/a.jpg");
    const PHURLFetchResult result({a, b, a2});
    EXPECT_EQ(result.count(), 3);
    EXPECT_EQ(result.indexOfObject(a.get()), 2) << "the later position of a shared identifier";
    EXPECT_EQ(result.indexOfObject(a2.get()), 2);
    EXPECT_EQ(result.indexOfObject(static_cast<const PHObject*>(nullptr)), NSNotFound);
    EXPECT_EQ(result.indexOfObject(assetAt("/f/c.jpg").get()), NSNotFound);
    // Position 0 holds the same identifier but lies before the start of the range, so the match is
    // at 2.
    EXPECT_EQ(result.indexOfObjectInRange(a2.get(), 1, 2), 2);
    EXPECT_TRUE(result.containsObject(a2.get()));
    // No files stand behind these paths, so their .jpg names do not make them images.
    EXPECT_EQ(result.countOfAssetsWithMediaType(PHAssetMediaTypeImage), 0);

    // The enumeration forms: reverse order, a stop, and positions past the end skipped.
    QList<qsizetype> seen;
    result.enumerateObjectsWithOptions(NSEnumerationReverse, [&](const PHAssetPtr&, qsizetype i, bool*) { seen.append(i); });
    EXPECT_EQ(seen, (QList<qsizetype>{2, 1, 0}));
    seen.clear();
    result.enumerateObjectsAtIndexes(NSIndexSet{0, 2, 7}, 0, [&](const PHAssetPtr& asset, qsizetype i, bool*) {
        // Shared pointers compare by address, so position 2 must hand over a2 itself and not its
        // twin a.
        EXPECT_EQ(asset, i == 0 ? a : a2);
        seen.append(i);
    });
    EXPECT_EQ(seen, (QList<qsizetype>{0, 2}));
    seen.clear();
    // Setting stop at position 1 ends the walk after that call, so position 0 is not visited.
    result.enumerateObjectsAtIndexes(NSIndexSet{0, 1, 2}, NSEnumerationReverse, [&](const PHAssetPtr&, qsizetype i, bool* stop) {
        seen.append(i);
        *stop = i == 1;
    });
    EXPECT_EQ(seen, (QList<qsizetype>{2, 1}));

    const PHURLFetchResult same({assetAt("/f/a.jpg"), assetAt("/f/b.jpg"), assetAt("/f/a.jpg")});
    const PHURLFetchResult reordered({b, a, a2});
    // Holds the very same objects in the same order, yet is not equal: the kind of result counts
    // too.
    const PHFetchResult<PHAsset> platform(QList<PHAssetPtr>{a, b, a2});
    EXPECT_TRUE(result.isEqual(&same));
    EXPECT_FALSE(result.isEqual(&reordered));
    EXPECT_FALSE(result.isEqual(&platform));
    EXPECT_TRUE(result.description().startsWith("PHURLFetchResult <0x"));
}

TEST(PHURLAssetCollection, IdentityEditOperationsAndSpecialIdentifiers)
{
    // The two collections titled "Photos" differ in content, so being equal and sharing a hash
    // shows that the title is the identity.
    const PHURLAssetCollection photos("Photos"), others({assetAt("/x/1.jpg")}, "Photos"), empty("Empty");
    EXPECT_TRUE(photos.isEqual(&others));
    EXPECT_EQ(photos.hash(), others.hash());
    EXPECT_FALSE(photos.isEqual(&empty));
    EXPECT_EQ(others.estimatedAssetCount(), 1);
    EXPECT_EQ(photos.localIdentifier(), "Photos");
    EXPECT_EQ(photos.assetCollectionType(), PHAssetCollectionTypeAlbum);
    // Indexed by the operation's numeric value: 0, 1, 3 and 8 are allowed, the rest refused.
    const bool allowed[] = {true, true, false, true, false, false, false, false, true};
    for (int operation = 0; operation <= 8; ++operation)
        EXPECT_EQ(photos.canPerformEditOperation(PHCollectionEditOperation(operation)), allowed[operation]) << operation;
    EXPECT_FALSE(PHURLAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({"Photos"}, nullptr));

    auto& service = OVAssetCollectionService::sharedAssetCollectionService();
    EXPECT_EQ(service.localIdentifierToSpecialIdentifier("never tracked"), "never tracked");
    EXPECT_TRUE(service.localIdentifierToSpecialIdentifier(QString()).isNull());
    // The service is shared by the whole process, so "Recents" is used here and not the untracked
    // name checked above.
    service.trackAssetCollection(std::make_shared<PHURLAssetCollection>("Recents"), "Recently Viewed");
    EXPECT_EQ(service.localIdentifierToSpecialIdentifier("Recents"), "Recently Viewed");
    NSProcessInfo::setOperatingSystemVersion({10, 14, 6});
    // On this system version no transient collection is made. EXPECT is used because an ASSERT
    // would return before the version is restored on the next line.
    EXPECT_FALSE(service.transientAssetCollectionWithAssets({}, "Old", "Old Special"));
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
}

// assetResourcesForAsset goes through the shared library services, so they are installed before
// each test and cleared after it to keep them out of the other tests.
class FileResources : public ::testing::Test {
protected:
    void SetUp() override { FileLibraryServices::install(); }
    void TearDown() override { LibraryServices::setShared(nullptr); }
};

// Follows one photo through three states: untouched gives one resource, a saved sidecar two, and a
// preview on disk three.
TEST_F(FileResources, EditedFileListsAdjustmentDataAndPreview)
{
    const QString path = QDir(scratchFolder("edited")).filePath("IMG_0007.JPG");
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(writeJPEG(path, 32, 24));
    const auto asset = assetAt(path);
    const auto unedited = assetResourcesForAsset(PHAssetPtr(asset));
    ASSERT_EQ(unedited.size(), 1);
    EXPECT_EQ(std::static_pointer_cast<PHURLAssetResource>(unedited.first())->typeToString(), "Original");

    // A sidecar with adjustment data, and the rendered preview beside it.
    auto document = std::make_shared<EditDocument>();
    document->openWithAsset(asset);
    document->setAdjustmentData(QByteArrayLiteral("edit model"));
    NSError error;
    ASSERT_TRUE(document->saveWithError(&error)) << qPrintable(error.localizedDescription());
    // The document names the place for the preview without creating the file; the test writes it
    // there itself further down.
    const QString preview = document->fullSizeImageURL().toLocalFile();
    ASSERT_FALSE(preview.isEmpty());
    const auto adjustedOnly = assetResourcesForAsset(PHAssetPtr(asset));
    ASSERT_EQ(adjustedOnly.size(), 2) << "no preview on disk yet";
    ASSERT_TRUE(writeJPEG(preview, 16, 12));

    const auto resources = assetResourcesForAsset(PHAssetPtr(asset));
    ASSERT_EQ(resources.size(), 3);
    EXPECT_EQ(resources[0]->type(), PHAssetResourceTypePhoto);
    EXPECT_EQ(resources[1]->type(), PHAssetResourceTypeAdjustmentData);
    EXPECT_EQ(resources[2]->type(), PHAssetResourceTypeFullSizePhoto);
    const auto data = std::static_pointer_cast<PHURLAssetResource>(resources[1]);
    // Adjustment data has no file of its own to offer, so its URL is empty, and it takes name and
    // type from the original.
    EXPECT_TRUE(data->fullFileURL().isEmpty());
    EXPECT_EQ(data->uniformTypeIdentifier(), resources[0]->uniformTypeIdentifier());
    EXPECT_EQ(data->originalFilename(), "IMG_0007.JPG");
    const auto full = std::static_pointer_cast<PHURLAssetResource>(resources[2]);
    EXPECT_EQ(full->fullFileURL().toLocalFile(), preview);
    EXPECT_EQ(full->originalFilename(), QFileInfo(preview).fileName());
    EXPECT_EQ(full->uniformTypeIdentifier(), "public.jpeg");
    for (const auto& resource : resources)
        EXPECT_EQ(resource->assetLocalIdentifier(), path);

    // The editing input carries the sidecar's data, before the call returns, with id 0.
    int calls = 0;
    PHContentEditingInputPtr input;
    // The handler captures locals by reference, which holds because it runs before the call
    // returns.
    const auto id = asset->requestContentEditingInputWithOptions(nullptr, [&](const PHContentEditingInputPtr& in, const QVariantMap& info) {
        ++calls;
        input = in;
        EXPECT_TRUE(info.isEmpty());
    });
    EXPECT_EQ(id, 0);
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(input && input->adjustmentData());
    EXPECT_EQ(input->adjustmentData()->formatIdentifier(), "com.orvane.lumora");
    EXPECT_EQ(input->adjustmentData()->formatVersion(), "7");
    EXPECT_EQ(input->adjustmentData()->data(), "edit model");
    // The input points at the original photo, although a rendered preview exists by now.
    EXPECT_EQ(input->fullSizeImageURL(), asset->url());
}

TEST_F(FileResources, EditingInputOfAFileThatCannotBeOpenedHasEmptyData)
{
    const QString path = scratchFile("broken.jpg", "not a jpeg at all");
    // The request therefore cannot depend on shared_from_this, which throws for an object that no
    // shared pointer owns.
    const PHURLAsset onStack{QUrl::fromLocalFile(path)}; // not held by a shared pointer
    PHContentEditingInputPtr input;
    EXPECT_EQ(onStack.requestContentEditingInputWithOptions(nullptr, [&](const PHContentEditingInputPtr& in, const QVariantMap&) { input = in; }), 0);
    ASSERT_TRUE(input && input->adjustmentData()) << "an empty adjustment-data object, never none";
    EXPECT_TRUE(input->adjustmentData()->data().isEmpty());
    EXPECT_EQ(input->fullSizeImageURL().toLocalFile(), path);
}
