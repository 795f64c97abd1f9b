/*
 * Exercises the Foundation-style layer on real files and process settings: localized tables, the
 * emulated system version, type identifiers, bookmarks, standard folders and text formatters.
 * Tests build their files in temporary folders and compare what the layer returns with fixed
 * expectations. Much of the state involved belongs to the whole process, such as preferred
 * languages, the system version, environment variables, the log handler and the beep function, so
 * a test that changes one has to put it back before it ends. The folder tests also need
 * LUMORA_HOME set before the program starts.
 */
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSURLBookmarks.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UniformTypeIdentifiers.h"

#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using lumora::test::ScopedEnv;

namespace {

// Creates missing parent folders and replaces an existing file. A failed ASSERT returns from this
// helper only: the test is marked failed but carries on, so later failures may merely follow from
// this one.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}


} // namespace

// ---- localized text ----------------------------------------------------------------------

class Localization : public ::testing::Test {
protected:
    // English gets a default and a Common table, French only a default one, and the root an
    // unlocalized table whose "Save" must lose to the localized ones. "en-GB" has no folder of its
    // own, so finding English already depends on language matching.
    void SetUp() override
    {
        writeFile(m_dir.filePath("en.lproj/Localizable.strings"),
            "/* header */\n\"Save\" = \"Save it\";\n\"Placeholder\" = \"<!>\";\n");
        writeFile(m_dir.filePath("en.lproj/Common.strings"), "\"Cancel\" = \"Cancel (common)\";\n");
        writeFile(m_dir.filePath("fr.lproj/Localizable.strings"), "\"Save\" = \"Enregistrer\";\n");
        writeFile(m_dir.filePath("Localizable.strings"),
            "\"Plain only\" = \"plain\";\n\"Save\" = \"unlocalized\";\n");
        m_bundle = NSBundle::bundleWithPath(m_dir.path());
        NSBundle::setPreferredLanguages({ "en-GB" });
    }
    // The preferred languages are set on the class, not on one bundle, so they would carry over
    // into later tests.
    void TearDown() override { NSBundle::setPreferredLanguages({}); }

    // The program's lookup: default table, then "Common", else the key.
    QString lookup(const QString& key) const
    {
        // Passed as the value to return for a missing key, which tells "not found" from a real
        // translation. For "Cancel" the default table gives back the marker, so Common is asked
        // and answers "Cancel (common)".
        const QString marker = QStringLiteral("<!>");
        QString text = m_bundle->localizedStringForKey(key, marker, QString());
        if (text == marker)
            text = m_bundle->localizedStringForKey(key, marker, QStringLiteral("Common"));
        // Still the marker after both tables means that neither has the key, which then serves as
        // its own text.
        return text == marker ? key : text;
    }

    // Declared ahead of the bundle, so the folder outlives the fixture's hold on the bundle that
    // reads from it.
    QTemporaryDir m_dir;
    std::shared_ptr<NSBundle> m_bundle;
};

TEST_F(Localization, TablesAreSearchedInThePlatformsOrder)
{
    ASSERT_TRUE(m_bundle);
    // Both .lproj folders are listed whatever the preferred languages are; only the next check
    // narrows them to English.
    EXPECT_EQ(m_bundle->localizations(), (QStringList { "en", "fr" }));
    EXPECT_EQ(m_bundle->preferredLocalizations(), QStringList { "en" });

    EXPECT_EQ(lookup("Save"), "Save it");
    EXPECT_EQ(lookup("Cancel"), "Cancel (common)"); // only in Common
    EXPECT_EQ(lookup("Missing key"), "Missing key");
    EXPECT_EQ(lookup("Placeholder"), "Placeholder"); // a translation that is the marker counts as missing
    EXPECT_EQ(lookup("Plain only"), "plain"); // the unlocalized table backs the localized one

    // The order of fallbacks: a given value comes before the key, an empty value yields the key,
    // and an empty key yields the value.
    EXPECT_EQ(m_bundle->localizedStringForKey("Missing key", "", ""), "Missing key");
    EXPECT_EQ(m_bundle->localizedStringForKey("Missing key", "fallback", ""), "fallback");
    EXPECT_EQ(m_bundle->localizedStringForKey("", "value", ""), "value");
    // A table name may not carry a path. The file it points at exists and would translate the key
    // as "Save it", so getting "Save" back shows that it was not read.
    EXPECT_EQ(m_bundle->localizedStringForKey("Save", "", "../en.lproj/Localizable"), "Save");

    // Changes the languages under a bundle that has already answered lookups, so an earlier
    // English result must not be served again.
    NSBundle::setPreferredLanguages({ "fr-CA", "en" });
    EXPECT_EQ(lookup("Save"), "Enregistrer");
    EXPECT_EQ(lookup("Cancel"), "Cancel"); // no French Common table, no fallback to English
}

