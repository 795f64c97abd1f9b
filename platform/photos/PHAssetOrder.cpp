/*
 * Turns sort descriptors into a list of key parts and orders asset records by them: the first part
 * that differs decides, and the row breaks ties. Keys are reduced to doubles by number, except the
 * identifier, which is compared as text. less answers for one pair while sort handles a whole list
 * with precomputed values. The two spell out the same rule separately, so a change to one must be
 * made in the other.
 */
#include "platform/photos/PHAssetOrder.h"

#include "platform/photos/NSSortDescriptor.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A missing date sorts lowest, as SQLite orders NULL.
double dateKey(const QDateTime& date)
{
    // Millisecond counts of ordinary dates fit a double exactly, so no two distinct dates collapse
    // into one key.
    return date.isValid() ? double(date.toMSecsSinceEpoch()) : -std::numeric_limits<double>::infinity();
}

int compareNumbers(double x, double y) { return x < y ? -1 : (y < x ? 1 : 0); }

} // namespace

bool PHAssetOrder::fromSortDescriptors(const QList<NSSortDescriptor>& descriptors, PHAssetOrder* order, QString* problem)
{
    // Both spellings of favorite and hidden lead to one key. ContainerPosition has no name here,
    // so a descriptor cannot ask for it.
    static const QHash<QString, Key> keys = {
        {QStringLiteral("creationDate"), CreationDate},   {QStringLiteral("modificationDate"), ModificationDate},
        {QStringLiteral("pixelWidth"), PixelWidth},       {QStringLiteral("pixelHeight"), PixelHeight},
        {QStringLiteral("duration"), Duration},           {QStringLiteral("favorite"), Favorite},
        {QStringLiteral("isFavorite"), Favorite},         {QStringLiteral("hidden"), Hidden},
        {QStringLiteral("isHidden"), Hidden},             {QStringLiteral("mediaType"), MediaType},
        {QStringLiteral("localIdentifier"), Identifier},
    };
    // Built aside and moved out at the end, so an unsupported key leaves the caller's order
    // untouched.
    PHAssetOrder built;
    for (const NSSortDescriptor& d : descriptors) {
        const auto it = keys.constFind(d.key);
        if (it == keys.constEnd()) {
            if (problem)
                *problem = QStringLiteral("unsupported sort key \"%1\"").arg(d.key);
            return false;
        }
        built.m_parts.push_back({it.value(), d.ascending});
    }
    if (built.m_parts.empty()) {
        built.m_parts = {{ContainerPosition, true}, {CreationDate, true}};
    } else {
        built.m_containerOrder = false;
        // Ties follow the first key: with creationDate descending, rows 7 and 9 of the same date
        // come out as 9, 7.
        built.m_tieAscending = built.m_parts.front().ascending;
    }
    *order = std::move(built);
    return true;
}

double PHAssetOrder::number(Key key, const PHAssetRecord& r)
{
    switch (key) {
    case CreationDate: return dateKey(r.creationDate);
    case ModificationDate: return dateKey(r.modificationDate);
    case PixelWidth: return double(r.pixelWidth);
    case PixelHeight: return double(r.pixelHeight);
    case Duration: return r.duration;
    case Favorite: return r.favorite ? 1.0 : 0.0;
    case Hidden: return r.hidden ? 1.0 : 0.0;
    case MediaType: return double(r.mediaType);
    case ContainerPosition: return double(r.containerPosition);
    // Identifiers have no numeric form; less and sort test for this key before they call number.
    case Identifier: break;
    }
    return 0;
}

bool PHAssetOrder::less(const PHAssetRecord& a, const PHAssetRecord& b) const
{
    for (const Part& part : m_parts) {
        const int c = part.key == Identifier ? QString::compare(a.uuid, b.uuid) : compareNumbers(number(part.key, a), number(part.key, b));
        if (c != 0)
            return part.ascending ? c < 0 : c > 0;
    }
    // The comparison is strict, so a record never comes before itself, as std::sort requires of
    // the matching rule below.
    return m_tieAscending ? a.rowID < b.rowID : a.rowID > b.rowID;
}

void PHAssetOrder::sort(std::vector<PHAssetRecord>* records, size_t limit) const
{
    // The keys are computed once per record: dates would otherwise be converted at every step.
    const std::vector<PHAssetRecord>& in = *records;
    std::vector<std::vector<double>> values(m_parts.size());
    for (size_t k = 0; k < m_parts.size(); ++k) {
        // The column for an identifier stays empty, so the comparator must check the key before it
        // indexes values.
        if (m_parts[k].key == Identifier)
            continue;
        values[k].resize(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            values[k][i] = number(m_parts[k].key, in[i]);
    }
    // Indexes are sorted instead of the records, which then move just once. A result of {2, 0, 1}
    // puts the third record first. The records must stay in place until the sort ends, because the
    // comparator reads them through in.
    std::vector<std::uint32_t> permutation(in.size());
    for (std::uint32_t i = 0; i < permutation.size(); ++i)
        permutation[i] = i;
    std::sort(permutation.begin(), permutation.end(), [&](std::uint32_t x, std::uint32_t y) {
        for (size_t k = 0; k < m_parts.size(); ++k) {
            const int c = m_parts[k].key == Identifier ? QString::compare(in[x].uuid, in[y].uuid)
                                                       : compareNumbers(values[k][x], values[k][y]);
            if (c != 0)
                return m_parts[k].ascending ? c < 0 : c > 0;
        }
        return m_tieAscending ? in[x].rowID < in[y].rowID : in[x].rowID > in[y].rowID;
    });
    // The limit applies after the full sort, so the kept records are the true first ones. A limit
    // of 10 on 4 records keeps 4.
    const size_t kept = limit > 0 ? std::min(limit, permutation.size()) : permutation.size();
    std::vector<PHAssetRecord> sorted;
    sorted.reserve(kept);
    for (size_t i = 0; i < kept; ++i)
        sorted.push_back(std::move((*records)[permutation[i]]));
    records->swap(sorted);
}
