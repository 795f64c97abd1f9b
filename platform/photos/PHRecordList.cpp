/*
 * Keeps a fetch result as runs, each a pointer and a count into record arrays that shared pointers
 * hold alive. Lookup searches the runs' start positions, which grow strictly. The builder gathers
 * borrowed ranges and new records as pieces, and finish turns these into runs, flattening them
 * into one array when there are too many.
 */
#include "platform/photos/PHRecordList.h"

#include <algorithm>

namespace {

constexpr size_t kMostRuns = 256;

} // namespace

PHRecordList::PHRecordList(PHAssetRecordsPtr records)
{
    if (!records)
        return;
    m_size = records->size();
    if (m_size > 0) {
        m_runs.push_back({records->data(), m_size});
        m_starts.push_back(0);
    }
    m_arrays.push_back(std::move(records));
}

const PHAssetRecord& PHRecordList::operator[](size_t index) const
{
    if (m_runs.size() == 1)
        return m_runs.front().first[index];
    // upper_bound gives the first run that starts after the index, so the run before it holds the
    // record: with starts 0, 5 and 9, index 7 falls in run 1 at offset 2.
    const size_t run = size_t(std::upper_bound(m_starts.begin(), m_starts.end(), index) - m_starts.begin()) - 1;
    return m_runs[run].first[index - m_starts[run]];
}

void PHRecordList::Builder::appendRange(const PHRecordList& from, size_t begin, size_t end)
{
    if (begin >= end)
        return;
    size_t run = size_t(std::upper_bound(from.m_starts.begin(), from.m_starts.end(), begin) - from.m_starts.begin()) - 1;
    size_t at = begin;
    while (at < end) {
        const Run& r = from.m_runs[run];
        const size_t offset = at - from.m_starts[run];
        const size_t take = std::min(r.count - offset, end - at);
        const PHAssetRecord* first = r.first + offset;
        // A range that continues the last piece in memory extends it, which keeps the run count
        // low.
        if (!m_pieces.empty() && m_pieces.back().first && m_pieces.back().first + m_pieces.back().count == first)
            m_pieces.back().count += take;
        else
            m_pieces.push_back({first, take, 0});
        at += take;
        ++run;
    }
    if (m_lastFrom == &from)
        return;
    m_lastFrom = &from;
    for (const PHAssetRecordsPtr& array : from.m_arrays)
        if (std::find(m_arrays.begin(), m_arrays.end(), array) == m_arrays.end())
            m_arrays.push_back(array);
}

// New records are noted by index, not by pointer, because m_own may move its storage as it grows.
void PHRecordList::Builder::append(PHAssetRecord record)
{
    if (!m_pieces.empty() && !m_pieces.back().first && m_pieces.back().ownStart + m_pieces.back().count == m_own.size())
        ++m_pieces.back().count;
    else
        m_pieces.push_back({nullptr, 1, m_own.size()});
    m_own.push_back(std::move(record));
}

PHRecordList PHRecordList::Builder::finish()
{
    // The records reach their final storage before any run takes a pointer into it. This empties
    // the builder, so it yields one list.
    const auto own = std::make_shared<const std::vector<PHAssetRecord>>(std::move(m_own));
    PHRecordList list;
    for (const Piece& piece : m_pieces) {
        list.m_starts.push_back(list.m_size);
        list.m_runs.push_back({piece.first ? piece.first : own->data() + piece.ownStart, piece.count});
        list.m_size += piece.count;
    }
    list.m_arrays = std::move(m_arrays);
    list.m_arrays.push_back(own);
    if (list.m_runs.size() <= kMostRuns && list.m_arrays.size() <= kMostRuns)
        return list;
    auto flat = std::make_shared<std::vector<PHAssetRecord>>();
    flat->reserve(list.m_size);
    list.forEach([&](const PHAssetRecord& r, size_t) { flat->push_back(r); });
    return PHRecordList(std::move(flat));
}
