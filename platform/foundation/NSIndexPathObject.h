#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSIndexSet.h"
#include "platform/foundation/NSObject.h"

/// An NSIndexPath as an object that keyed archives hold (archived class name "NSIndexPath"),
/// for the model objects that store selections. Supports secure coding.
class NSIndexPathObject : public NSObject, public NSSecureCoding {
public:
    static QString staticClassName() { return QStringLiteral("NSIndexPath"); }
    QString className() const override { return staticClassName(); }

    NSIndexPathObject() = default;
    explicit NSIndexPathObject(NSIndexPath indexPath) : m_indexPath(indexPath) {}
    /// nullptr for a path that is not two non-negative indexes.
    static std::shared_ptr<NSIndexPathObject> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;

    NSIndexPath indexPath() const { return m_indexPath; }
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    NSObjectPtr copyObject() const override { return std::make_shared<NSIndexPathObject>(m_indexPath); }
    /// "<NSIndexPath: 0x…> {length = 2, path = 0 - 4}".
    QString description() const override;

private:
    NSIndexPath m_indexPath;
};

/// Registers the class with the unarchivers (once).
void ensureIndexPathCodingRegistered();