// Looks up resources by name, type and subfolder, with localized folders searched by current
// language, and expects no path for names that lead out of the bundle.
TEST_F(Localization, ResourcePathsStayInsideTheBundle)
{
    writeFile(m_dir.filePath("Kernels/CurvesFilter.txt"), "kernel");
    writeFile(m_dir.filePath("fr.lproj/Help.html"), "aide");
    EXPECT_EQ(m_bundle->pathForResource("CurvesFilter", "txt", "Kernels"),
        m_dir.filePath("Kernels/CurvesFilter.txt"));
    // The extension may also be part of the name, with the type left empty; both spellings find
    // the same file.
    EXPECT_EQ(m_bundle->pathForResource("CurvesFilter.txt", "", "Kernels"),
        m_dir.filePath("Kernels/CurvesFilter.txt"));
    EXPECT_TRUE(m_bundle->pathForResource("Help", "html").isEmpty()); // English has none
    NSBundle::setPreferredLanguages({ "fr" });
    EXPECT_EQ(m_bundle->pathForResource("Help", "html"), m_dir.filePath("fr.lproj/Help.html"));
    EXPECT_TRUE(m_bundle->pathForResource("../outside", "txt").isEmpty());
    // An absolute subfolder must not replace the bundle's own path. On Unix /etc/passwd normally
    // exists, so following it would return a path here.
    EXPECT_TRUE(m_bundle->pathForResource("passwd", "", "/etc").isEmpty());
    EXPECT_EQ(m_bundle->pathsForResourcesOfType("txt", "Kernels").size(), 1);
    // A folder that does not exist gives a null bundle, which callers have to test for.
    EXPECT_FALSE(NSBundle::bundleWithPath(m_dir.filePath("absent")));
}

// Feeds the parser its accepted spellings and encodings, then malformed tables, and finally the
// tables found among the program's resources.
TEST(LocalizationTables, ParserReadsThePlatformFormAndRejectsBrokenTables)
{
    // One entry for each form: escaped quotes, newline and tab, bare words, four-digit escapes
    // with either U or u, a key without a value, and raw UTF-8. Comments of both kinds come first
    // and must be skipped.
    const QByteArray text = "// line comment\n"
                            "/* block\n comment */\n"
                            "\"quote\" = \"say \\\"hi\\\"\\n\\tnow\";\n"
                            "unquoted = word;\n"
                            "\"unicode\" = \"\\U00e9t\\u00E9\";\n"
                            "\"same\";\n"
                            "\"utf8\" = \"caf\xc3\xa9\";";
    NSError error;
    const QHash<QString, QString> table = stringsTableFromData(text, &error);
    EXPECT_TRUE(error.isNull()) << qPrintable(error.localizedDescription());
    EXPECT_EQ(table.value("quote"), "say \"hi\"\n\tnow");
    EXPECT_EQ(table.value("unquoted"), "word");
    EXPECT_EQ(table.value("unicode"), QString::fromUtf8("été"));
    // An entry with no value stands for itself, so the key is also the text.
    EXPECT_EQ(table.value("same"), "same");
    EXPECT_EQ(table.value("utf8"), QString::fromUtf8("café"));

    // UTF-16 with a byte-order mark, as tables are often saved.
    const QString wide = QStringLiteral("\"k\" = \"v\u00e9\";");
    // The bytes FF FE mark little-endian text.
    QByteArray utf16("\xFF\xFE");
    // Low byte first to match the mark: U+00E9 is appended as E9 00.
    for (QChar c : wide)
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    EXPECT_EQ(stringsTableFromData(utf16).value("k"), QStringLiteral("v\u00e9"));
    // A property-list dictionary is a table too.
    EXPECT_EQ(
        stringsTableFromData(dataFromPropertyList(QVariantMap { { "k", "v" } }, NSPropertyListXMLFormat_v1_0))
            .value("k"),
        "v");

    // Each breaks one rule: no closing semicolon, an unterminated string, an unclosed comment, no
    // value, no equals sign, no key.
    const QByteArray broken[]
        = { "\"a\" = \"b\"", "\"a\" = \"b;", "/* open", "\"a\" = ;", "\"a\" \"b\";", "= \"b\";" };
    for (const QByteArray& data : broken) {
        NSError brokenError;
        // One error voids the whole table; entries read before it are not returned.
        EXPECT_TRUE(stringsTableFromData(data, &brokenError).isEmpty()) << data.constData();
        EXPECT_EQ(brokenError.code(), NSPropertyListReadCorruptError) << data.constData();
    }

    // The program's own tables must always parse.
    const QString resources = lumora::test::resourcePath(QString());
    QDirIterator it(resources, { "*.strings" }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        NSError tableError;
        // Only the error matters here, since a table without entries is still valid.
        stringsTableFromData(file.readAll(), &tableError);
        EXPECT_TRUE(tableError.isNull())
            << qPrintable(file.fileName() + ": " + tableError.localizedDescription());
    }
}

