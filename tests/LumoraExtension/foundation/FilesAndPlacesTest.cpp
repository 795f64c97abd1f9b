/*
 * Checks helpers that turn a folder into bookmark data and back, find the two ends of a calendar
 * day, build one line of text from a placemark and draw pie slices. The tests share no state and
 * feed the helpers hand-made values. The bookmark test needs a real temporary folder, because a
 * path has to exist before it can be resolved or have an inode.
 */
#include "LumoraExtension/foundation/FilesAndPlaces.h"

#include "platform/services/CLPlacemark.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(FilesAndPlaces, BookmarksResolveAndInodes)
{
    QTemporaryDir folder;
    const QUrl url = QUrl::fromLocalFile(folder.path());
    NSError error;
    const QByteArray bookmark = bookmarkDataFromURL(url, &error);
    ASSERT_FALSE(bookmark.isEmpty()) << qPrintable(error.localizedDescription());
    EXPECT_EQ(urlFromBookmarkData(bookmark, &error).toLocalFile(), folder.path());
    EXPECT_FALSE(readOnlyBookmarkDataFromURL(url).isEmpty());

    // The error starts out set, so the null check below proves that empty data clears it. Empty
    // data counts as no bookmark, while bytes that cannot be decoded must set the error.
    error = NSError(NSCocoaErrorDomain, 1);
    EXPECT_TRUE(urlFromBookmarkData(QByteArray(), &error).isEmpty());
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(urlFromBookmarkData(QByteArray("garbage"), &error).isEmpty());
    EXPECT_FALSE(error.isNull());

    EXPECT_GT(inodeForFullPath(folder.path()), 0);
    // A missing path gives -1, which cannot be confused with the positive number of an existing
    // one.
    EXPECT_EQ(inodeForFullPath(folder.filePath(QStringLiteral("missing"))), -1);
}

TEST(FilesAndPlaces, DayBoundariesIncludingDaylightSavingDays)
{
    const QTimeZone paris("Europe/Paris");
    ASSERT_TRUE(paris.isValid());
    // An ordinary day has 24 hours, 86400 s. Paris skips an hour on the March date, leaving 23
    // hours or 82800 s, and repeats one on the October date, giving 25 hours or 90000 s.
    const struct {
        QDate day;
        qint64 lengthSeconds;
    } days[] = {{QDate(2026, 6, 15), 86400}, {QDate(2026, 3, 29), 82800}, {QDate(2026, 10, 25), 90000}};
    for (const auto& d : days) {
        const QDateTime noon(d.day, QTime(12, 0), paris);
        const QDateTime start = startOfDayForDate(noon, paris);
        const QDateTime end = endOfDayForDate(start);
        EXPECT_EQ(start.time(), QTime(0, 0, 0)) << qPrintable(d.day.toString());
        // endOfDayForDate is given no zone, so its result is converted to Paris before the clock
        // is read.
        EXPECT_EQ(end.toTimeZone(paris).time(), QTime(23, 59, 59)) << qPrintable(d.day.toString());
        EXPECT_EQ(end.toTimeZone(paris).date(), d.day);
        // The end is the last whole second of the day, not the next midnight: 82799 s after the
        // start on the short day. Adding a fixed 86400 s would fail on both clock-change days.
        EXPECT_EQ(start.secsTo(end), d.lengthSeconds - 1) << qPrintable(d.day.toString());
    }
}

TEST(FilesAndPlaces, PlaceNames)
{
    CLPlacemark full;
    full.name = QStringLiteral("Louvre");
    full.locality = QStringLiteral("Paris");
    full.administrativeArea = QStringLiteral("Île-de-France");
    full.country = QStringLiteral("France");
    EXPECT_EQ(locationNameFromPlacemark(full), QStringLiteral("Louvre, Paris, Île-de-France, France"));

    // The copy still carries the four land fields, yet an ocean replaces the whole name.
    CLPlacemark sea = full;
    sea.ocean = QStringLiteral("Atlantic Ocean");
    EXPECT_EQ(locationNameFromPlacemark(sea), QStringLiteral("Atlantic Ocean"));

    CLPlacemark interest;
    // An area of interest takes the place of the name, but the country still follows it.
    interest.areasOfInterest = {QStringLiteral("Central Park")};
    interest.name = QStringLiteral("ignored");
    interest.country = QStringLiteral("USA");
    EXPECT_EQ(locationNameFromPlacemark(interest), QStringLiteral("Central Park, USA"));

    CLPlacemark street;
    street.thoroughfare = QStringLiteral("Main Street");
    EXPECT_EQ(locationNameFromPlacemark(street), QStringLiteral("Main Street"));

    EXPECT_EQ(locationNameFromPlacemark(CLPlacemark{}), QString());
}

TEST(FilesAndPlaces, PieSlices)
{
    const CGPathRef full = piePath(360, {20, 20}, {0, 0});
    EXPECT_TRUE(CGPathContainsPoint(full, nullptr, {3, 10}, false));  // left half
    EXPECT_TRUE(CGPathContainsPoint(full, nullptr, {17, 10}, false)); // right half
    // The box holds a circle of radius 10 around (10, 10), with y pointing up. A quarter therefore
    // covers (14, 14) but not (6, 14).
    const CGPathRef quarter = piePath(90, {20, 20}, {0, 0});
    EXPECT_TRUE(CGPathContainsPoint(quarter, nullptr, {14, 14}, false)); // top right: clockwise from the top
    EXPECT_FALSE(CGPathContainsPoint(quarter, nullptr, {6, 14}, false));
    const CGPathRef none = piePath(0, {20, 20}, {0, 0});
    EXPECT_FALSE(CGPathContainsPoint(none, nullptr, {14, 14}, false));
    // A zero angle leaves just the line from the centre to the top: no width, and a height of one
    // radius, 20 / 2 = 10.
    const CGRect box = CGPathGetBoundingBox(none);
    EXPECT_DOUBLE_EQ(box.size.width, 0);
    EXPECT_DOUBLE_EQ(box.size.height, 10);

    const CAShapeLayerPtr slice = createPieSlice(180, {20, 20});
    EXPECT_EQ(slice->lineWidth(), 1);
    EXPECT_EQ(slice->fillColor(), QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1.0f));
    EXPECT_EQ(slice->strokeColor(), slice->fillColor());
    // The path begins at zero in the layer's own coordinates, so the origin (50, 50) must not
    // appear in it.
    const CAShapeLayerPtr rounded = roundRectLayer(Qt::red, CGRectMake(50, 50, 100, 40));
    EXPECT_EQ(CGPathGetBoundingBox(rounded->path()), CGRectMake(0, 0, 100, 40));
    EXPECT_EQ(rounded->fillColor(), QColor(Qt::red));
    EXPECT_FALSE(rounded->strokeColor().isValid());
}
