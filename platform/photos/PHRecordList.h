#pragma once

#include "platform/photos/PHAssetRecord.h"

#include <memory>
#include <vector>

using PHAssetRecordsPtr = std::shared_ptr<const std::vector<PHAssetRecord>>;

/// The records of a fetch result, as runs over shared arrays of records. A result patched for a
/// change shares every run it kept with the result it came from, so a change of a few assets
/// costs a few runs rather than a copy of every record. Immutable once built; safe to read
/// from any thread.
class PHRecordList {
public:
    PHRecordList() = default;
    explicit PHRecordList(PHAssetRecordsPtr records);

    size_t size() const { return m_size; }
    /// Position `index` (below size()).
    const PHAssetRecord& operator[](size_t index) const;
    size_t runCount() const { return m_runs.size(); }
    /// Calls `f(record, position)` for every record in order.
    template <typename F>
    void forEach(F f) const
    {
        size_t position = 0;
        for (const Run& run : m_runs)
            for (size_t i = 0; i < run.count; ++i)
                f(run.first[i], position++);
    }

    /// Builds a list from runs of other lists and records of its own.
    class Builder {
    public:
        /// Positions `begin` … `end`-1 of `from`, which must outlive finish().
        void appendRange(const PHRecordList& from, size_t begin, size_t end);
        void append(PHAssetRecord record);
        /// Past a few hundred runs the records are copied into one array again, which keeps
        /// lookups quick however many changes a result goes through.
        PHRecordList finish();

    private:
        struct Piece {
            const PHAssetRecord* first; ///< nullptr: records of its own from `ownStart`
            size_t count;
            size_t ownStart;
        };
        std::vector<Piece> m_pieces;
        std::vector<PHAssetRecord> m_own;
        std::vector<PHAssetRecordsPtr> m_arrays;
        const PHRecordList* m_lastFrom = nullptr;
    };

private:
    struct Run {
        const PHAssetRecord* first;
        size_t count;
    };
    std::vector<Run> m_runs;
    std::vector<size_t> m_starts; ///< position of each run's first record
    std::vector<PHAssetRecordsPtr> m_arrays; ///< what the runs point into
    size_t m_size = 0;
};