// Matches user languages against available localizations without a bundle. The first preference
// with a match decides, and no match gives an empty list rather than a default language.
TEST(LocalizationTables, PreferredLocalizationsMatchLanguagesAsThePlatformDoes)
{
    const QStringList available { "de", "en", "fr", "zh-HK", "zh-Hans" };
    struct Case {
        QStringList preferred;
        QStringList expected;
    };
    // A region is dropped when only the bare language exists, so "fr-CA" finds "fr", and a locale
    // such as "de_DE.UTF-8" loses its underscore part and encoding. Chinese goes by script:
    // "zh-CN" is Simplified and finds "zh-Hans", while "zh-TW" is Traditional and takes "zh-HK",
    // the only Traditional entry on offer. With "ja" and "de" the unmatched first choice is passed
    // over.
    const Case cases[] = {
        { { "fr" }, { "fr" } },
        { { "fr-CA" }, { "fr" } },
        { { "de_DE.UTF-8" }, { "de" } },
        { { "zh-CN" }, { "zh-Hans" } },
        { { "zh-Hans-CN" }, { "zh-Hans" } },
        { { "zh-TW" }, { "zh-HK" } },
        { { "zh-HK" }, { "zh-HK" } },
        { { "ja", "de" }, { "de" } },
        { { "ja" }, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSBundle::preferredLocalizationsFromArray(available, c.preferred), c.expected)
            << qPrintable(c.preferred.join(','));
}

// ---- process information --------------------------------------------------------------------

TEST(ProcessInfo, EmulatedVersionDefaultsTo12AndCanBeSet)
{
    NSProcessInfo& info = NSProcessInfo::processInfo();
    // Has to run before the overrides below, and relies on earlier tests having left the default
    // version in place.
    const NSOperatingSystemVersion v = info.operatingSystemVersion();
    EXPECT_EQ(v.majorVersion, 12);
    EXPECT_EQ(v.minorVersion, 0);
    EXPECT_EQ(v.patchVersion, 0);

    struct Case {
        NSOperatingSystemVersion running;
        NSOperatingSystemVersion asked;
        bool atLeast;
    };
    // Components are compared from the major number down, and the first difference decides: 11.0.0
    // is at least 10.16.0 although 0 is less than 16, and 12.0.0 falls short of 12.0.1 only in the
    // last place.
    const Case cases[] = {
        { { 12, 0, 0 }, { 10, 15, 0 }, true },
        { { 12, 0, 0 }, { 11, 0, 0 }, true },
        { { 12, 0, 0 }, { 12, 0, 0 }, true },
        { { 12, 0, 0 }, { 12, 0, 1 }, false },
        { { 10, 14, 6 }, { 10, 15, 0 }, false },
        { { 10, 15, 7 }, { 10, 15, 0 }, true },
        { { 11, 0, 0 }, { 10, 16, 0 }, true },
    };
    for (const Case& c : cases) {
        // Set on the class but read through the reference obtained earlier, so the shared object
        // must not keep a copy of the old version.
        NSProcessInfo::setOperatingSystemVersion(c.running);
        EXPECT_EQ(info.isOperatingSystemAtLeastVersion(c.asked), c.atLeast)
            << c.running.majorVersion << "." << c.running.minorVersion << " vs " << c.asked.majorVersion
            << "." << c.asked.minorVersion << "." << c.asked.patchVersion;
    }
    NSProcessInfo::setOperatingSystemVersion({ 10, 15, 7 });
    EXPECT_EQ(info.operatingSystemVersionString(), "Version 10.15.7 (Build Lumora)");
    // The override lasts for the whole process, so the default goes back for later tests.
    NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());

    EXPECT_GT(info.physicalMemory(), 0u);
    EXPECT_GE(info.activeProcessorCount(), 1);
    EXPECT_GE(info.processorCount(), info.activeProcessorCount());
    EXPECT_FALSE(info.arguments().isEmpty());
    // This is the name of the test executable, so renaming the build target means changing it
    // here.
    EXPECT_EQ(info.processName(), "test_platform_foundation");
    EXPECT_EQ(info.environment().value("LUMORA_HOME"), qEnvironmentVariable("LUMORA_HOME"));
    // Two calls in the same process must differ, so neither the time nor the process number alone
    // would do.
    EXPECT_NE(info.globallyUniqueString(), info.globallyUniqueString());
}

// ---- type identifiers ---------------------------------------------------------------------

