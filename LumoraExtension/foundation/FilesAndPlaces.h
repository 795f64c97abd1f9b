#pragma once

#include "platform/display/CAShapeLayer.h"
#include "platform/foundation/NSError.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGPath.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

struct CLPlacemark;

// Security-scoped bookmarks ---------------------------------------------------------------
/// Bookmark data of the URL with read and write access; empty with the error on failure.
QByteArray bookmarkDataFromURL(const QUrl& url, NSError* error = nullptr);
QByteArray readOnlyBookmarkDataFromURL(const QUrl& url, NSError* error = nullptr);
/// The URL the bookmark names; empty data gives an empty URL and no error. Staleness is not
/// reported.
QUrl urlFromBookmarkData(const QByteArray& data, NSError* error = nullptr);

// Documents folders -----------------------------------------------------------------------
QUrl localDocumentsURL();
/// "Documents" inside the iCloud Drive container; empty when none is configured.
QUrl iCloudDriveDocumentsURL();
/// Creates that folder when the container exists; failures are ignored.
void setupDocumentsFor_iCloudDrive();

// File identity ---------------------------------------------------------------------------
/// The file's inode number, -1 when its status cannot be read.
qint64 inodeForFullPath(const QString& path);

// Dates -----------------------------------------------------------------------------------
/// Midnight of the date's day in the time zone.
QDateTime startOfDayForDate(const QDateTime& date, const QTimeZone& timeZone);
/// The last whole second of the date's day: the next day's start minus one second, so
/// days of 23 or 25 hours end right.
QDateTime endOfDayForDate(const QDateTime& date);

// Places ----------------------------------------------------------------------------------
QString locationNameFromPlacemark(const CLPlacemark& placemark);

// Shape layers ----------------------------------------------------------------------------
/// A closed pie slice: from the centre up to the circle, clockwise by `degrees`, and back.
CGPathRef piePath(CGFloat degrees, CGSize size, CGPoint origin);

CAShapeLayerPtr createPieSlice(CGFloat degrees, CGSize size);
/// The rounded rectangle has the rect's size at (0, 0): the rect's origin is not used.
CAShapeLayerPtr roundRectLayer(const QColor& fillColor, CGRect rect);
