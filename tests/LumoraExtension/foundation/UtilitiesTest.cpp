/*
 * Checks that archiving and unarchiving through Utilities give back the same values, and how
 * errors travel on the way. Small coding classes are registered while globals are initialised; the
 * tests then write them to bytes, read them back and look at three channels at once: the returned
 * value, the error variable and the captured log. A failure that a fallback makes good shows up in
 * the log alone, while a final failure also fills the error. Errors are often preset to a
 * sentinel, because a null error at the start could not tell "left alone" from "cleared".
 */
#include "LumoraExtension/foundation/Utilities.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

class UtilitiesTestSecureThing : public NSObject, public NSSecureCoding {
    LM_OBJECT(UtilitiesTestSecureThing)

public:
    UtilitiesTestSecureThing() = default;
    explicit UtilitiesTestSecureThing(NSCoder& coder)
        : value(coder.decodeInt64ForKey(QStringLiteral("value")))
    {
    }
    void encodeWithCoder(NSCoder& coder) const override { coder.encodeInt64(value, QStringLiteral("value")); }
    qint64 value = 0;
};

// Written by code that predates secure coding.
class UtilitiesTestLegacyThing : public NSObject, public NSCoding {
    LM_OBJECT(UtilitiesTestLegacyThing)

public:
    UtilitiesTestLegacyThing() = default;
    explicit UtilitiesTestLegacyThing(NSCoder& coder)
        : value(coder.decodeInt64ForKey(QStringLiteral("value")))
    {
    }
    void encodeWithCoder(NSCoder& coder) const override { coder.encodeInt64(value, QStringLiteral("value")); }
    qint64 value = 0;
};

// Never registered: archives naming it come from elsewhere.
class UtilitiesTestStranger : public NSObject, public NSSecureCoding {
    LM_OBJECT(UtilitiesTestStranger)

public:
    void encodeWithCoder(NSCoder& coder) const override { coder.encodeInt64(1, QStringLiteral("value")); }
};

// Runs during static initialisation, before any test body. The && stops at the first failure, so
// the legacy class is registered only if the secure one was.
const bool kRegistered
    = registerCodingClass<UtilitiesTestSecureThing>() && registerCodingClass<UtilitiesTestLegacyThing>();

// Method names as they open a log line. The tests match them with ": error = " appended and leave
// the rest of the line, the error's own text, unchecked.
const QString kSingle
    = QStringLiteral("+[Utilities unarchivedObjectOfClass:requiresSecureCoding:fromData:error:]");
const QString kArchive
    = QStringLiteral("+[Utilities archivedDataWithRootObject:requiringSecureCoding:error:]");

/// Collects log lines for the test's lifetime.
class LogCapture {
public:
    // The handler keeps a pointer to this object, so a LogCapture has to stay where it was built
    // until its destructor puts the earlier handler back.
    LogCapture()
    {
        m_previous = setNSLogHandler([this](const QString& line) { lines << line; });
    }
    ~LogCapture() { setNSLogHandler(m_previous); }
    QStringList lines;

private:
    NSLogHandler m_previous;
};

// A non-null error with a recognisable value, for telling an untouched variable from one that was
// written or cleared.
NSError sentinel()
{
    return NSError(QStringLiteral("Sentinel"), 42);
}

TEST(Utilities, EmptyDataAnswersNilAndLeavesTheErrorAlone)
{
    ASSERT_TRUE(kRegistered);
    LogCapture log;
    for (const bool secure : { true, false }) {
        NSError error = sentinel();
        // An empty but non-null array goes to the single form, a null one to the list form. Both
        // must return nothing without touching the sentinel or logging a line.
        EXPECT_FALSE(Utilities::unarchivedObjectOfClass(
            UtilitiesTestSecureThing::staticClassName(), secure, QByteArray(""), &error)
                         .isValid());
        EXPECT_EQ(error, sentinel());
        EXPECT_FALSE(
            Utilities::unarchivedObjectOfClasses({ QStringLiteral("NSArray") }, secure, QByteArray(), &error)
                .isValid());
        EXPECT_EQ(error, sentinel());
    }
    EXPECT_TRUE(log.lines.isEmpty());

    // The list form only stops early for nil data: empty data reaches the decoders.
    NSError error;
    EXPECT_FALSE(
        Utilities::unarchivedObjectOfClasses({ QStringLiteral("NSArray") }, true, QByteArray(""), &error)
            .isValid());
    EXPECT_FALSE(error.isNull());
}

