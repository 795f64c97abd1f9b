#pragma once

#include "platform/foundation/NSObject.h"

#include <QString>

/// Root of the library's model objects. Each is an immutable snapshot of what the library held
/// when it was fetched, safe to read on any thread. Identity is the local identifier: two
/// objects of one kind with the same identifier are equal and hash alike, whatever their state.
class PHObject : public NSObject {
    LM_OBJECT(PHObject)
public:
    ~PHObject() override;

    /// "UUID/L0/001" for assets, "UUID/L0/040" for albums, "UUID/L0/020" for folders.
    virtual QString localIdentifier() const { return m_localIdentifier; }

    QString description() const override;
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;

protected:
    PHObject() = default;
    explicit PHObject(QString localIdentifier) : m_localIdentifier(std::move(localIdentifier)) {}

private:
    QString m_localIdentifier;
};

using PHObjectPtr = std::shared_ptr<PHObject>;

/// Helpers for the local-identifier form: the suffixes of the three kinds, a new identifier
/// and the UUID part of one ("" when the text is not of the form).
namespace PHLocalIdentifier {
inline const QString assetSuffix = QStringLiteral("/L0/001");
inline const QString collectionListSuffix = QStringLiteral("/L0/020");
inline const QString assetCollectionSuffix = QStringLiteral("/L0/040");
QString newUUID();
QString uuidOf(const QString& localIdentifier, const QString& suffix);
} // namespace PHLocalIdentifier
