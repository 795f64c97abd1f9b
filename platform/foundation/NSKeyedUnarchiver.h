#pragma once

#include "platform/foundation/NSCoder.h"

#include <memory>

/// Reads keyed archives in the platform's format (binary or XML property lists), whether
/// our archiver or the platform's wrote them.
///
/// Only registered classes are instantiated (NSCodingRegistry.h); an unknown class name is
/// an error in every mode. While secure coding is required (the default), every coding
/// class met must support secure coding and be allowed by the decode call that reaches it.
/// Hostile input never crashes: malformed structure, references out of range, wrong value
/// types, reference cycles and nesting deeper than 200 objects end decoding with an
/// NSCoderReadCorruptError (NSCocoaErrorDomain), the detail under "NSDebugDescription".
/// An object referenced several times decodes once: every reference gets the same object.
class NSKeyedUnarchiver : public NSCoder {
public:
    /// initForReadingFromData:error: — data that is not a keyed archive sets the error
    /// (through `error` and error()); every decode then answers nil.
    explicit NSKeyedUnarchiver(const QByteArray& data, NSError* error = nullptr);
    ~NSKeyedUnarchiver() override;

    /// unarchivedObjectOfClass:fromData:error: — secure decoding of the root allowing one
    /// class; nil and an error on failure.
    static QVariant unarchivedObjectOfClass(const QString& className, const QByteArray& data,
                                            NSError* error);
    template <typename T>
    static std::shared_ptr<T> unarchivedObjectOfClass(const QByteArray& data, NSError* error)
    {
        return objectFromVariant<T>(unarchivedObjectOfClass(T::staticClassName(), data, error));
    }
    /// unarchivedObjectOfClasses:fromData:error:
    static QVariant unarchivedObjectOfClasses(const QStringList& classNames, const QByteArray& data,
                                              NSError* error);
    /// The legacy whole-archive decoder: no secure coding, the root object or nil.
    static QVariant unarchiveObjectWithData(const QByteArray& data, NSError* error = nullptr);
    /// unarchiveTopLevelObjectWithData:error: — the same, named as the later platform does.
    static QVariant unarchiveTopLevelObjectWithData(const QByteArray& data, NSError* error)
    {
        return unarchiveObjectWithData(data, error);
    }

    bool requiresSecureCoding() const override;
    void setRequiresSecureCoding(bool flag);

    /// Decodes archived name `archivedName` as class `className` (class-wide or per
    /// instance), for archives written under old class names.
    void setClass(const QString& className, const QString& archivedName);
    static void setClassForClassName(const QString& className, const QString& archivedName);

    bool containsValueForKey(const QString& key) const override;
    QVariant decodeObjectForKey(const QString& key) override;
    QVariant decodeObjectOfClasses(const QStringList& classNames, const QString& key) override;
    using NSCoder::decodeObjectOfClass;
    bool decodeBoolForKey(const QString& key) override;
    qint64 decodeInt64ForKey(const QString& key) override;
    qint32 decodeInt32ForKey(const QString& key) override;
    double decodeDoubleForKey(const QString& key) override;
    float decodeFloatForKey(const QString& key) override;
    QByteArray decodeBytesForKey(const QString& key) override;

    void failWithError(const NSError& error) override;
    NSError error() const override;
    NSError takeDecodingError() override;
    QVariantMap decodeDictionaryDroppingFailures(const QStringList& classNames, const QString& key,
                                                 QStringList* dropped) override;

    void finishDecoding() {}

private:
    struct State;
    std::unique_ptr<State> d;
};