TEST(TypeIdentifiers, ExtensionsMapToThePlatformsIdentifiersWithConformance)
{
    // The four flags are the expected conformance to the image, camera-RAW, movie and audio types.
    // RAW types set both of the first two, and a document such as a PDF sets none.
    struct Case {
        const char* extension;
        const char* identifier;
        bool image;
        bool raw;
        bool movie;
        bool audio;
    };
    // Mixed-case entries check that lookup ignores case: "jpg" and "JPEG" share an identifier,
    // whereas "heic" and "heif" must stay apart.
    const Case cases[] = {
        { "jpg", "public.jpeg", true, false, false, false },
        { "JPEG", "public.jpeg", true, false, false, false },
        { "heic", "public.heic", true, false, false, false },
        { "heif", "public.heif", true, false, false, false },
        { "tif", "public.tiff", true, false, false, false },
        { "png", "public.png", true, false, false, false },
        { "gif", "com.compuserve.gif", true, false, false, false },
        { "CR2", "com.canon.cr2-raw-image", true, true, false, false },
        { "nef", "com.nikon.raw-image", true, true, false, false },
        { "dng", "com.adobe.raw-image", true, true, false, false },
        { "arw", "com.sony.arw-raw-image", true, true, false, false },
        { "mov", "com.apple.quicktime-movie", false, false, true, false },
        { "mp4", "public.mpeg-4", false, false, true, false },
        { "m4v", "com.apple.m4v-video", false, false, true, false },
        { "avi", "public.avi", false, false, true, false },
        { "mp3", "public.mp3", false, false, false, true },
        { "wav", "com.microsoft.waveform-audio", false, false, false, true },
        { "pdf", "com.adobe.pdf", false, false, false, false },
        { "txt", "public.plain-text", false, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const QString uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, c.extension);
        EXPECT_EQ(uti, c.identifier);
        EXPECT_EQ(UTTypeConformsTo(uti, kUTTypeImage), c.image);
        EXPECT_EQ(UTTypeConformsTo(uti, kUTTypeRawImage), c.raw);
        EXPECT_EQ(UTTypeConformsTo(uti, kUTTypeMovie), c.movie);
        EXPECT_EQ(UTTypeConformsTo(uti, kUTTypeAudio), c.audio);
        // Being a file format implies being data, and data an item, whatever the four flags say.
        EXPECT_TRUE(UTTypeConformsTo(uti, kUTTypeData));
        EXPECT_TRUE(UTTypeConformsTo(uti, kUTTypeItem));
        // Tags are kept in lower case, so "CR2" from the table is looked for as "cr2".
        EXPECT_TRUE(UTTypeCopyAllTagsWithClass(uti, kUTTagClassFilenameExtension)
                        .contains(QString(c.extension).toLower()));
        EXPECT_FALSE(UTTypeCopyDescription(uti).isEmpty());
    }

    // Every RAW format the decoder reads has its own identifier under the camera-RAW type.
    const char* rawExtensions[] = { "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "rw2",
        "raw", "orf", "dng", "pef", "kdc", "dcr", "mrw", "x3f", "3fr", "fff", "iiq", "rwl", "srw", "erf",
        "mef", "mos", "ori", "ptx", "gpr", "bay", "cap", "mdc" };
    // Some extensions may share an identifier, so distinct ones are counted: the 32 extensions
    // must give at least 26.
    QSet<QString> identifiers;
    for (const char* extension : rawExtensions) {
        const QString uti = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension);
        EXPECT_TRUE(UTTypeConformsTo(uti, kUTTypeRawImage)) << extension;
        // The generic RAW type itself would pass the conformance check above, so it is ruled out
        // separately.
        EXPECT_NE(uti, kUTTypeRawImage) << extension;
        identifiers.insert(uti);
    }
    EXPECT_GT(identifiers.size(), 25);

    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(kUTTypeJPEG, kUTTagClassFilenameExtension), "jpg");
    // Identifiers are matched without regard to case, here and in the conformance check on
    // "PUBLIC.IMAGE" below.
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass("public.HEIC", kUTTagClassMIMEType), "image/heic");
    EXPECT_EQ(UTTypeCreatePreferredIdentifierForTag(kUTTagClassMIMEType, "image/png"), kUTTypePNG);
    EXPECT_TRUE(UTTypeConformsTo(kUTTypeHEIC, "PUBLIC.IMAGE"));
    EXPECT_TRUE(UTTypeConformsTo(kUTTypeFolder, kUTTypeItem));
    // A folder is an item but holds no byte stream of its own, so it is not data.
    EXPECT_FALSE(UTTypeConformsTo(kUTTypeFolder, kUTTypeData));
    // Conformance runs one way, from the specific type to the general: a JPEG is an image, but an
    // image need not be a JPEG.
    EXPECT_FALSE(UTTypeConformsTo(kUTTypeImage, kUTTypeJPEG));
    EXPECT_FALSE(UTTypeConformsTo(QString(), kUTTypeItem));
    // "raw" is Panasonic's first, Leica's when asked for it.
    EXPECT_EQ(UTTypeCreateAllIdentifiersForTag(kUTTagClassFilenameExtension, "raw").size(), 2);

    // Unknown extensions are data, not images; no extension gives no type.
    const QString unknown = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, "xyz");
    // A dynamic identifier is made up for an unregistered extension and carries it along, so "xyz"
    // can be recovered from it below.
    EXPECT_TRUE(UTTypeIsDynamic(unknown));
    EXPECT_TRUE(UTTypeConformsTo(unknown, kUTTypeData));
    EXPECT_FALSE(UTTypeConformsTo(unknown, kUTTypeImage));
    EXPECT_EQ(UTTypeCopyPreferredTagWithClass(unknown, kUTTagClassFilenameExtension), "xyz");
    EXPECT_TRUE(UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, "").isEmpty());
    // The third argument restricts the answer to types conforming to it; a JPEG is no movie, so
    // the result is empty.
    EXPECT_TRUE(
        UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, "jpg", kUTTypeMovie).isEmpty());

    QTemporaryDir dir;
    writeFile(dir.filePath("a.NEF"), "x");
    // The file holds a single "x", so the type can only come from its name, again without regard
    // to case.
    EXPECT_EQ(typeIdentifierForURL(QUrl::fromLocalFile(dir.filePath("a.NEF"))), "com.nikon.raw-image");
    EXPECT_EQ(typeIdentifierForURL(QUrl::fromLocalFile(dir.path())), kUTTypeFolder);
    NSError error;
    // The type is not guessed from the name alone: a missing file gives an error although "jpg" is
    // a known extension.
    EXPECT_TRUE(typeIdentifierForURL(QUrl::fromLocalFile(dir.filePath("gone.jpg")), &error).isEmpty());
    EXPECT_EQ(error.code(), NSFileReadNoSuchFileError);
}

