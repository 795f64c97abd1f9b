#pragma once

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/graphics/CGGeometry.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

/// The shared free helpers of the program: descriptions for logs, errors, the hop to the
/// main thread, file names and types, numbers and operating-system checks. None holds state
/// of its own; all are safe on any thread.

// Description strings --------------------------------------------------------------------
QString NSStringFromBOOL(bool flag);
QString NSStringFromCGAffineTransform(const CGAffineTransform& t);
QString NSStringFromSize2(CGSize size);
QString NSStringFromPoint2(CGPoint point);
QString NSStringFromRect2(CGRect rect);

// Errors ----------------------------------------------------------------------------------
inline const QString kLumoraErrorDomain = QStringLiteral("com.orvane");
/// An error of the program's domain whose description is the code in decimal.
NSError errorWithCode(long code);

// Main thread -----------------------------------------------------------------------------
/// Always asynchronous, even on the main thread.
void dispatch_async_main_queue(dispatch_block_t block);

// Files, URLs and names -------------------------------------------------------------------
/// The URL's path; a null string for an empty URL.
QString stringFromURL(const QUrl& url);
/// A file URL for the path; an empty URL for a null path.
QUrl urlFromString(const QString& path);
/// Cut to 63 characters when 64 or longer, then without # % * : < > " ? / \ |.
QString fileSystemSafeString(const QString& text);
/// The path itself, or "<name>-<n>.<ext>" with the smallest n ≥ 1 whose name (compared
/// without case) is not in the folder.
QString uniqueNameUsingNumber(const QString& path);
/// An existing folder that is not a package.
bool checkIfDirectory(const QString& path);
/// The image-properties orientation, 1 when absent.
int cgImageOrientation(const QVariantMap& properties);

// Numbers ---------------------------------------------------------------------------------
inline double clamp(double value, double lower, double upper)
{
    return value < lower ? (lower < upper ? lower : upper) : (value < upper ? value : upper);
}
long gcf(long a, long b);
/// The ratio a:b in lowest terms; (0, 0) when a term is 0. For coprime terms whose values
/// are large, a close ratio in small whole numbers of the same proportion.
CGSize reduceFraction(long a, long b);
/// x as numerator/denominator with four decimals of the fractional part.
CGSize fractionFromFloat(double x);

// Graphics hardware -----------------------------------------------------------------------
/// The name of the display device: the first that is not an Intel one, else the last; empty
/// when none is found.
QString graphicsCard();
