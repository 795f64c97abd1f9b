/*
 * Stores a section and item pair in a keyed archive under three keys, and rebuilds it only when
 * the length is 2 and neither index is negative.
 */
#include "platform/foundation/NSIndexPathObject.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

#include <QHashFunctions>

namespace {
const QString kLengthKey = QStringLiteral("NSIndexPathLength");
const QString kSectionKey = QStringLiteral("NSIndexPathSection");
const QString kItemKey = QStringLiteral("NSIndexPathItem");
} // namespace

std::shared_ptr<NSIndexPathObject> NSIndexPathObject::initWithCoder(NSCoder& coder)
{
    const qint64 length = coder.decodeInt64ForKey(kLengthKey);
    const qint64 section = coder.decodeInt64ForKey(kSectionKey);
    const qint64 item = coder.decodeInt64ForKey(kItemKey);
    // The object holds exactly two indexes, so an archived path of length 1 or 3 is refused
    // instead of cut or padded; section 0, item 0 is valid.
    if (length != 2 || section < 0 || item < 0)
        return nullptr;
    return std::make_shared<NSIndexPathObject>(NSIndexPath{long(section), long(item)});
}

void NSIndexPathObject::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeInt64(2, kLengthKey);
    coder.encodeInt64(m_indexPath.section, kSectionKey);
    coder.encodeInt64(m_indexPath.item, kItemKey);
}

bool NSIndexPathObject::isEqual(const NSObject* other) const
{
    const auto* path = dynamic_cast<const NSIndexPathObject*>(other);
    return path && path->m_indexPath == m_indexPath;
}

// Uses the same two fields as isEqual, so equal paths hash alike; the two methods must change
// together.
std::size_t NSIndexPathObject::hash() const
{
    return qHashMulti(0, m_indexPath.section, m_indexPath.item);
}

QString NSIndexPathObject::description() const
{
    return QStringLiteral("<NSIndexPath: 0x%1> {length = 2, path = %2 - %3}")
        .arg(quintptr(this), 0, 16)
        .arg(m_indexPath.section)
        .arg(m_indexPath.item);
}

void ensureIndexPathCodingRegistered()
{
    // The initializer of a local static runs on the first call, and concurrent callers wait for
    // it, so repeated calls register nothing more.
    static const bool registered = registerCodingClass<NSIndexPathObject>();
    (void)registered;
}