// ---- bookmarks -------------------------------------------------------------------------------

TEST(Bookmarks, ResolveGoStaleOnRenameAndFailWhenGone)
{
    // Follows one bookmark through a rename, a replacement at its old path and the removal of both
    // files. The order matters, because each step starts from the files the previous one left
    // behind.
    QTemporaryDir dir;
    const QString path = dir.filePath("Photos/IMG_0001.CR2");
    writeFile(path, "raw");
    const QUrl url = QUrl::fromLocalFile(path);
    NSError error;
    // Read-only access is recorded in the data itself, so it can be told later without resolving
    // the bookmark. The folder's bookmark below omits that option and must not report it.
    const QByteArray data = bookmarkDataWithOptions(url,
        NSURLBookmarkCreationWithSecurityScope | NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess, {},
        {}, &error);
    ASSERT_FALSE(data.isEmpty()) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(bookmarkDataIsReadOnly(data));
    const QByteArray folderData = bookmarkDataWithOptions(
        QUrl::fromLocalFile(dir.filePath("Photos")), NSURLBookmarkCreationWithSecurityScope);
    EXPECT_FALSE(bookmarkDataIsReadOnly(folderData));

    // Starts as true so that the false expected below must have been written by the resolver.
    bool stale = true;
    EXPECT_EQ(
        URLByResolvingBookmarkData(data, NSURLBookmarkResolutionWithSecurityScope, {}, &stale, &error), url);
    EXPECT_FALSE(stale);
    EXPECT_EQ(URLByResolvingBookmarkData(folderData, 0).toLocalFile(), dir.filePath("Photos"));

    // Renamed in its folder: found by identity, and stale.
    ASSERT_TRUE(QFile::rename(path, dir.filePath("Photos/renamed.CR2")));
    EXPECT_EQ(URLByResolvingBookmarkData(data, 0, {}, &stale, &error).toLocalFile(),
        dir.filePath("Photos/renamed.CR2"));
    EXPECT_TRUE(stale);

    // Another file now at the recorded path: that path, stale.
    writeFile(path, "other");
    // The original file still exists as renamed.CR2, yet the recorded path wins over the file's
    // identity as soon as something is there again. The stale flag is the caller's only hint that
    // it is a different file.
    EXPECT_EQ(URLByResolvingBookmarkData(data, 0, {}, &stale).toLocalFile(), path);
    EXPECT_TRUE(stale);

    // Gone altogether.
    ASSERT_TRUE(QFile::remove(path));
    // Both files have to go, since either of them would still let the bookmark resolve.
    ASSERT_TRUE(QFile::remove(dir.filePath("Photos/renamed.CR2")));
    EXPECT_TRUE(URLByResolvingBookmarkData(data, 0, {}, &stale, &error).isEmpty());
    EXPECT_EQ(error.code(), NSFileReadNoSuchFileError);
    // A bookmark can be made only for something that exists, and the next check shows that only
    // file URLs are accepted.
    EXPECT_TRUE(bookmarkDataWithOptions(url, 0, {}, {}, &error).isEmpty());
    EXPECT_EQ(error.code(), NSFileReadNoSuchFileError);
    EXPECT_TRUE(bookmarkDataWithOptions(QUrl("https://example.com/a.jpg"), 0, {}, {}, &error).isEmpty());

    // Damaged data is an error, not a path.
    const QByteArray damaged[] = { QByteArray(), QByteArray("book"), data.left(data.size() / 2), data.mid(4),
        QByteArray("LMBK")
            + dataFromPropertyList(QVariantMap { { "path", "relative" } }, NSPropertyListBinaryFormat_v1_0) };
    for (const QByteArray& bad : damaged) {
        NSError badError;
        EXPECT_TRUE(URLByResolvingBookmarkData(bad, 0, {}, &stale, &badError).isEmpty());
        EXPECT_EQ(badError.code(), NSFileReadCorruptFileError);
    }
}

// Starts and stops on one URL are counted, so nested users of a folder can each release their own
// access without ending the others'.
TEST(Bookmarks, SecurityScopedAccessIsCounted)
{
    const QUrl url = QUrl::fromLocalFile("/tmp/some folder");
    EXPECT_EQ(securityScopedAccessCount(url), 0);
    EXPECT_TRUE(startAccessingSecurityScopedResource(url));
    EXPECT_TRUE(startAccessingSecurityScopedResource(url));
    EXPECT_EQ(securityScopedAccessCount(url), 2);
    stopAccessingSecurityScopedResource(url);
    stopAccessingSecurityScopedResource(url);
    // One stop more than there were starts: the count must rest at zero, since a negative one
    // would swallow the next start.
    stopAccessingSecurityScopedResource(url);
    EXPECT_EQ(securityScopedAccessCount(url), 0);
    EXPECT_FALSE(startAccessingSecurityScopedResource(QUrl("https://example.com")));
}

