/*
 * Exercises how DocumentController keeps configuration archives in the application support folder:
 * listing, saving, renaming, deleting, and opening files that are damaged. The fixture empties
 * that folder before each test and installs a builder that supplies a plain DocumentWindow. Small
 * helpers build paths and move raw bytes, so the tests can compare files on disk byte for byte.
 * For damaged input, a good archive is built first, then cut, edited or given another class name,
 * and run through one table of cases. User defaults lie outside the folder, so tests that depend
 * on a stored frame set or remove its key themselves.
 */
#include "LumoraExtension/foundation/Utilities.h"
#include "app/library/CollectionSelection.h"
#include "app/shell/DocumentController.h"
#include "app/shell/DocumentWindow.h"
#include "app/shell/document/Document.h"
#include "platform/appkit/NSScreen.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/shell/document/DocumentTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using lumora::test::LogCapture;

namespace {

QString support() { return DocumentController::pathToApplicationSupport(); }

// Takes a bare name and adds the folder and extension. The rename test hands the same kind of bare
// name to renameWithFullFileName, while saveWithFullFileName gets the full path built here.
QString configPath(const QString& name) { return support() + QLatin1Char('/') + name + QStringLiteral(".lmconfiguration"); }

// A file that cannot be opened gives the same empty array as an empty file, so a test that
// compares two reads must first make sure that the first one holds something.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders too, so tests can write straight into nested paths. The ASSERT leaves
// only this function, so a caller carries on after a failed open. The data is flushed when the
// QFile goes out of scope.
void writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Returns bare file names, so callers put the folder back in front before reading or removing one.
// Whatever follows ".corrupt-" matches, which keeps the tests independent of how the suffix is
// chosen.
QStringList asideFiles(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

class DocumentStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureDocumentRegistered();
        // Removing the folder before making it again keeps files of an earlier test out of the
        // listings and the aside counts.
        QDir(support()).removeRecursively();
        QDir().mkpath(support());
        // The builder is set on the class, not on one controller, so it would outlast the test if
        // TearDown did not replace it with an empty one.
        DocumentController::setWindowBuilder([](DocumentController&, DocumentController::WindowParts& parts) {
            parts.window = new DocumentWindow(NSMakeRect(100, 100, 640, 480));
            return true;
        });
    }
    void TearDown() override { DocumentController::setWindowBuilder({}); }

    // Loads the window at once, because the tests go on to look at the frame stored for it or at
    // where it opens.
    static std::shared_ptr<DocumentController> controllerWithWindow()
    {
        auto controller = DocumentController::newForFileBrowser(true);
        controller->loadNibForFileBrowser(true, false);
        return controller;
    }
};

TEST_F(DocumentStoreTest, DocumentsListsSubfoldersExactlyAndNeverFollowsFolderLinks)
{
    writeAll(configPath(QStringLiteral("Configuration-1")), "x");
    writeAll(support() + QStringLiteral("/sub/deeper/Configuration-2.lmconfiguration"), "x");
    // Left out of the expected list below: the extension has to match in case as well, so
    // ".LMCONFIGURATION" does not count.
    writeAll(support() + QStringLiteral("/Upper.LMCONFIGURATION"), "x");
    writeAll(support() + QStringLiteral("/other.plist"), "x");
    // A link to the folder itself and one to a folder outside: neither is entered.
    QTemporaryDir outside;
    writeAll(outside.filePath(QStringLiteral("Outside.lmconfiguration")), "x");
    // Entering this link would lead back to the top, and the search could go round through
    // sub/loop/sub/loop without finding an end.
    ASSERT_TRUE(QFile::link(support(), support() + QStringLiteral("/sub/loop")));
    ASSERT_TRUE(QFile::link(outside.path(), support() + QStringLiteral("/elsewhere")));

    QStringList names;
    // Paths relative to the folder show the depth at which each file was found. They are sorted
    // afterwards, so the order in which the file system lists them does not matter.
    for (const QUrl& url : DocumentController::documents())
        names.append(QDir(support()).relativeFilePath(url.toLocalFile()));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Configuration-1.lmconfiguration"),
                                  QStringLiteral("sub/deeper/Configuration-2.lmconfiguration")}));
}

