/*
 * Answers position and membership questions over a fixed array of assets. There are two ways of
 * looking: indexOfObject uses a hash from local identifier to position, while containsObject and
 * indexOfObjectInRange walk the array and ask the objects whether they are equal. The hash is
 * built on first use and also serves isEqual.
 */
#include "LumoraExtension/library/PHURLFetchResult.h"

#include <QStringList>

PHURLFetchResult::PHURLFetchResult(const QList<std::shared_ptr<PHAsset>>& assetArray)
    : PHFetchResult<PHAsset>(assetArray), m_assetArray(assetArray)
{
}

const QHash<QString, qsizetype>& PHURLFetchResult::identifierIndexDict() const
{
    // call_once lets several threads ask first at the same time: one fills the hash and the others
    // wait. Null assets are left out but still take up a position. Identifiers A, B, A give A at 2
    // and B at 1, since insert replaces the earlier value.
    std::call_once(m_identifierIndexOnce, [this] {
        m_identifierIndexDict.reserve(m_assetArray.size());
        for (qsizetype i = 0; i < m_assetArray.size(); ++i)
            if (const auto& asset = m_assetArray.at(i))
                m_identifierIndexDict.insert(asset->localIdentifier(), i);
    });
    return m_identifierIndexDict;
}

PHURLFetchResult::~PHURLFetchResult() = default;

PHObjectPtr PHURLFetchResult::objectAtIndexUntyped(qsizetype index) const
{
    if (index < 0 || index >= m_assetArray.size())
        return nullptr;
    return m_assetArray.at(index);
}

qsizetype PHURLFetchResult::indexOfObject(const PHObject* object) const
{
    if (!object)
        return NSNotFound;
    return identifierIndexDict().value(object->localIdentifier(), NSNotFound);
}

bool PHURLFetchResult::containsObject(const PHObject* object) const
{
    return indexOfObjectInRange(object, 0, m_assetArray.size()) != NSNotFound;
}

qsizetype PHURLFetchResult::indexOfObjectInRange(const PHObject* object, qsizetype location, qsizetype length) const
{
    if (!object || location < 0 || length < 0)
        return NSNotFound;
    // Cuts the range to the array: with 5 assets, location 3 and length 10 the end is 5, so
    // positions 3 and 4 are checked. A location past the end checks nothing.
    const qsizetype end = std::min(m_assetArray.size(), location + length);
    for (qsizetype i = location; i < end; ++i)
        if (NSObject::isEqual(m_assetArray.at(i).get(), object))
            return i;
    return NSNotFound;
}

// The counts are compared as well because the hash leaves out null assets: [A, null] and [A] have
// the same hash but differ in length.
bool PHURLFetchResult::isEqual(const NSObject* other) const
{
    if (other == this)
        return true;
    const auto* result = dynamic_cast<const PHURLFetchResult*>(other);
    return result && result->count() == count() && result->identifierIndexDict() == identifierIndexDict();
}

QString PHURLFetchResult::description() const
{
    QStringList items;
    items.reserve(m_assetArray.size());
    for (const auto& asset : m_assetArray)
        items.append(asset ? asset->description() : QStringLiteral("(null)"));
    return QStringLiteral("%1 <0x%2> (%3)").arg(className()).arg(quintptr(this), 0, 16).arg(items.join(QStringLiteral(", ")));
}