// ---- folders -------------------------------------------------------------------------------

TEST(Folders, EverythingLivesUnderLumoraHomeWhenSet)
{
    // Cleaned so that a trailing slash in the variable does not spoil the comparisons, which
    // append "/Caches" and the like to it.
    const QString home = QDir::cleanPath(qEnvironmentVariable("LUMORA_HOME"));
    ASSERT_FALSE(home.isEmpty());
    NSFileManager& files = NSFileManager::defaultManager();
    // value(0) gives an empty URL for an empty list, so a folder without an answer fails its
    // comparison instead of reading out of bounds.
    auto first = [&](NSSearchPathDirectory d) {
        return files.URLsForDirectory(d, NSUserDomainMask).value(0).toLocalFile();
    };
    EXPECT_EQ(first(NSApplicationSupportDirectory), home + "/Application Support");
    EXPECT_EQ(first(NSCachesDirectory), home + "/Caches");
    EXPECT_EQ(first(NSDocumentDirectory), home + "/Documents");
    EXPECT_EQ(first(NSPicturesDirectory), home + "/Pictures");
    EXPECT_EQ(userDefaultsDirectory(), home + "/Preferences");
    EXPECT_EQ(NSTemporaryDirectory(), home + "/tmp");
    EXPECT_EQ(NSHomeDirectory(), home);
    // Looking the folder up is enough for it to exist afterwards; callers need not create it.
    EXPECT_TRUE(QFileInfo(first(NSCachesDirectory)).isDir());
    EXPECT_TRUE(files.URLsForDirectory(NSCachesDirectory, NSSystemDomainMask).isEmpty());

    // "Library" is dropped on expansion: "~/Library/Caches/x" becomes Caches/x directly under the
    // home folder, while "~/Other" keeps its name. Only a leading tilde counts, so "/abs/~/x"
    // comes back unchanged.
    EXPECT_EQ(stringByExpandingTildeInPath("~/Library/Application Support/phmetadata.db"),
        home + "/Application Support/phmetadata.db");
    EXPECT_EQ(stringByExpandingTildeInPath("~/Documents"), home + "/Documents");
    EXPECT_EQ(stringByExpandingTildeInPath("~/Library/Caches/x"), home + "/Caches/x");
    EXPECT_EQ(stringByExpandingTildeInPath("~/Other"), home + "/Other");
    EXPECT_EQ(stringByExpandingTildeInPath("/abs/~/x"), "/abs/~/x");
    // The last argument asks for the tilde to be left in place.
    EXPECT_EQ(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, false),
        QStringList { "~/Documents" });

    // The identifier is accepted with or without the prefix ahead of "group.", and both forms must
    // lead to the same folder. A group of another name gives an empty URL.
    const QString group
        = files.containerURLForSecurityApplicationGroupIdentifier("Q2ZK7W4TX9.group.com.orvane.Lumora")
              .toLocalFile();
    EXPECT_EQ(group, home + "/Group");
    EXPECT_EQ(
        files.containerURLForSecurityApplicationGroupIdentifier("group.com.orvane.Lumora").toLocalFile(),
        group);
    EXPECT_TRUE(files.containerURLForSecurityApplicationGroupIdentifier("group.com.other").isEmpty());

    // Empty as long as LUMORA_ICLOUD_DRIVE names no folder, so this has to be checked before the
    // variable is set below.
    EXPECT_TRUE(files.URLForUbiquityContainerIdentifier().isEmpty());
    QTemporaryDir drive;
    ScopedEnv iCloud("LUMORA_ICLOUD_DRIVE", drive.path());
    EXPECT_EQ(files.URLForUbiquityContainerIdentifier().toLocalFile(), QDir::cleanPath(drive.path()));

    // Makes a folder for preparing a file before it replaces another. The slash in the prefix
    // check matters: the result must lie inside tmp, not be tmp itself or a neighbour such as
    // "tmp2".
    const QUrl replacement = files.URLForDirectory(NSItemReplacementDirectory, NSUserDomainMask, {}, true);
    EXPECT_TRUE(QFileInfo(replacement.toLocalFile()).isDir());
    EXPECT_TRUE(replacement.toLocalFile().startsWith(home + "/tmp/"));
}

