/*
 * Checks small shared helpers: localized text, file names that are legal and unused, file types,
 * fractions, formatted values and system version tests. Files that a test needs are written into a
 * temporary folder. The system version is shared state, so its test puts the default back at the
 * end. The main queue test runs waiting work itself with an explicit drain.
 */
#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSProcessInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {
// ASSERT_TRUE leaves only this helper, so the calling test goes on after a failure. It also
// requires the helper to return void.
void writeFile(const QString& path, const QByteArray& text)
{
    // Opening a file does not create missing folders, so en.lproj has to be made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}
} // namespace

TEST(UtilitiesCommon, LocalizedStringFallsBackThroughCommonToTheKey)
{
    QTemporaryDir folder;
    // The value <!> counts as no translation, so Broken must come back as its own key although it
    // has an entry. Cancel is found in Common alone, which shows that the second table is
    // searched.
    writeFile(folder.filePath(QStringLiteral("en.lproj/Localizable.strings")),
              "\"Change Exposure\" = \"Exposure changed\";\n\"Broken\" = \"<!>\";\n");
    writeFile(folder.filePath(QStringLiteral("en.lproj/Common.strings")), "\"Cancel\" = \"Abort\";\n");
    NSBundle bundle(folder.path());
    EXPECT_EQ(localizedStringInBundle(bundle, QStringLiteral("Change Exposure")), QStringLiteral("Exposure changed"));
    EXPECT_EQ(localizedStringInBundle(bundle, QStringLiteral("Cancel")), QStringLiteral("Abort"));
    EXPECT_EQ(localizedStringInBundle(bundle, QStringLiteral("Broken")), QStringLiteral("Broken"));
    EXPECT_EQ(localizedStringInBundle(bundle, QStringLiteral("Nowhere")), QStringLiteral("Nowhere"));
}

TEST(UtilitiesCommon, FileSystemSafeString)
{
    const QString sixtyFour(64, QLatin1Char('a'));
    // 63 characters is the limit, so 64 is the shortest name that gets cut.
    EXPECT_EQ(fileSystemSafeString(sixtyFour), sixtyFour.left(63));
    EXPECT_EQ(fileSystemSafeString(QString(100, QLatin1Char('b'))), QString(63, QLatin1Char('b')));
    // Forbidden characters are removed without a substitute, so the parts on either side join up.
    EXPECT_EQ(fileSystemSafeString(QStringLiteral("a/b:c")), QStringLiteral("abc"));
    EXPECT_EQ(fileSystemSafeString(QStringLiteral("#%*:<>\"?/\\|x")), QStringLiteral("x"));
    // The cut comes first, so removed characters can leave fewer than 63.
    EXPECT_EQ(fileSystemSafeString(QString(62, QLatin1Char('c')) + QStringLiteral("::")).size(), 62);
}

TEST(UtilitiesCommon, UniqueNameUsingNumber)
{
    QTemporaryDir folder;
    // Names are compared without regard to case. PHOTO.JPG therefore occupies photo.jpg, and with
    // photo-1.jpg taken as well the first free number is 2.
    writeFile(folder.filePath(QStringLiteral("PHOTO.JPG")), "x");
    writeFile(folder.filePath(QStringLiteral("photo-1.jpg")), "x");
    EXPECT_EQ(uniqueNameUsingNumber(folder.filePath(QStringLiteral("photo.jpg"))), folder.filePath(QStringLiteral("photo-2.jpg")));
    EXPECT_EQ(uniqueNameUsingNumber(folder.filePath(QStringLiteral("other.jpg"))), folder.filePath(QStringLiteral("other.jpg")));
    // A folder that does not exist holds nothing to clash with, so the path comes back unchanged.
    EXPECT_EQ(uniqueNameUsingNumber(QStringLiteral("/no/such/folder/a.tif")), QStringLiteral("/no/such/folder/a.tif"));
    EXPECT_TRUE(checkIfDirectory(folder.path()));
    EXPECT_FALSE(checkIfDirectory(folder.filePath(QStringLiteral("PHOTO.JPG"))));
    EXPECT_FALSE(checkIfDirectory(QString()));
}

TEST(UtilitiesCommon, FileTypes)
{
    bool raw = false;
    // The extension wins over the type: NEF makes this RAW although the identifier says JPEG.
    EXPECT_EQ(fileTypeStringForUTI(QStringLiteral("public.jpeg"), QStringLiteral("NEF"), &raw), QStringLiteral("RAW"));
    EXPECT_TRUE(raw);
    EXPECT_EQ(fileTypeStringForUTI(QStringLiteral("public.heic"), QString(), &raw), QStringLiteral("HEIC"));
    // The flag was still true from the call before, so this proves that it is written for other
    // files too.
    EXPECT_FALSE(raw);
    // Known formats get their own label, broader types get a general one, and a type that is
    // neither image, movie nor audio gives four question marks. The flag pointer may be null.
    const struct {
        const char* uti;
        const char* label;
    } labels[] = {{"public.jpeg", "JPEG"}, {"public.tiff", "TIFF"}, {"public.png", "PNG"}, {"com.compuserve.gif", "GIF"},
                  {"com.canon.cr2-raw-image", "RAW"}, {"public.image", "Image"}, {"public.movie", "Movie"},
                  {"public.audio", "Audio"}, {"public.plain-text", "????"}};
    for (const auto& c : labels)
        EXPECT_EQ(fileTypeStringForUTI(QString::fromLatin1(c.uti), QString(), nullptr), QString::fromLatin1(c.label)) << c.uti;
    EXPECT_TRUE(isRAW(QUrl::fromLocalFile(QStringLiteral("/a/b.dng"))));
    EXPECT_FALSE(isRAW(QUrl::fromLocalFile(QStringLiteral("/a/b.jpg"))));
    EXPECT_FALSE(isRAW(QUrl::fromLocalFile(QStringLiteral("/a/b.zzz"))));
    EXPECT_TRUE(isImage(QUrl::fromLocalFile(QStringLiteral("/a/b.heic"))));
    EXPECT_FALSE(isImage(QUrl::fromLocalFile(QStringLiteral("/a/b"))));
    EXPECT_FALSE(extensionIsRAW(QString()));
    // The extension is matched without regard to case.
    EXPECT_EQ(utiForURL(QUrl::fromLocalFile(QStringLiteral("/a/b.JPG"))), QStringLiteral("public.jpeg"));
}

