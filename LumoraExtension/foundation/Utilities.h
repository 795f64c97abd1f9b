#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <memory>

/// The one door between objects and keyed archives. Every failure is logged as
/// "<method>: error = <description>" and answered with nil (or empty data) and the error;
/// none raises. Whatever the flag, archives written by either archiver are readable.
///
/// Decoding falls back to the legacy whole-archive decoder when the first attempt yields
/// nothing; that decoder, too, builds only registered coding classes, so an archive naming
/// an unknown class gives nil and an error on every path.
class Utilities : public NSObject {
    LM_OBJECT(Utilities)

public:
    /// Empty (or null) data answers nil at once, leaving `error` untouched. With
    /// `requiresSecureCoding` the root must be `className` (or a subclass) and every class
    /// met must support secure coding; without it the root is decoded as it stands.
    static QVariant unarchivedObjectOfClass(
        const QString& className, bool requiresSecureCoding, const QByteArray& data, NSError* error);
    template <typename T>
    static std::shared_ptr<T> unarchivedObjectOfClass(
        bool requiresSecureCoding, const QByteArray& data, NSError* error)
    {
        return objectFromVariant<T>(
            unarchivedObjectOfClass(T::staticClassName(), requiresSecureCoding, data, error));
    }

    /// The same with a list of allowed classes. Only null data answers nil at once; empty
    /// data goes through the decoders and answers nil with their error.
    static QVariant unarchivedObjectOfClasses(
        const QStringList& classNames, bool requiresSecureCoding, const QByteArray& data, NSError* error);

    /// The archive of `object`; when the (secure, if asked) archiver gives nothing, the
    /// legacy non-secure archiver is tried and, if it succeeds, the error is dropped.
    static QByteArray archivedDataWithRootObject(
        const QVariant& object, bool requiringSecureCoding, NSError* error);
    template <typename T>
    static QByteArray archivedDataWithRootObject(
        const std::shared_ptr<T>& object, bool requiringSecureCoding, NSError* error)
    {
        return archivedDataWithRootObject(variantFromObject(object), requiringSecureCoding, error);
    }
};
