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

// Text and language ---------------------------------------------------------------------
/// The user-visible text for a key: the default table, then "Common", else the key itself
/// (a translation that is literally "<!>" counts as missing).
QString localizedString(const QString& key);
/// The lookup in a given bundle (the two functions use the main bundle).
class NSBundle;
QString localizedStringInBundle(const NSBundle& bundle, const QString& key);
/// The same lookup; the second argument is not read.
QString localizedStringAndWarn(const QString& key, const void* ignored);
/// Marks a text shown as it is.
inline QString localizationNotNeeded(const QString& text)
{
    return text;
}
/// "en" 0, "fr" 1, "de" 2, "zh-HK" 3, "zh-Hans" 4, anything else 5.
int currentLanguageCode();
/// The size of the text in the system font of that point size.
CGSize sizeOfString(const QString& text, double pointSize);
/// A copy of the rich text cut, character by character from the end, until it is narrower
/// than `width` less the width of "…", then "…" appended with the first character's format.
/// Text that fits comes back unchanged.
QString attributedStringTruncatedToWidth(const QString& text, const class QFont& font, double width);
/// Writes the text to the system log.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
/// The path's extension is one of a package (a folder shown as one document); the file
/// system is not asked.
bool isPackagePath(const QString& path);
/// The image-properties orientation, 1 when absent.
int cgImageOrientation(const QVariantMap& properties);

// File types ------------------------------------------------------------------------------
QString utiForURL(const QUrl& url);
bool isRAW(const QUrl& url);
bool isImage(const QUrl& url);
bool extensionIsRAW(const QString& extension);
bool utiIsRAW(const QString& uti);
/// "RAW", "JPEG", "TIFF", "GIF", "PNG", "HEIC", "Live", "Image", "Movie", "Audio" or "????",
/// localized; `isRAW` tells whether the type is camera RAW.
QString fileTypeStringForUTI(const QString& uti, const QString& extension, bool* isRAW);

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

// Operating-system version ----------------------------------------------------------------
bool highSierraOrEarlier();
bool highSierraOrLater();
bool mojaveOrLater();
bool catalinaOrLater();
bool bigSurOrLater();

// Graphics hardware -----------------------------------------------------------------------
/// The name of the display device: the first that is not an Intel one, else the last; empty
/// when none is found.
QString graphicsCard();
