/*
 * Answers small questions about bookmarks, folders, files, days and places, and builds shape
 * layers for a pie slice and a rounded rectangle. The functions keep no state between calls; where
 * one reports failure, it does so with an empty value or -1, and the bookmark calls can also fill
 * an NSError. Bookmarks are created and resolved with the same security scope. For the pie,
 * createPieSlice takes its outline from piePath, which leaves the curved edge to addArc.
 */
#include "LumoraExtension/foundation/FilesAndPlaces.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURLBookmarks.h"
#include "platform/services/CLPlacemark.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <sys/stat.h>

QByteArray bookmarkDataFromURL(const QUrl& url, NSError* error)
{
    return bookmarkDataWithOptions(url, NSURLBookmarkCreationWithSecurityScope, {}, QUrl(), error);
}

QByteArray readOnlyBookmarkDataFromURL(const QUrl& url, NSError* error)
{
    return bookmarkDataWithOptions(url,
                                   NSURLBookmarkCreationWithSecurityScope
                                       | NSURLBookmarkCreationSecurityScopeAllowOnlyReadAccess,
                                   {}, QUrl(), error);
}

QUrl urlFromBookmarkData(const QByteArray& data, NSError* error)
{
    // No stored bookmark is a normal case, so it is answered before the resolver could report it
    // as an error, and the caller's error is reset.
    if (data.isEmpty()) {
        setError(error, NSError());
        return QUrl();
    }
    bool stale = false;
    return URLByResolvingBookmarkData(data, NSURLBookmarkResolutionWithSecurityScope, QUrl(), &stale, error);
}

QUrl localDocumentsURL()
{
    // value(0) gives an empty URL when the list is empty, where first() would assert.
    return NSFileManager::defaultManager().URLsForDirectory(NSDocumentDirectory, NSUserDomainMask).value(0);
}

QUrl iCloudDriveDocumentsURL()
{
    const QUrl container = NSFileManager::defaultManager().URLForUbiquityContainerIdentifier();
    if (container.isEmpty())
        return QUrl();
    return QUrl::fromLocalFile(QDir(container.toLocalFile()).filePath(QStringLiteral("Documents")));
}

void setupDocumentsFor_iCloudDrive()
{
    const QUrl documents = iCloudDriveDocumentsURL();
    if (documents.isEmpty())
        return;
    // mkpath also creates missing parents and succeeds when the folder exists, so repeated calls
    // do no harm.
    QDir().mkpath(documents.toLocalFile());
}

qint64 inodeForFullPath(const QString& path)
{
    // stat follows symbolic links, so a link answers with the inode of its target.
    struct stat status {};
    if (path.isEmpty() || ::stat(fileSystemRepresentation(path).constData(), &status) != 0)
        return -1;
    return qint64(status.st_ino);
}

// The zone is applied before the day is taken: 23:30 UTC on 1 May is already 2 May at UTC+2, so
// the answer there is midnight of 2 May.
QDateTime startOfDayForDate(const QDateTime& date, const QTimeZone& timeZone)
{
    const QDateTime local = date.toTimeZone(timeZone);
    return QDateTime(local.date(), QTime(0, 0, 0), timeZone);
}

QDateTime endOfDayForDate(const QDateTime& date)
{
    // The next calendar day's start, minus a second: right on days of 23 and 25 hours, where
    // adding 86399 seconds would end an hour early or late.
    const QTimeZone zone = date.timeZone();
    const QDateTime local = date.toTimeZone(zone);
    const QDateTime nextStart(local.date().addDays(1), QTime(0, 0, 0), zone);
    return nextStart.addSecs(-1);
}

QString locationNameFromPlacemark(const CLPlacemark& placemark)
{
    // Water wins over everything else and is returned alone, without town or country.
    if (!placemark.ocean.isEmpty())
        return placemark.ocean;
    if (!placemark.inlandWater.isEmpty())
        return placemark.inlandWater;
    QString text;
    if (!placemark.areasOfInterest.isEmpty() && !placemark.areasOfInterest.first().isEmpty())
        text = placemark.areasOfInterest.first();
    else if (!placemark.name.isEmpty())
        text = placemark.name;
    else if (!placemark.thoroughfare.isEmpty())
        text = placemark.thoroughfare;
    for (const QString& part : {placemark.locality, placemark.administrativeArea, placemark.country}) {
        if (part.isEmpty())
            continue;
        // Testing the text so far, not the position, avoids a leading comma when no landmark, name
        // or street was found.
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += part;
    }
    return text;
}

namespace {

/// Appends a circular arc as cubic Béziers of at most 90 degrees each, from `start` by
/// `sweep` radians (y up: a negative sweep runs clockwise on screen).
void addArc(const CGMutablePathRef& path, CGPoint center, CGFloat radius, CGFloat start, CGFloat sweep)
{
    // The tiny subtraction stops rounding from turning an exact quarter turn into two segments;
    // the minimum of 1 keeps the division below defined for a zero sweep.
    const int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    const CGFloat step = sweep / segments;
    // Handle length as a share of the radius, about 0.552 for 90 degrees. It takes the sign of the
    // step, so the same handle formulas serve both directions.
    const CGFloat k = 4.0 / 3.0 * std::tan(step / 4);
    CGFloat angle = start;
    for (int i = 0; i < segments; ++i) {
        const CGFloat next = angle + step;
        const CGPoint p0{center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)};
        const CGPoint p3{center.x + radius * std::cos(next), center.y + radius * std::sin(next)};
        const CGPoint c1{p0.x - k * radius * std::sin(angle), p0.y + k * radius * std::cos(angle)};
        const CGPoint c2{p3.x + k * radius * std::sin(next), p3.y - k * radius * std::cos(next)};
        // The curve starts at the path's current point, so the caller must already have moved to
        // the arc's start.
        CGPathAddCurveToPoint(path, nullptr, c1.x, c1.y, c2.x, c2.y, p3.x, p3.y);
        angle = next;
    }
}

} // namespace

CGPathRef piePath(CGFloat degrees, CGSize size, CGPoint origin)
{
    const CGPoint center{origin.x + size.width / 2, origin.y + size.height / 2};
    // Only the height sets the radius; the width just centres the circle.
    const CGFloat radius = size.height / 2;
    const CGFloat start = M_PI / 2;
    CGMutablePathRef path = CGPathCreateMutable();
    CGPathMoveToPoint(path, nullptr, center.x, center.y);
    CGPathAddLineToPoint(path, nullptr, center.x, center.y + radius);
    // The slice grows clockwise from the top, like a clock hand, as progress rises.
    if (degrees != 0)
        addArc(path, center, radius, start, -degrees * M_PI / 180);
    // With 0 degrees no arc was added, which leaves a line up and back that only a stroke shows.
    CGPathAddLineToPoint(path, nullptr, center.x, center.y);
    CGPathCloseSubpath(path);
    return path;
}

CAShapeLayerPtr createPieSlice(CGFloat degrees, CGSize size)
{
    const QColor grey = QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1.0f);
    CAShapeLayerPtr layer = CAShapeLayer::layer();
    layer->setPath(piePath(degrees, size, {0, 0}));
    layer->setFillColor(grey);
    layer->setStrokeColor(grey);
    layer->setLineWidth(1);
    return layer;
}

CAShapeLayerPtr roundRectLayer(const QColor& fillColor, CGRect rect)
{
    CAShapeLayerPtr layer = CAShapeLayer::layer();
    layer->setPath(CGPathCreateWithRoundedRect(CGRectMake(0, 0, rect.size.width, rect.size.height), 8, 8, nullptr));
    layer->setFillColor(fillColor);
    return layer;
}
