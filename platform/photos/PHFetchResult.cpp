#include "platform/photos/PHFetchResult.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchQuery.h"

PHFetchResultBase::PHFetchResultBase(QList<PHObjectPtr> objects, std::shared_ptr<const PHFetchQuery> query)
    : m_objects(std::move(objects)), m_query(std::move(query))
{
}

PHFetchResultBase::~PHFetchResultBase() = default;

PHObjectPtr PHFetchResultBase::objectAtIndexUntyped(qsizetype index) const
{
    if (index < 0 || index >= m_objects.size())
        return nullptr;
    return m_objects[index];
}

qsizetype PHFetchResultBase::indexOfObject(const PHObject* object) const
{
    if (!object)
        return NSNotFound;
    std::call_once(m_indexOnce, [this] {
        m_index.reserve(m_objects.size());
        for (qsizetype i = 0; i < m_objects.size(); ++i)
            if (m_objects[i]) {
                const QString identifier = m_objects[i]->localIdentifier();
                if (!m_index.contains(identifier)) // the first position wins
                    m_index.insert(identifier, i);
            }
    });
    const auto it = m_index.constFind(object->localIdentifier());
    if (it == m_index.constEnd())
        return NSNotFound;
    const PHObjectPtr& found = m_objects[it.value()];
    return found->isEqual(object) ? it.value() : NSNotFound;
}

qsizetype PHFetchResultBase::countOfAssetsWithMediaType(PHAssetMediaType mediaType) const
{
    qsizetype n = 0;
    for (const PHObjectPtr& object : m_objects)
        if (auto* asset = dynamic_cast<const PHAsset*>(object.get()); asset && asset->mediaType() == mediaType)
            ++n;
    return n;
}

QString PHFetchResultBase::description() const
{
    return QStringLiteral("<%1: %2> count=%3").arg(className()).arg(quintptr(this), 0, 16).arg(count());
}