TEST(Utilities, RoundTripsWithEitherFlag)
{
    auto thing = std::make_shared<UtilitiesTestSecureThing>();
    thing->value = 7;
    // Two ways of writing times two ways of reading: all four combinations have to give 7 back, so
    // an archive is not tied to the flag it was written with.
    for (const bool writeSecure : { true, false }) {
        NSError error;
        const QByteArray data = Utilities::archivedDataWithRootObject(thing, writeSecure, &error);
        ASSERT_FALSE(data.isEmpty());
        EXPECT_TRUE(error.isNull());
        for (const bool readSecure : { true, false }) {
            NSError readError = sentinel();
            const auto back
                = Utilities::unarchivedObjectOfClass<UtilitiesTestSecureThing>(readSecure, data, &readError);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->value, 7);
            EXPECT_TRUE(readError.isNull()); // a given error is cleared on success
        }
    }
    // The object sits inside a plain list, so the reader has to be told the container, the string
    // and the object's class. The number 2 has no class of its own in that list and still counts
    // among the three entries that come back.
    const QVariantList list { QStringLiteral("a"), 2, variantFromObject(thing) };
    NSError error;
    const QByteArray data = Utilities::archivedDataWithRootObject(QVariant(list), true, &error);
    const QVariant back
        = Utilities::unarchivedObjectOfClasses({ QStringLiteral("NSArray"), QStringLiteral("NSString"),
                                                   UtilitiesTestSecureThing::staticClassName() },
            true, data, &error);
    ASSERT_EQ(back.toList().size(), 3);
    EXPECT_EQ(objectFromVariant<UtilitiesTestSecureThing>(back.toList().at(2))->value, 7);
}

TEST(Utilities, LegacyArchiveWithTheSecureFlagFallsBackWithoutError)
{
    auto legacy = std::make_shared<UtilitiesTestLegacyThing>();
    legacy->value = 5;
    LogCapture log;
    NSError archiveError;
    // Asked for secure coding, the class refuses; the legacy archiver then succeeds.
    const QByteArray data = Utilities::archivedDataWithRootObject(legacy, true, &archiveError);
    ASSERT_FALSE(data.isEmpty());
    EXPECT_TRUE(archiveError.isNull());
    // The refusal leaves exactly one log line, although the caller sees data and a null error.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().startsWith(kArchive + QStringLiteral(": error = ")))
        << qPrintable(log.lines.first());

    // Cleared so that the count below covers the reading half alone.
    log.lines.clear();
    NSError error = sentinel();
    const auto back = Utilities::unarchivedObjectOfClass<UtilitiesTestLegacyThing>(true, data, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, 5);
    EXPECT_TRUE(error.isNull());
    ASSERT_EQ(log.lines.size(), 1); // the secure decoder's error
    EXPECT_TRUE(log.lines.first().startsWith(kSingle + QStringLiteral(": error = ")))
        << qPrintable(log.lines.first());
}

TEST(Utilities, GarbageAndUnknownClassesGiveNilAndAnError)
{
    LogCapture log;
    QByteArray random(512, '\0');
    // A fixed seed gives the same 512 bytes on every run, so a failure can be repeated.
    // bounded(256) yields 0 to 255, the whole range of a byte.
    QRandomGenerator generator(1234);
    for (char& c : random)
        c = char(generator.bounded(256));
    // Writing the unregistered class works, which makes this a well-formed archive: the reading
    // side is where it has to fail.
    QByteArray strangerArchive
        = NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<UtilitiesTestStranger>());
    ASSERT_FALSE(strangerArchive.isEmpty());
    // Starts with the header of a binary property list, so a check of the first bytes alone would
    // accept it and the garbage is met further in.
    const QByteArray plistish = QByteArray("bplist00") + random;

    // Three inputs with two flags make six rounds, each trying the single form, the list form and
    // the single form without an error variable.
    for (const QByteArray& data : { random, plistish, strangerArchive }) {
        for (const bool secure : { true, false }) {
            NSError error;
            EXPECT_FALSE(Utilities::unarchivedObjectOfClass(
                UtilitiesTestStranger::staticClassName(), secure, data, &error)
                             .isValid());
            EXPECT_FALSE(error.isNull());
            NSError listError;
            EXPECT_FALSE(Utilities::unarchivedObjectOfClasses(
                { UtilitiesTestStranger::staticClassName() }, secure, data, &listError)
                             .isValid());
            EXPECT_FALSE(listError.isNull());
            // Without an error variable the call must not crash either.
            EXPECT_FALSE(Utilities::unarchivedObjectOfClass(
                UtilitiesTestStranger::staticClassName(), secure, data, nullptr)
                             .isValid());
        }
    }
    EXPECT_FALSE(log.lines.isEmpty());
}

} // namespace