// Without LUMORA_HOME each kind of folder follows its own XDG variable, all of which point into
// one temporary root here so that the real user folders are left alone.
TEST(Folders, XDGFoldersWithoutLumoraHome)
{
    QTemporaryDir root;
    // A null string takes LUMORA_HOME out of play; were it still in force, it would win over the
    // XDG variables set below.
    ScopedEnv home("LUMORA_HOME", QString());
    ScopedEnv data("XDG_DATA_HOME", root.filePath("data"));
    ScopedEnv config("XDG_CONFIG_HOME", root.filePath("config"));
    ScopedEnv cache("XDG_CACHE_HOME", root.filePath("cache"));
    NSFileManager& files = NSFileManager::defaultManager();
    auto first = [&](NSSearchPathDirectory d) {
        return files.URLsForDirectory(d, NSUserDomainMask).value(0).toLocalFile();
    };
    EXPECT_EQ(first(NSApplicationSupportDirectory), root.filePath("data/Lumora/Application Support"));
    // Caches and preferences sit directly in their Lumora folder, since their XDG roots already
    // separate them; the data root is shared, so its folders get names of their own.
    EXPECT_EQ(first(NSCachesDirectory), root.filePath("cache/Lumora"));
    EXPECT_EQ(first(NSDocumentDirectory), root.filePath("data/Lumora/Documents"));
    EXPECT_EQ(userDefaultsDirectory(), root.filePath("config/Lumora"));
    EXPECT_EQ(
        files.containerURLForSecurityApplicationGroupIdentifier("group.com.orvane.Lumora").toLocalFile(),
        root.filePath("data/Lumora/Group"));
    const QString temporary = NSTemporaryDirectory();
    EXPECT_TRUE(QFileInfo(temporary).isDir());
    // Masks out the bits that would let the group or others read the folder, or others write to
    // it; the result must be zero.
    EXPECT_EQ(
        QFileInfo(temporary).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

namespace {

/// A watermark settings file as the archiver writes it, naming `picture`.
QByteArray watermarkSettingsNaming(const QString& picture)
{
    // UIDs are positions in the "$objects" list below: 0 is "$null", 1 the model, 2 the picture's
    // name and 3 the class description. Reordering that list means changing the numbers here and
    // in "$top".
    QVariantMap model { { "$class", QVariant::fromValue(PropertyListUID { 3 }) },
        { "imageLeafFileName", QVariant::fromValue(PropertyListUID { 2 }) } };
    QVariantMap classInfo { { "$classname", "WatermarkModel" }, { "$classes", QVariantList { "WatermarkModel", "NSObject" } } };
    QVariantMap archive { { "$archiver", "NSKeyedArchiver" }, { "$version", qint64(100000) },
        { "$top", QVariantMap { { "root", QVariant::fromValue(PropertyListUID { 1 }) } } },
        { "$objects", QVariantList { "$null", model, picture, classInfo } } };
    return dataFromPropertyList(archive, NSPropertyListBinaryFormat_v1_0);
}

// A file that cannot be opened reads as empty, so comparing with non-empty contents also checks
// that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Earlier builds used the data folder itself as Application Support: the program's own files
// move out of it once; Documents, Group and anything else stay.
TEST(Folders, OldApplicationSupportFilesMoveOnce)
{
    struct Case {
        const char* name;
        const char* picture;       // named by the settings file
        bool supportIsAFile;       // the new folder cannot be made
        bool settingsTaken;        // the new folder already has settings
    };
    // Between them the cases cover a full move, a name that must not be followed, a destination
    // that cannot be created, and a conflict over a single file that must not hold up the rest.
    const Case cases[] = {
        { "everything moves", "logo.png", false, false },
        { "a picture named like a reserved folder is not moved", "Documents", false, false },
        { "the new folder cannot be made", "logo.png", true, false },
        { "newer settings are kept, the old ones stay", "logo.png", false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString old = root.filePath("data/Lumora");
        const QString support = old + "/Application Support";
        // The settings name the picture, and only a picture named there belongs to the program.
        // With "Documents" named instead, logo.png counts as a stranger's file and stays.
        const QByteArray settings = watermarkSettingsNaming(c.picture);
        writeFile(old + "/watermarkData.dat", settings);
        writeFile(old + "/logo.png", "picture");
        writeFile(old + "/Custom LUTs/Film/a.cube", "lut");
        writeFile(old + "/Documents/a.txt", "doc");
        writeFile(old + "/Group/Library/b.txt", "group");
        writeFile(old + "/unrelated.txt", "mine");
        // A plain file where the folder should go makes creating that folder fail, whatever rights
        // the test runs with.
        if (c.supportIsAFile)
            writeFile(support, "in the way");
        if (c.settingsTaken)
            writeFile(support + "/watermarkData.dat", "newer");

        QStringList lines;
        // The handler refers to a list local to this round, so the previous one must be back
        // before the round ends.
        const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
        ScopedEnv home("LUMORA_HOME", QString());
        ScopedEnv data("XDG_DATA_HOME", root.filePath("data"));
        NSFileManager::defaultManager().URLsForDirectory(NSApplicationSupportDirectory, NSUserDomainMask);
        // Asked twice on purpose: the second call must neither move anything more nor log the same
        // failure again.
        NSFileManager::defaultManager().URLsForDirectory(NSApplicationSupportDirectory, NSUserDomainMask);
        setNSLogHandler(previous);

        // Only an uncreatable folder stops the whole move. Settings already in place hold back
        // just the old settings file, and the LUTs and the picture still go.
        const bool moved = !c.supportIsAFile;
        EXPECT_EQ(QFileInfo::exists(support + "/Custom LUTs/Film/a.cube"), moved);
        // Moved, not copied: the old folder has to be gone exactly when the new one has the files.
        EXPECT_EQ(QFileInfo::exists(old + "/Custom LUTs"), !moved);
        const bool pictureMoves = moved && QString(c.picture) == "logo.png";
        EXPECT_EQ(QFileInfo::exists(support + "/logo.png"), pictureMoves);
        EXPECT_EQ(QFileInfo::exists(old + "/logo.png"), !pictureMoves);
        if (c.settingsTaken) {
            // The newer file wins and the old one is left untouched byte for byte, so no settings
            // are lost either way.
            EXPECT_EQ(readAll(support + "/watermarkData.dat"), "newer");
            EXPECT_EQ(readAll(old + "/watermarkData.dat"), settings);
        } else {
            EXPECT_EQ(readAll(moved ? support + "/watermarkData.dat" : old + "/watermarkData.dat"), settings);
            // Exactly one of the two must hold: either the move took place or the old file is
            // still there.
            EXPECT_NE(QFileInfo::exists(old + "/watermarkData.dat"), moved);
        }
        EXPECT_EQ(readAll(old + "/Documents/a.txt"), "doc");
        EXPECT_EQ(readAll(old + "/Group/Library/b.txt"), "group");
        EXPECT_EQ(readAll(old + "/unrelated.txt"), "mine");
        EXPECT_FALSE(QFileInfo::exists(support + "/Documents"));
        // Each failure is one line, once per process.
        EXPECT_EQ(lines.size(), c.supportIsAFile || c.settingsTaken ? 1 : 0) << lines.join('\n').toStdString();
    }
}

// ---- formatters ----------------------------------------------------------------------------

namespace {

/// Letters only, shown in capitals: lower case is refused with the capitalised text offered,
/// anything else is refused outright.
class CapitalsFormatter : public NSFormatter {
public:
    // Empty text passes, because the loop finds nothing to refuse and the capitals of nothing are
    // nothing. Both outputs are written without a null test, so the caller has to supply real
    // strings.
    bool isPartialStringValid(const QString& partial, QString* newEditingString, QString* errorDescription) const override
    {
        // Checked ahead of the capitals, so mixed input such as "a1" is refused outright and never
        // offered back as "A1".
        for (QChar c : partial) {
            if (!c.isLetter()) {
                *errorDescription = QStringLiteral("letters only");
                return false;
            }
        }
        if (partial == partial.toUpper())
            return true;
        *newEditingString = partial.toUpper();
        // Still a refusal, although a replacement is offered: the caller decides whether to put
        // the capitals in.
        return false;
    }
};

} // namespace

// Runs typed text through checkPartialString, which calls the formatter's own check and beeps only
// if the text is refused with nothing to put in its place.
TEST(Formatter, RefusalBeepsOnlyWithoutAReplacement)
{
    int beeps = 0;
    // Counts beeps instead of sounding them. The function refers to a local counter, so the
    // previous one has to be restored before the test returns.
    const NSBeepFunction previous = setNSBeepFunction([&beeps] { ++beeps; });
    const CapitalsFormatter formatter;
    const struct {
        const char* typed;
        bool accepted;
        const char* replacement; // null: none offered
        int beeps;
    } cases[] = {
        { "", true, nullptr, 0 },
        { "ABC", true, nullptr, 0 },
        { "abC", false, "ABC", 0 },
        { "AB1", false, nullptr, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        beeps = 0;
        QString replacement;
        QString error;
        EXPECT_EQ(formatter.checkPartialString(QString::fromLatin1(c.typed), &replacement, &error), c.accepted);
        EXPECT_EQ(replacement, c.replacement ? QString::fromLatin1(c.replacement) : QString());
        EXPECT_EQ(beeps, c.beeps);
        // An error text goes with a beep and only with a beep: "abC" is corrected to "ABC" without
        // a message, while "AB1" gets both.
        EXPECT_EQ(error.isEmpty(), c.beeps == 0);
    }

    // The base writes and reads nothing and says so.
    const NSFormatter base;
    // Given a value beforehand to show that a failed read leaves the caller's variable as it was.
    QVariant value = 7;
    QString error;
    EXPECT_EQ(base.stringForObjectValue(42), QString());
    EXPECT_FALSE(base.getObjectValue(&value, QStringLiteral("42"), &error));
    EXPECT_EQ(value, QVariant(7));
    EXPECT_FALSE(error.isEmpty());
    // Called without outputs, which are optional, and the base accepts partial text of any kind.
    EXPECT_TRUE(base.checkPartialString(QStringLiteral("anything")));

    // Silenced, a refusal still refuses.
    beeps = 0;
    // A null function turns the sound off without changing the verdict.
    setNSBeepFunction(nullptr);
    EXPECT_FALSE(formatter.checkPartialString(QStringLiteral("1")));
    setNSBeepFunction(previous);
    EXPECT_EQ(beeps, 0);
}
