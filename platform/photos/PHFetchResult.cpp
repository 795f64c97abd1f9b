/*
 * Backs a fetch result with either ready objects or asset records, behind one set of
 * position-based calls. With records, m_objects holds one slot per record, so its size is the
 * count in both cases, and objectAtIndexUntyped fills a slot when its asset is first wanted.
 * Identifiers, change sequences and media type counts come straight from the records, which avoids
 * making objects. Lookups by identifier share an index built on first use, and indexOfObject adds
 * an equality check to it.
 */
#include "platform/photos/PHFetchResult.h"

#include "platform/photos/PHAsset.h"
#include "platform/photos/PHCollection.h"
#include "platform/photos/PHFetchQuery.h"

PHFetchResultBase::PHFetchResultBase(QList<PHObjectPtr> objects, std::shared_ptr<const PHFetchQuery> query)
    : m_objects(std::move(objects)), m_query(std::move(query))
{
}

PHFetchResultBase::PHFetchResultBase(PHAssetRecordsPtr records, std::shared_ptr<const PHFetchQuery> query)
    : m_query(std::move(query)), m_hasRecords(bool(records))
{
    // Null records leave an empty result whose records() is nullptr, unlike an empty record list
    // passed to the constructor below.
    if (!records)
        return;
    m_records = PHRecordList(std::move(records));
    // The null slots keep m_objects as long as m_records; the bounds checks test only m_objects
    // before indexing the records.
    m_objects.resize(qsizetype(m_records.size()));
}

PHFetchResultBase::PHFetchResultBase(PHRecordList records, std::shared_ptr<const PHFetchQuery> query)
    : m_query(std::move(query)), m_records(std::move(records)), m_hasRecords(true)
{
    m_objects.resize(qsizetype(m_records.size()));
}

PHFetchResultBase::PHFetchResultBase(const std::shared_ptr<PHFetchResultBase>& content)
{
    if (!content)
        return;
    m_query = content->m_query;
    m_records = content->m_records;
    m_hasRecords = content->m_hasRecords;
    m_fetchSequence = content->m_fetchSequence;
    // Another thread may be filling a slot of the source right now. Assets it has already made are
    // shared with this result, while those made later belong to one result only. The identifier
    // index is not taken over and is built again on demand.
    std::lock_guard<std::mutex> lock(content->m_makeMutex);
    m_objects = content->m_objects;
}

PHFetchResultBase::~PHFetchResultBase() = default;

QString PHFetchResultBase::localIdentifierAtIndex(qsizetype index) const
{
    if (index < 0 || index >= m_objects.size())
        return {};
    if (m_hasRecords)
        return identifierAt(index);
    return m_objects[index] ? m_objects[index]->localIdentifier() : QString();
}

qint64 PHFetchResultBase::changeSequenceAtIndex(qsizetype index) const
{
    if (index < 0 || index >= m_objects.size())
        return 0;
    if (m_hasRecords)
        return m_records[size_t(index)].changeSequence;
    const PHObject* object = m_objects[index].get();
    if (const auto* asset = dynamic_cast<const PHAsset*>(object))
        return asset->record().changeSequence;
    if (const auto* collection = dynamic_cast<const PHCollection*>(object))
        return collection->record().changeSequence;
    return 0;
}

qsizetype PHFetchResultBase::count() const
{
    return m_objects.size();
}

PHObjectPtr PHFetchResultBase::objectAtIndexUntyped(qsizetype index) const
{
    if (index < 0 || index >= m_objects.size())
        return nullptr;
    if (!m_hasRecords)
        return m_objects[index];
    // Testing and filling the slot under one lock gives two threads asking for the same position
    // the same object.
    std::lock_guard<std::mutex> lock(m_makeMutex);
    PHObjectPtr& slot = m_objects[index];
    if (!slot)
        slot = std::make_shared<PHAsset>(m_records[size_t(index)]);
    return slot;
}

QString PHFetchResultBase::identifierAt(qsizetype index) const
{
    if (m_hasRecords)
        return m_records[size_t(index)].uuid + PHLocalIdentifier::assetSuffix;
    return m_objects[index] ? m_objects[index]->localIdentifier() : QString();
}

qsizetype PHFetchResultBase::indexOfLocalIdentifier(const QString& localIdentifier) const
{
    // The index is built once and not changed afterwards, so later lookups read it without a lock.
    // For identifiers A, B, A it holds A at 0 and B at 1.
    std::call_once(m_indexOnce, [this] {
        m_index.reserve(m_objects.size());
        for (qsizetype i = 0; i < m_objects.size(); ++i) {
            const QString identifier = identifierAt(i);
            if (!identifier.isEmpty() && !m_index.contains(identifier)) // the first position wins
                m_index.insert(identifier, i);
        }
    });
    return m_index.value(localIdentifier, NSNotFound);
}

qsizetype PHFetchResultBase::indexOfObject(const PHObject* object) const
{
    if (!object)
        return NSNotFound;
    const qsizetype at = indexOfLocalIdentifier(object->localIdentifier());
    if (at == NSNotFound)
        return NSNotFound;
    const PHObjectPtr found = objectAtIndexUntyped(at);
    // A matching identifier alone is not enough: the object at that position must also compare
    // equal.
    return found && found->isEqual(object) ? at : NSNotFound;
}

qsizetype PHFetchResultBase::countOfAssetsWithMediaType(PHAssetMediaType mediaType) const
{
    qsizetype n = 0;
    if (m_hasRecords) {
        m_records.forEach([&](const PHAssetRecord& r, size_t) { n += r.mediaType == mediaType ? 1 : 0; });
        return n;
    }
    // The cast gives null for collections and for null entries, so neither is counted.
    for (const PHObjectPtr& object : m_objects)
        if (auto* asset = dynamic_cast<const PHAsset*>(object.get()); asset && asset->mediaType() == mediaType)
            ++n;
    return n;
}

QString PHFetchResultBase::description() const
{
    return QStringLiteral("<%1: %2> count=%3").arg(className()).arg(quintptr(this), 0, 16).arg(count());
}