TEST_F(DocumentStoreTest, SaveStoresTheFrameUnderTheFileNameEvenWhenTheWriteFails)
{
    LogCapture log;
    auto controller = controllerWithWindow();
    const QString frameKey = QStringLiteral("NSWindow Frame Configuration-1.lmconfiguration");
    // User defaults are not cleared by SetUp. Without this removal a frame left by an earlier save
    // could satisfy the check after the failed write.
    NSUserDefaults::standardUserDefaults().removeObjectForKey(frameKey);
    // A folder that does not exist: the write fails.
    EXPECT_FALSE(controller->saveWithFullFileName(support() + QStringLiteral("/missing/Configuration-1.lmconfiguration")));
    EXPECT_TRUE(log.contains(QStringLiteral("failed to save Document, error = ")));
    // The key holds only the last part of the path, so saving into "/missing/" stores the frame
    // under the same name as saving into the folder itself.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults().objectForKey(frameKey).isValid());

    EXPECT_TRUE(controller->saveWithFullFileName(configPath(QStringLiteral("Configuration-1"))));
    EXPECT_EQ(controller->fullFileName(), configPath(QStringLiteral("Configuration-1")));
    // Opens the file through the static loader, so the check covers a round trip through the disk
    // and not just the state of the controller that saved.
    const auto reopened = DocumentController::documentControllerWithFullFileName(controller->fullFileName(), false);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->document()->fullFileName(), controller->fullFileName());
}

TEST_F(DocumentStoreTest, AWriteFailingHalfWayLeavesTheOldFileByteForByte)
{
    auto controller = controllerWithWindow();
    const QString path = configPath(QStringLiteral("Configuration-1"));
    ASSERT_TRUE(controller->saveWithFullFileName(path));
    const QByteArray before = readAll(path);
    // An unreadable file also reads as empty. Without this guard the comparison after the failed
    // save could pass with nothing on either side.
    ASSERT_FALSE(before.isEmpty());

    for (int i = 0; i < 2000; ++i)
        controller->document()->collectionSelectionForSelectionIdentifier(QStringLiteral("Folder/%1").arg(i), true);
    LogCapture log;
    // The new archive is far larger than the limit: the write stops part of the way in.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write that
    // passes the limit returns an error instead, which save() can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be put back
    // without privileges. With an old file of 1000 bytes the new one would be stopped at 5096,
    // after writing has begun.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 4096);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = controller->save();
    // The limit goes back up before the signal handler does, so no write in between can end the
    // process. Both are restored before the expectations, whose output may itself go to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.contains(QStringLiteral("failed to save Document, error = ")));
    EXPECT_EQ(readAll(path), before);
    // The folder must hold just the old file, so a partly written temporary file left behind fails
    // the test as well.
    EXPECT_EQ(QDir(support()).entryList(QDir::Files), QStringList{QStringLiteral("Configuration-1.lmconfiguration")});
}