TEST(UtilitiesCommon, Numbers)
{
    EXPECT_EQ(clamp(5, 0, 1), 1);
    EXPECT_EQ(clamp(-1, 0, 1), 0);
    EXPECT_EQ(clamp(0.25, 0, 1), 0.25);
    // The result is positive whatever the signs, and with a zero the other number's magnitude
    // remains.
    EXPECT_EQ(gcf(-12, 18), 6);
    EXPECT_EQ(gcf(0, -7), 7);
    EXPECT_EQ(reduceFraction(6000, 4000), (CGSize{3, 2}));
    // A zero term gives 0 by 0 instead of a fraction with an empty side.
    EXPECT_EQ(reduceFraction(0, 5), (CGSize{0, 0}));
    EXPECT_EQ(reduceFraction(7, 5), (CGSize{7, 5}));
    // 6000 and 4001 share no factor, so dividing by gcf alone would leave them as they are. The
    // ratio of about 1.4996 is close enough to 3:2 to be given as that.
    const CGSize coprime = reduceFraction(6000, 4001); // two small whole terms in the same proportion
    EXPECT_EQ(coprime, (CGSize{3, 2}));
    EXPECT_EQ(fractionFromFloat(1.5), (CGSize{3, 2}));
    // The width holds the numerator and the height the denominator: 0.25 is 1 over 4.
    EXPECT_EQ(fractionFromFloat(0.25), (CGSize{1, 4}));
    EXPECT_EQ(fractionFromFloat(2.0), (CGSize{2, 1}));
    // Without an Orientation entry the image counts as upright, which is 1.
    EXPECT_EQ(cgImageOrientation({}), 1);
    EXPECT_EQ(cgImageOrientation({{QStringLiteral("Orientation"), 6}}), 6);
}

TEST(UtilitiesCommon, DescriptionsAndErrors)
{
    EXPECT_EQ(NSStringFromRect2(CGRectMake(1, 2, 3, 4)), QStringLiteral("(1.000, 2.000) x (3.000, 4.000)"));
    EXPECT_EQ(NSStringFromSize2({6000, 4000}), QStringLiteral("(6000.000, 4000.000)"));
    EXPECT_EQ(NSStringFromBOOL(false), QStringLiteral("NO"));
    EXPECT_EQ(NSStringFromCGAffineTransform(CGAffineTransformIdentity),
              QStringLiteral("a = 1.000, b = 0.000, c = 0.000, d = 1.000, tx = 0.000, ty = 0.000"));
    const NSError error = errorWithCode(102);
    EXPECT_EQ(error.domain(), QStringLiteral("com.orvane"));
    // The description is simply the code written as text.
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("102"));
    EXPECT_EQ(stringFromURL(QUrl()), QString());
    EXPECT_TRUE(urlFromString(QString()).isEmpty());
    // A plain path with a space must survive the trip through a URL without turning into %20.
    EXPECT_EQ(stringFromURL(urlFromString(QStringLiteral("/tmp/a b.jpg"))), QStringLiteral("/tmp/a b.jpg"));
}

TEST(UtilitiesCommon, OperatingSystemChecks)
{
    // Both High Sierra checks include 10.13 itself. The row for 11.0 shows that the major number
    // has to be compared first, since its minor number 0 is below 13.
    const struct {
        qint64 major, minor;
        bool earlierHighSierra, laterHighSierra, mojave, catalina, bigSur;
    } cases[] = {{10, 13, true, true, false, false, false},  {10, 14, false, true, true, false, false},
                 {10, 15, false, true, true, true, false},   {11, 0, false, true, true, true, true},
                 {12, 0, false, true, true, true, true},     {10, 12, true, false, false, false, false}};
    for (const auto& c : cases) {
        NSProcessInfo::setOperatingSystemVersion({c.major, c.minor, 0});
        EXPECT_EQ(highSierraOrEarlier(), c.earlierHighSierra) << c.major << "." << c.minor;
        EXPECT_EQ(highSierraOrLater(), c.laterHighSierra) << c.major << "." << c.minor;
        EXPECT_EQ(mojaveOrLater(), c.mojave) << c.major << "." << c.minor;
        EXPECT_EQ(catalinaOrLater(), c.catalina) << c.major << "." << c.minor;
        EXPECT_EQ(bigSurOrLater(), c.bigSur) << c.major << "." << c.minor;
    }
    // Without this, later tests would run as if on 10.12, the last row of the table.
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
}

TEST(UtilitiesCommon, MainQueueHopIsAlwaysAsynchronous)
{
    bool ran = false;
    // The block refers to a local variable, so the queue must be drained before the test ends.
    dispatch_async_main_queue([&] { ran = true; });
    // Still false, because the block may not run inside the call that queues it.
    EXPECT_FALSE(ran);
    dispatch_main_queue_drain();
    EXPECT_TRUE(ran);
}
