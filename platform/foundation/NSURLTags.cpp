/*
 * Reads and writes a file's tag names as one comma-separated UTF-8 string in an extended
 * attribute. Both functions clear the caller's error first and report system failures through
 * posixError(). An absent attribute and an empty tag list mean the same thing in both directions.
 */
#include "platform/foundation/NSURLTags.h"

#include "platform/foundation/FileSystemRepresentation.h"
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace {

constexpr const char* kTagsAttribute = "user.xdg.tags";

NSError posixError(int code, const QString& path)
{
    return NSError(NSPOSIXErrorDomain, code,
                   {{NSLocalizedDescriptionKey, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))},
                    {NSFilePathErrorKey, path}});
}

} // namespace

QStringList tagNamesForPath(const QString& path, NSError* error)
{
    if (error)
        *error = NSError();
    const QByteArray name = fileSystemRepresentation(path);
    QByteArray value(256, '\0');
    // Loops until the value fits. A 300-byte value fails with ERANGE at 256 bytes, the size query
    // answers 300, and the next read has 301 bytes to use. A value that grows in between just
    // causes another round.
    for (;;) {
        const ssize_t size = ::getxattr(name.constData(), kTagsAttribute, value.data(), size_t(value.size()));
        if (size >= 0) {
            value.truncate(size);
            break;
        }
        if (errno == ERANGE) {
            const ssize_t needed = ::getxattr(name.constData(), kTagsAttribute, nullptr, 0);
            // The attribute may have vanished since the first call; reading again sorts out the
            // cause through errno.
            if (needed < 0)
                continue;
            // The extra byte keeps the buffer from being empty, because a size of 0 makes getxattr
            // report the length instead of reading.
            value.resize(needed + 1);
            continue;
        }
        if (errno == ENODATA)
            return {};
        if (error)
            *error = posixError(errno, path);
        return {};
    }
    QStringList tags;
    for (const QString& tag : QString::fromUtf8(value).split(QLatin1Char(','), Qt::SkipEmptyParts))
        tags.append(tag);
    return tags;
}

bool setTagNamesForPath(const QString& path, const QStringList& tags, NSError* error)
{
    if (error)
        *error = NSError();
    // All names are checked before the attribute is touched. A comma inside a name would read back
    // as two tags.
    for (const QString& tag : tags) {
        if (tag.isEmpty() || tag.contains(QLatin1Char(','))) {
            if (error)
                *error = NSError(NSCocoaErrorDomain, 2048,
                                 {{NSLocalizedDescriptionKey,
                                   QStringLiteral("The tag name \"%1\" cannot be stored: tag names hold no commas.").arg(tag)},
                                  {NSFilePathErrorKey, path}});
            return false;
        }
    }
    const QByteArray name = fileSystemRepresentation(path);
    int rc;
    if (tags.isEmpty()) {
        rc = ::removexattr(name.constData(), kTagsAttribute);
        // Removing an attribute that is not there already gives the wanted result, so it counts as
        // success.
        if (rc != 0 && errno == ENODATA)
            rc = 0;
    } else {
        const QByteArray value = tags.join(QLatin1Char(',')).toUtf8();
        rc = ::setxattr(name.constData(), kTagsAttribute, value.constData(), size_t(value.size()), 0);
    }
    if (rc != 0) {
        if (error)
            *error = posixError(errno, path);
        return false;
    }
    return true;
}