TEST_F(DocumentStoreTest, AnUnchangedConfigurationIsNotWrittenAgainAChangedOrLostOneIs)
{
    auto controller = controllerWithWindow();
    const QString path = configPath(QStringLiteral("Configuration-1"));
    // The inode number tells a file that was left alone from one replaced by another with the same
    // bytes. A failed stat gives -1, which the ASSERT_GE below rules out for the first reading.
    const auto inode = [&] {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : qint64(-1);
    };
    ASSERT_TRUE(controller->saveWithFullFileName(path));
    const qint64 first = inode();
    const QByteArray before = readAll(path);
    ASSERT_GE(first, 0);
    // The autosave over nothing new: the file is the one written before (an atomic write
    // would have put a new one in its place).
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(controller->save());
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(readAll(path), before);

    // A change is written.
    controller->document()->collectionSelectionForSelectionIdentifier(QStringLiteral("Folder/new"), true);
    EXPECT_TRUE(controller->save());
    EXPECT_NE(readAll(path), before);
    const QByteArray changed = readAll(path);
    // So is a file that somebody else removed or replaced since.
    ASSERT_TRUE(QFile::remove(path));
    // The document is the same as at the last save, so only the state of the disk can prompt this
    // write. Comparing the new archive with the last one alone would skip it.
    EXPECT_TRUE(controller->save());
    EXPECT_EQ(readAll(path), changed);
    // writeAll truncates in place, so the path still exists and keeps its inode. Neither of those
    // is enough to notice this change.
    writeAll(path, "overwritten by someone");
    EXPECT_TRUE(controller->save());
    EXPECT_EQ(readAll(path), changed);
}

TEST_F(DocumentStoreTest, RenameNeverReplacesAnotherConfigurationNorLeavesTheFolder)
{
    auto controller = controllerWithWindow();
    ASSERT_TRUE(controller->saveWithFullFileName(configPath(QStringLiteral("Configuration-1"))));
    writeAll(configPath(QStringLiteral("Taken")), "other window");

    // One name is taken, one climbs out of the folder, one contains a separator and one is null.
    // Each must come back with an error and leave the controller on its old file, so that the next
    // name starts from the same state.
    for (const QString& name : {QStringLiteral("Taken"), QStringLiteral("../Escaped"), QStringLiteral("a/b"), QString()}) {
        LogCapture log;
        EXPECT_FALSE(controller->renameWithFullFileName(name).isNull()) << name.toStdString();
        // The pattern stops at the quote that opens the target path, so one check fits all four
        // names.
        EXPECT_TRUE(log.contains(QStringLiteral("failed to move configuration file at '%1' to '")
                                     .arg(configPath(QStringLiteral("Configuration-1")))));
        EXPECT_EQ(controller->fullFileName(), configPath(QStringLiteral("Configuration-1")));
        EXPECT_TRUE(controller->document()->userSavedDocument());
    }
    EXPECT_EQ(readAll(configPath(QStringLiteral("Taken"))), QByteArray("other window"));
    EXPECT_FALSE(QFile::exists(QFileInfo(support()).path() + QStringLiteral("/Escaped.lmconfiguration")));

    EXPECT_TRUE(controller->renameWithFullFileName(QStringLiteral("Holiday")).isNull());
    EXPECT_EQ(controller->fullFileName(), configPath(QStringLiteral("Holiday")));
    EXPECT_FALSE(QFile::exists(configPath(QStringLiteral("Configuration-1"))));
    EXPECT_TRUE(QFile::exists(configPath(QStringLiteral("Holiday"))));

    LogCapture log;
    EXPECT_TRUE(controller->deleteDocument().isNull());
    // The first call removed the file, so the second has nothing to delete. It must return an
    // error and log the path under the new name, Holiday.
    EXPECT_FALSE(controller->deleteDocument().isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("failed to delete configuration file at '%1'").arg(configPath(QStringLiteral("Holiday")))));
}

// A good configuration's archive, its root object's keys edited by `change` when given.
QByteArray goodArchive(const std::function<void(QVariantMap& root, QVariantList& objects)>& change = {})
{
    auto document = std::make_shared<Document>();
    document->setTabWidthConstraint(300);
    document->setThumbnailSizeTag(3);
    document->expandList() = {QStringLiteral("A")};
    document->collectionSelectionForSelectionIdentifier(QStringLiteral("good"), true);
    // The value 7 is a marker: the "one damaged selection" case finds this selection in the
    // archive by its sort order.
    document->collectionSelectionForSelectionIdentifier(QStringLiteral("bad"), true)->setSortOrder(7);
    return lumora::test::editedArchive(document, change);
}

