/*
 * Tests a settings store that keeps typed values in memory and in one property list file per
 * domain, with registered defaults of the whole process answering for keys without a stored value.
 * A write takes effect at once, is announced to observers, and reaches the file by a deferred save
 * or by synchronize, which also takes in what another process wrote. Dropping the memory with
 * resetStandardUserDefaults imitates a restart, so later reads come from the files. The fixture
 * resets first and then deletes the folder before each test.
 */
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

class UserDefaults : public ::testing::Test {
protected:
    // Each test starts as a first launch: nothing in memory, no files.
    void SetUp() override
    {
        // Comes before the deletion because a reset can write pending changes; done the other way
        // round, it could put files back into the emptied folder.
        NSUserDefaults::resetStandardUserDefaults();
        QDir(userDefaultsDirectory()).removeRecursively();
    }
    void TearDown() override { NSUserDefaults::resetStandardUserDefaults(); }

    // The file name is the domain plus an extension: test.autosave is kept in test.autosave.plist.
    static QString fileOf(const QString& domain) { return userDefaultsDirectory() + "/" + domain + ".plist"; }

    // A file that cannot be opened gives an empty array, the same as an empty file, so use it only
    // where non-empty content is expected.
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(UserDefaults, ValuesSurviveARestartInOneFilePerDomain)
{
    const QString shared = QStringLiteral("Q2ZK7W4TX9.Lumora.sharedDefaults");
    const QDateTime when = QDateTime::fromString("2021-03-04T05:06:07Z", Qt::ISODate);
    {
        // The inner block confines the reference to the shared instance, so it cannot be used by
        // mistake after the reset that follows.
        NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
        standard.setBool(true, "Checked Version 3 Presets Key");
        standard.setInteger(2, "Sidecar Location Defaults Key");
        standard.setDouble(0.25, "viewerBrightness");
        standard.setObject(QStringLiteral("Pictures"), "Last Folder");
        standard.setObject(QByteArray("\x01\x02", 2), "Finder Bookmark Data");
        standard.setObject(QVariantList { 1, "two" }, "Array of Documents to reopen");
        standard.setObject(QVariantMap { { "a", true } }, "Adjustment Order 2");
        standard.setObject(when, "Last Launch");

        NSUserDefaults suite(shared);
        suite.setInteger(99, "Compression Quality Percentage");
        suite.setFloat(0.001f, "Auto Clip Black");
        EXPECT_TRUE(suite.synchronize());
    }
    EXPECT_TRUE(QFile::exists(fileOf(shared)));

    // The standard domain was never synchronized explicitly, yet its file is expected below, so
    // its changes have to be on disk by the time the reset is over.
    NSUserDefaults::resetStandardUserDefaults(); // the next reads come from the files
    // A fresh process sees the file, whatever instance it opens.
    NSUserDefaults standard;
    EXPECT_TRUE(QFile::exists(fileOf(standard.domainName())));
    EXPECT_TRUE(standard.boolForKey("Checked Version 3 Presets Key"));
    EXPECT_EQ(standard.integerForKey("Sidecar Location Defaults Key"), 2);
    EXPECT_EQ(standard.doubleForKey("viewerBrightness"), 0.25);
    EXPECT_EQ(standard.stringForKey("Last Folder"), "Pictures");
    EXPECT_EQ(standard.dataForKey("Finder Bookmark Data"), QByteArray("\x01\x02", 2));
    // Stored with an int and read back as qint64, the one integer type that property lists return.
    EXPECT_EQ(standard.arrayForKey("Array of Documents to reopen"), (QVariantList { qint64(1), "two" }));
    EXPECT_EQ(standard.dictionaryForKey("Adjustment Order 2"), (QVariantMap { { "a", true } }));
    EXPECT_EQ(standard.objectForKey("Last Launch").toDateTime(), when);

    NSUserDefaults& suite = NSUserDefaults::sharedSuite(shared);
    EXPECT_EQ(suite.integerForKey("Compression Quality Percentage"), 99);
    // The value 0.001 has no exact binary form. Widening a float to double and narrowing it again
    // loses nothing, though, so an exact comparison holds.
    EXPECT_EQ(suite.floatForKey("Auto Clip Black"), 0.001f);
    // Domains stay apart.
    EXPECT_FALSE(suite.hasObjectForKey("Sidecar Location Defaults Key"));
    EXPECT_FALSE(standard.hasObjectForKey("Compression Quality Percentage"));

    // A removal persists too.
    standard.removeObjectForKey("Last Folder");
    // Again no synchronize before it: the removal itself must reach the file, or the old value
    // would return with the next read.
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_FALSE(NSUserDefaults().hasObjectForKey("Last Folder"));
}

TEST_F(UserDefaults, ChangesReachTheFileSoonWithoutSynchronize)
{
    NSUserDefaults defaults("test.autosave");
    defaults.setInteger(5, "saved by itself");
    // The save is deferred to coalesce bursts; allow it ample time on a loaded machine.
    const QString path = fileOf("test.autosave");
    // Polls for at most 1000 times 10 ms, about ten seconds, and stops as soon as the file exists.
    // Reading it right away relies on the file appearing complete, not growing in place.
    for (int i = 0; i < 1000 && !QFile::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(propertyListFromFile(path).toMap().value("saved by itself"), QVariant(qint64(5)));
}

TEST_F(UserDefaults, CorruptFileIsKeptAsideAndTheDomainStartsEmpty)
{
    const QString domain = QStringLiteral("test.corrupt");
    const QString path = fileOf(domain);
    // Begins like a binary list, so the header is accepted and it is the contents that fail to
    // parse.
    const QByteArray garbage("bplist00 this is not a property list at all");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }

    NSUserDefaults defaults(domain);
    EXPECT_FALSE(defaults.hasObjectForKey("anything"));
    defaults.setInteger(7, "fresh");
    // Saving must not overwrite the unreadable file: its bytes are looked for under another name
    // below.
    ASSERT_TRUE(defaults.synchronize());

    const QStringList aside
        = QDir(userDefaultsDirectory()).entryList({ domain + ".plist.corrupt-*" }, QDir::Files);
    // The folder was emptied in SetUp, so a single match means that the damage was set aside once,
    // not again on every access.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(userDefaultsDirectory() + "/" + aside.first()), garbage);

    // The new file is valid and holds only the new value.
    EXPECT_EQ(propertyListFromFile(path).toMap(), (QVariantMap { { "fresh", qint64(7) } }));

    // Damaged behind the running program's back: the values held are kept, and so is the
    // damaged file, aside; the domain's file is written again.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<plist><dict><key>");
    }
    // No change is waiting to be saved here, since fresh was written earlier. The call must notice
    // the damage by reading the file, and then write the values in memory again.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integerForKey("fresh"), 7);
    // Two files now: the second damaged copy got a name of its own and did not replace the first.
    EXPECT_EQ(
        QDir(userDefaultsDirectory()).entryList({ domain + ".plist.corrupt-*" }, QDir::Files).size(), 2);
    EXPECT_EQ(propertyListFromFile(path).toMap(), (QVariantMap { { "fresh", qint64(7) } }));

