#pragma once

#include <QString>
#include <QVariantMap>

inline const QString NSCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline const QString NSPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
inline const QString NSOSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");

inline const QString NSLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString NSLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString NSUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
inline const QString NSFilePathErrorKey = QStringLiteral("NSFilePath");
inline const QString NSURLErrorKey = QStringLiteral("NSURL");

/// Cocoa error codes the stand-ins report.
enum NSCocoaErrorCode : int {
    NSFileNoSuchFileError = 4,
    NSFileReadUnknownError = 256,
    NSFileReadNoPermissionError = 257,
    NSFileReadNoSuchFileError = 260,
    NSFileReadCorruptFileError = 259,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteFileExistsError = 516,
    NSFileWriteOutOfSpaceError = 640,
    NSPropertyListReadCorruptError = 3840,
    NSPropertyListWriteInvalidError = 3852,
    NSCoderReadCorruptError = 4864,
    NSCoderValueNotFoundError = 4865,
    NSCoderInvalidValueError = 4866,
    NSUserCancelledError = 3072,
};

/// An error value: domain, code and userInfo. A default-constructed error is "nil".
/// Functions report errors through an optional `NSError*` out-parameter alongside an
/// empty or false result, as the platform does.
class NSError {
public:
    NSError() = default;
    NSError(QString domain, qint64 code, QVariantMap userInfo = {})
        : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
    {
    }

    /// Convenience: an error whose localized description is `description`.
    static NSError withDescription(const QString& domain, qint64 code, const QString& description)
    {
        return NSError(domain, code, {{NSLocalizedDescriptionKey, description}});
    }

    bool isNull() const { return m_domain.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString& domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    const QVariantMap& userInfo() const { return m_userInfo; }

    /// The description under NSLocalizedDescriptionKey, else the platform's generic form
    /// "The operation couldn’t be completed. (<domain> error <code>.)".
    QString localizedDescription() const;

    bool operator==(const NSError& other) const
    {
        return m_domain == other.m_domain && m_code == other.m_code;
    }

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

/// Stores `error` through the out-parameter when the caller gave one.
inline void setError(NSError* out, const NSError& error)
{
    if (out)
        *out = error;
}