// Renames an archived class everywhere in the archive.
QByteArray withClassRenamed(const QByteArray& data, const QString& from, const QString& to)
{
    // Works on the decoded property list. In a keyed archive the class names sit in records of
    // their own inside "$objects", so changing such a record affects the instances that refer to
    // it.
    QVariantMap plist = propertyListFromData(data).toMap();
    QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    for (QVariant& object : objects) {
        QVariantMap map = object.toMap();
        if (map.value(QStringLiteral("$classname")).toString() == from) {
            map.insert(QStringLiteral("$classname"), to);
            // The list of classes repeats the name, so it is replaced too and the record keeps no
            // trace of the old class.
            map.insert(QStringLiteral("$classes"), QStringList{to, QStringLiteral("NSObject")});
            // toMap() returned a copy, so the edited map has to be put back into the list, and the
            // list into the plist below.
            object = map;
        }
    }
    plist.insert(QStringLiteral("$objects"), objects);
    return dataFromPropertyList(plist, NSPropertyListBinaryFormat_v1_0);
}

TEST_F(DocumentStoreTest, BadConfigurationFilesAreLoggedSetAsideAndReadAsNilOrDefaults)
{
    const QByteArray good = goodArchive();
    auto selectionRoot = std::make_shared<CollectionSelection>();
    struct Case {
        const char* name;
        QByteArray data;
        bool opens;
        // Called only when `opens` is true. A case that opens must therefore supply one, since
        // calling an empty std::function throws.
        std::function<void(const Document&)> check;
    };
    const QList<Case> cases = {
        {"truncated", good.left(good.size() / 2), false, {}},
        {"zero tail", good.left(good.size() - 64) + QByteArray(64, '\0'), false, {}},
        {"garbage", QByteArray("\x89garbage\x00\xff not a plist", 25), false, {}},
        {"plain plist", dataFromPropertyList(QVariantMap{{QStringLiteral("root"), 1}}, NSPropertyListXMLFormat_v1_0), false, {}},
        {"selection as root", Utilities::archivedDataWithRootObject(selectionRoot, false, nullptr), false, {}},
        {"unregistered root class", withClassRenamed(good, QStringLiteral("Document"), QStringLiteral("EvilPayload")), false, {}},
        {"wrong-typed fields",
         goodArchive([](QVariantMap& root, QVariantList&) {
             root.insert(QStringLiteral("tabWidthConstraint"), QStringLiteral("wide"));
             root.insert(QStringLiteral("forPhotoLibrary"), QStringLiteral("yes"));
         }),
         true,
         [](const Document& d) {
             // goodArchive stored 300 here, so 0 shows that the text "wide" was dropped for the
             // default. The thumbnail size, which was not touched, has to survive with its 3.
             EXPECT_EQ(d.tabWidthConstraint(), 0);
             EXPECT_FALSE(d.forPhotoLibrary());
             EXPECT_EQ(d.thumbnailSizeTag(), 3);
         }},
        {"numbers in expand lists",
         goodArchive([](QVariantMap& root, QVariantList& objects) {
             // The list's one element reference now points at a number.
             objects.append(qint64(42));
             // Appending leaves the existing indexes valid. If the archive held 12 objects, the
             // number lands at index 12 and the new reference is 12.
             const QVariant reference = QVariant::fromValue(PropertyListUID{quint64(objects.size() - 1)});
             const auto listUid = root.value(QStringLiteral("expandItemArray")).value<PropertyListUID>().value;
             QVariantMap list = objects.at(qsizetype(listUid)).toMap();
             list.insert(QStringLiteral("NS.objects"), QVariantList{reference});
             objects[qsizetype(listUid)] = list;
         }),
         true, [](const Document& d) { EXPECT_TRUE(d.expandList().isEmpty()); }},
        {"one damaged selection",
         goodArchive([](QVariantMap&, QVariantList& objects) {
             for (QVariant& object : objects) {
                 QVariantMap map = object.toMap();
                 // Objects that are not maps, or maps without this key, convert to 0 and are
                 // passed over.
                 if (map.value(QStringLiteral("sort order")).toLongLong() == 7) {
                     map.insert(QStringLiteral("sort order"), QStringLiteral("seven"));
                     object = map;
                 }
             }
         }),
         true,
         [](const Document& d) {
             // The damage must cost only the entry it sits in, so "good" stays while "bad" is
             // dropped.
             EXPECT_TRUE(d.selectionDictionary().contains(QStringLiteral("good")));
             EXPECT_FALSE(d.selectionDictionary().contains(QStringLiteral("bad")));
         }},
        {"unregistered selection class", withClassRenamed(good, QStringLiteral("CollectionSelection"), QStringLiteral("EvilPayload")),
         true, [](const Document& d) { EXPECT_TRUE(d.selectionDictionary().isEmpty()); }},
    };
    // An intact neighbour, compared after each case, shows that setting one file aside leaves the
    // others in the folder alone.
    const QString bystander = configPath(QStringLiteral("Bystander"));
    writeAll(bystander, good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = configPath(QStringLiteral("Damaged"));
        // Clears what the previous case set aside, so the count of one below belongs to this case.
        for (const QString& aside : asideFiles(path))
            QFile::remove(QFileInfo(path).path() + QLatin1Char('/') + aside);
        writeAll(path, c.data);
        LogCapture log;
        const auto controller = DocumentController::documentControllerWithFullFileName(path, false);
        EXPECT_EQ(controller != nullptr, c.opens);
        // Holds for files that open with defaults as well as for refused ones: the original bytes
        // are kept before a later save can replace them. Being an ASSERT, it also protects the
        // first() call from an empty list.
        ASSERT_EQ(asideFiles(path).size(), 1);
        EXPECT_EQ(readAll(QFileInfo(path).path() + QLatin1Char('/') + asideFiles(path).first()), c.data);
        if (c.opens) {
            EXPECT_TRUE(log.contains(QStringLiteral("document at '%1' read with defaults for: ").arg(path)));
            c.check(*controller->document());
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("couldn't find document at '%1': ").arg(path)));
            // A refused file no longer occupies its name; its bytes exist only in the aside file.
            EXPECT_FALSE(QFile::exists(path));
        }
        // Selects cases by the wording of their names, so renaming one of the two "unregistered"
        // cases would silently drop this check.
        if (QByteArray(c.name).contains("unregistered")) {
            EXPECT_TRUE(log.contains(QStringLiteral("EvilPayload"))) << log.lines.join('\n').toStdString();
        }
        EXPECT_EQ(readAll(bystander), good);
    }
}

} // namespace

