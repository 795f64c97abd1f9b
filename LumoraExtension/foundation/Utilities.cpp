/*
 * Wraps keyed archiving and unarchiving so that a failed first attempt is logged and then retried
 * with the legacy coder. The two decoding calls differ in their class check and their test for
 * missing data; both pick a secure or insecure first decoder and hand its result to
 * finishDecoding. Archiving follows the same pattern with its own fallback.
 */
#include "LumoraExtension/foundation/Utilities.h"

#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSLog.h"

namespace {

void logError(const char* method, const NSError& error)
{
    NSLog(QStringLiteral("%1: error = %2").arg(QLatin1String(method), error.localizedDescription()));
}

/// Steps shared by both decoding calls once the first decoder has run.
QVariant finishDecoding(
    QVariant object, NSError decodeError, const char* method, const QByteArray& data, NSError* error)
{
    // Logged before the fallback runs, so a first failure leaves a trace even when the legacy
    // decoder then succeeds and the error is cleared.
    if (!decodeError.isNull())
        logError(method, decodeError);
    // The missing object, not the error, triggers the fallback. If both decoders fail, the first
    // error is kept, and the legacy one is used just where the first decoder reported none.
    if (!object.isValid()) {
        NSError legacyError;
        QVariant legacy = NSKeyedUnarchiver::unarchiveObjectWithData(data, &legacyError);
        if (legacy.isValid()) {
            object = std::move(legacy);
            decodeError = NSError();
        } else if (decodeError.isNull()) {
            decodeError = legacyError;
        }
    }
    // Written on success too: a null NSError then replaces whatever the caller's variable held.
    if (error)
        *error = decodeError;
    return object;
}

/// Decoding with the secure-coding requirement switched off, under the root key.
QVariant decodeInsecurely(const QByteArray& data, NSError* decodeError)
{
    NSKeyedUnarchiver unarchiver(data, decodeError);
    // The constructor reports unreadable data through decodeError, so there is nothing to decode
    // when it is set.
    if (!decodeError->isNull())
        return {};
    unarchiver.setRequiresSecureCoding(false);
    // Errors met while decoding stay in the unarchiver, so they are copied out afterwards for
    // finishDecoding.
    QVariant object = unarchiver.decodeObjectForKey(NSKeyedArchiveRootObjectKey);
    *decodeError = unarchiver.error();
    return object;
}

} // namespace

QVariant Utilities::unarchivedObjectOfClass(
    const QString& className, bool requiresSecureCoding, const QByteArray& data, NSError* error)
{
    static const char* const kMethod
        = "+[Utilities unarchivedObjectOfClass:requiresSecureCoding:fromData:error:]";
    if (data.isEmpty())
        return {};
    NSError decodeError;
    QVariant object = requiresSecureCoding
        ? NSKeyedUnarchiver::unarchivedObjectOfClass(className, data, &decodeError)
        : decodeInsecurely(data, &decodeError);
    return finishDecoding(std::move(object), decodeError, kMethod, data, error);
}

QVariant Utilities::unarchivedObjectOfClasses(
    const QStringList& classNames, bool requiresSecureCoding, const QByteArray& data, NSError* error)
{
    static const char* const kMethod
        = "+[Utilities unarchivedObjectOfClasses:requiresSecureCoding:fromData:error:]";
    if (data.isNull())
        return {};
    NSError decodeError;
    QVariant object = requiresSecureCoding
        ? NSKeyedUnarchiver::unarchivedObjectOfClasses(classNames, data, &decodeError)
        : decodeInsecurely(data, &decodeError);
    return finishDecoding(std::move(object), decodeError, kMethod, data, error);
}

QByteArray Utilities::archivedDataWithRootObject(
    const QVariant& object, bool requiringSecureCoding, NSError* error)
{
    static const char* const kMethod = "+[Utilities archivedDataWithRootObject:requiringSecureCoding:error:]";
    NSError archiveError;
    QByteArray data
        = NSKeyedArchiver::archivedDataWithRootObject(object, requiringSecureCoding, &archiveError);
    if (!archiveError.isNull())
        logError(kMethod, archiveError);
    // Empty data decides on the second attempt. That call reports no error of its own, so if it
    // also gives nothing the caller receives the error of the first.
    if (data.isEmpty()) {
        data = NSKeyedArchiver::archivedDataWithRootObject(object);
        if (!data.isEmpty())
            archiveError = NSError();
    }
    if (error)
        *error = archiveError;
    return data;
}