    // A valid list whose root is not a dictionary is as unusable.
    ASSERT_TRUE(
        writePropertyListToFile(QVariantList { 1 }, fileOf("test.notadict"), NSPropertyListXMLFormat_v1_0));
    // The list parses without error, so the store has to check the type of the root itself before
    // treating the file as a domain.
    EXPECT_TRUE(NSUserDefaults("test.notadict").persistentDomainForName("test.notadict").isEmpty());
    EXPECT_EQ(
        QDir(userDefaultsDirectory()).entryList({ "test.notadict.plist.corrupt-*" }, QDir::Files).size(), 1);
}

TEST_F(UserDefaults, RegistrationPresenceAndTypedGettersFollowThePlatform)
{
    NSUserDefaults defaults("test.getters");
    // Absent keys: the platform's defaults, and absent is not NO.
    EXPECT_FALSE(defaults.objectForKey("missing").isValid());
    EXPECT_FALSE(defaults.boolForKey("missing"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
    EXPECT_TRUE(defaults.stringForKey("missing").isNull());
    EXPECT_TRUE(defaults.arrayForKey("missing").isEmpty());
    EXPECT_TRUE(defaults.dataForKey("missing").isNull());
    defaults.setBool(false, "flag");
    // A stored false and an absent key both answer false to boolForKey; only the presence check
    // tells them apart.
    EXPECT_TRUE(defaults.hasObjectForKey("flag"));
    EXPECT_FALSE(defaults.boolForKey("flag"));

    // Registered values answer until a stored value hides them, and come back after removal.
    defaults.registerDefaults(
        { { "GPUCompatibilityKey", 0 }, { "DPI", 600 }, { "Include AWB in Auto Enhance", true } });
    EXPECT_EQ(defaults.integerForKey("DPI"), 600);
    // The stored 300 covers the registered 600 without changing it, so the removal two lines down
    // makes 600 the answer again.
    defaults.setInteger(300, "DPI");
    EXPECT_EQ(defaults.integerForKey("DPI"), 300);
    defaults.removeObjectForKey("DPI");
    EXPECT_EQ(defaults.integerForKey("DPI"), 600);
    // The registration domain is the process's, seen by every domain, and never saved.
    EXPECT_TRUE(NSUserDefaults("test.other").boolForKey("Include AWB in Auto Enhance"));
    // After this the file may hold flag, but not DPI: that key still answers 600, from the
    // registered values alone.
    defaults.synchronize();
    EXPECT_FALSE(propertyListFromFile(fileOf("test.getters")).toMap().contains("DPI"));

    // One stored value with the answer expected from each of the four getters. A null asString
    // means that the value has no text form.
    struct Case {
        const char* name;
        QVariant stored;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    };
    // Text is read as a number from its start, so " 12abc" gives 12 and "3.75" gives 3 as an
    // integer. Words such as YES are true as a boolean but 0 as a number. Reals lose their
    // fraction towards zero, so -3.9 gives -3. Data and arrays do not convert, not even data
    // holding the character 1.
    const Case cases[] = {
        { "YES", "YES", true, 0, 0.0, "YES" },
        { "yes", "yes", true, 0, 0.0, "yes" },
        { "true", "true", true, 0, 0.0, "true" },
        { "NO", "NO", false, 0, 0.0, "NO" },
        { "1", "1", true, 1, 1.0, "1" },
        { "0", "0", false, 0, 0.0, "0" },
        { "words", "abc", false, 0, 0.0, "abc" },
        { "leading number", " 12abc", true, 12, 12.0, " 12abc" },
        { "real text", "3.75", true, 3, 3.75, "3.75" },
        { "real", 3.9, true, 3, 3.9, "3.9" },
        { "negative real", -3.9, true, -3, -3.9, "-3.9" },
        { "integer", 5, true, 5, 5.0, "5" },
        { "zero", 0, false, 0, 0.0, "0" },
        { "boolean", true, true, 1, 1.0, "1" },
        { "data", QByteArray("1"), false, 0, 0.0, QString() },
        { "array", QVariantList { 1 }, false, 0, 0.0, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setObject(c.stored, "value");
        EXPECT_EQ(defaults.boolForKey("value"), c.asBool);
        EXPECT_EQ(defaults.integerForKey("value"), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("value"), c.asDouble);
        EXPECT_EQ(defaults.stringForKey("value"), c.asString);
        // QString treats a null and an empty string as equal, so the line above would accept an
        // empty answer for data. Here it has to be null.
        EXPECT_EQ(defaults.stringForKey("value").isNull(), c.asString.isNull());
    }

    // Values that are not property lists are refused and change nothing.
    defaults.setInteger(1, "kept");
    defaults.setObject(QUrl("file:///tmp"), "kept");
    defaults.setObject(QVariantList { QVariant() }, "kept");
    EXPECT_EQ(defaults.integerForKey("kept"), 1);
}

TEST_F(UserDefaults, ObserversAndTheDidChangeNotification)
{
    NSUserDefaults& defaults = NSUserDefaults::sharedSuite("test.observed");
    // Collects the key with the value it now answers, in the order of the changes.
    QList<QPair<QString, QVariant>> seen;
    NSUserDefaultsObserverToken token
        = defaults.addObserverForKey("viewerBrightness", [&](const QString& key, const QVariant& value) {
              seen.append({ key, value });
          });
    int posted = 0;
    // Bound to this instance as sender, whereas the key observer above hears of changes to the
    // domain made through any instance. The next lines rely on this difference.
    NSObserverToken notification = NSNotificationCenter::defaultCenter().addObserverForName(
        NSUserDefaultsDidChangeNotification, &defaults, nullptr, [&](const NSNotification&) { ++posted; });

    defaults.setDouble(0.5, "viewerBrightness");
    NSUserDefaults("test.observed").setDouble(0.75, "viewerBrightness"); // another instance, same domain
    // The other instance has already stored 0.75, so this write finds the same value and neither
    // the observer nor the notification fires.
    defaults.setDouble(0.75, "viewerBrightness"); // no change: no call
    defaults.setInteger(1, "other key");
    // Nothing is registered for this key yet, so after the removal it has no answer and the
    // observer gets an invalid value.
    defaults.removeObjectForKey("viewerBrightness");
    defaults.registerDefaults({ { "viewerBrightness", 0.1 } }); // no stored value: the answer changes
    NSUserDefaults("test.unrelated").setDouble(9, "viewerBrightness");

    // The four calls are 0.5, 0.75 from the other instance, the removal, and the registered 0.1.
    // The repeated 0.75, the other key and the unrelated domain add none.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].second, QVariant(0.5));
    EXPECT_EQ(seen[1].second, QVariant(0.75));
    EXPECT_FALSE(seen[2].second.isValid());
    EXPECT_EQ(seen[3].second, QVariant(0.1));
    // This count reaches 4 by another route: the other key is included, while the 0.75 stored
    // through the second instance is not.
    EXPECT_EQ(posted, 4); // set, other key, remove and registration through this instance
    EXPECT_EQ(seen[0].first, "viewerBrightness");

    // Dropping the token ends the observation, so the write of 0.3 leaves the count at 4.
    token.reset();
    defaults.setDouble(0.3, "viewerBrightness");
    EXPECT_EQ(seen.size(), 4);

    // An observer may end its own observation from inside its call.
    NSUserDefaultsObserverToken self;
    int calls = 0;
    // The token is captured by reference because it is assigned only after the observer has been
    // added; the block first runs at the write below.
    self = defaults.addObserverForKey("once", [&](const QString&, const QVariant&) {
        ++calls;
        // Drops the token while its own call is still running, so ending an observation must not
        // wait here for that call to finish: it would wait for itself.
        self.reset();
    });
    defaults.setInteger(1, "once");
    defaults.setInteger(2, "once");
    EXPECT_EQ(calls, 1);
}

TEST_F(UserDefaults, SynchronizeTakesInAnotherProcessesWriteAndKeepsOwnChanges)
{
    const QString domain = QStringLiteral("test.shared");
    NSUserDefaults defaults(domain);
    defaults.setInteger(1, "mine");
    defaults.setInteger(1, "both");
    // Makes 1 the saved value of both keys. From here on only changes made later count as this
    // program's own.
    ASSERT_TRUE(defaults.synchronize());

    QVariant seenTheirs;
    // The key is absent at this point. The observer shows that a value taken in from the file is
    // announced like a local change.
    auto token = defaults.addObserverForKey(
        "theirs", [&](const QString&, const QVariant& value) { seenTheirs = value; });
    defaults.setInteger(2, "both"); // pending here when the other process writes
    // The other process rewrote the file with its own key and an old copy of ours.
    ASSERT_TRUE(writePropertyListToFile(QVariantMap { { "mine", 1 }, { "both", 0 }, { "theirs", "hello" } },
        fileOf(domain), NSPropertyListBinaryFormat_v1_0));
    // The merge goes key by key: the pending 2 for both wins over the file's 0, theirs is taken
    // from the file, and mine is the same on either side.
    ASSERT_TRUE(defaults.synchronize());

    EXPECT_EQ(defaults.stringForKey("theirs"), "hello");
    EXPECT_EQ(seenTheirs, QVariant("hello"));
    EXPECT_EQ(defaults.integerForKey("both"), 2);
    // The merged result must be in the file as well, not just in memory, or the other process
    // would lose sight of the 2.
    EXPECT_EQ(propertyListFromFile(fileOf(domain)).toMap(),
        (QVariantMap { { "mine", qint64(1) }, { "both", qint64(2) }, { "theirs", "hello" } }));
}

TEST_F(UserDefaults, ConcurrentWritersAndReadersLoseNothing)
{
    NSUserDefaults& defaults = NSUserDefaults::sharedSuite("test.threads");
    // Atomic because the observer may be called on a writing thread while other threads are still
    // at work.
    std::atomic<int> observed { 0 };
    auto token = defaults.addObserverForKey("k0-9", [&](const QString&, const QVariant&) { ++observed; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &defaults] {
            for (int i = 0; i < 200; ++i) {
                // Each thread writes only the ten keys that carry its own number, so the final
                // values do not depend on scheduling. The read on the next line goes to a
                // neighbour's keys, which may be changing at that moment.
                defaults.setInteger(i, QString("k%1-%2").arg(t).arg(i % 10));
                (void)defaults.integerForKey(QString("k%1-%2").arg((t + 1) % 4).arg(i % 10));
                // At 0, 50, 100 and 150 each thread also saves, so file work overlaps with the
                // writes of the others.
                if (i % 50 == 0)
                    defaults.synchronize();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The last write to key k of a thread comes at i = 190 + k, so k2-7 must end at 197. A lost
    // write would leave an older number.
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(defaults.integerForKey(QString("k%1-%2").arg(t).arg(k)), 190 + k);
    // Thread 0 writes k0-9 at i = 9, 19 and so on up to 199. That makes 20 writes, each with a new
    // value, so each gives one call.
    EXPECT_EQ(observed.load(), 20);
    ASSERT_TRUE(defaults.synchronize());
    // Four threads with ten keys each.
    EXPECT_EQ(propertyListFromFile(fileOf("test.threads")).toMap().size(), 40);
}

TEST_F(UserDefaults, SuiteNamesCannotLeaveTheFolder)
{
    // Joined to the folder as it stands, this name would lead to a file one level above it.
    NSUserDefaults evil("../evil");
    EXPECT_FALSE(evil.isValid());
    // An invalid instance can still be called: the write is dropped, synchronize reports failure
    // and reads find nothing.
    evil.setInteger(1, "k");
    EXPECT_FALSE(evil.synchronize());
    EXPECT_FALSE(evil.hasObjectForKey("k"));
    EXPECT_FALSE(QFile::exists(userDefaultsDirectory() + "/../evil.plist"));
}