namespace {

TEST_F(DocumentStoreTest, AFrameStoredOnAScreenThatIsGoneOpensOnTheMainScreen)
{
    auto controller = controllerWithWindow();
    ASSERT_TRUE(controller->saveWithFullFileName(configPath(QStringLiteral("Configuration-1"))));
    // Set after the save, because saving writes the window's own frame under this key. The first
    // four numbers are the window's origin and size, the last four the screen it was on, which
    // starts at x 3840.
    NSUserDefaults::standardUserDefaults().setObject(QStringLiteral("5000 -3000 700 500 3840 0 1920 1080 "),
                                                     QStringLiteral("NSWindow Frame Configuration-1.lmconfiguration"));
    controller->displayDocument();
    const NSRect visible = NSScreen::mainScreen()->visibleFrame();
    const NSRect frame = controller->window()->frame();
    // The size is kept and only the origin moves. The edge checks can hold only if the main
    // screen's visible area is at least 700 by 500.
    EXPECT_EQ(frame.size.width, 700);
    EXPECT_EQ(frame.size.height, 500);
    EXPECT_GE(frame.origin.x, visible.origin.x);
    EXPECT_LE(frame.origin.x + frame.size.width, visible.origin.x + visible.size.width);
    EXPECT_GE(frame.origin.y, visible.origin.y);
    EXPECT_LE(frame.origin.y + frame.size.height, visible.origin.y + visible.size.height);
}

} // namespace
