#pragma once

#include "platform/photos/PHAssetRecord.h"

#include <QList>
#include <QString>
#include <vector>

struct NSSortDescriptor;

/// The order in which an asset fetch answers its records: by the sort descriptors, equal keys
/// by row in the first key's direction; without descriptors, the container's own order
/// (album position or place in the identifier list), then creation date, then row. The fetch
/// sorts with it and change details place changed records with it, so both agree exactly.
class PHAssetOrder {
public:
    enum Key { CreationDate, ModificationDate, PixelWidth, PixelHeight, Duration, Favorite, Hidden, MediaType,
               Identifier, ContainerPosition };

    /// False, with the key named in `problem`, for a key the library cannot sort by.
    static bool fromSortDescriptors(const QList<NSSortDescriptor>& descriptors, PHAssetOrder* order, QString* problem);

    bool isContainerOrder() const { return m_containerOrder; }
    /// Whether `a` comes before `b`.
    bool less(const PHAssetRecord& a, const PHAssetRecord& b) const;
    /// Sorts the records, keeping at most `limit` of the first (0: all).
    void sort(std::vector<PHAssetRecord>* records, size_t limit = 0) const;

private:
    struct Part {
        Key key;
        bool ascending;
    };
    static double number(Key key, const PHAssetRecord& r);

    std::vector<Part> m_parts;
    bool m_tieAscending = true;
    bool m_containerOrder = true;
};
