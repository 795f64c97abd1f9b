#pragma once

#include <QString>

/// One sort key of a fetch: the property name as the platform spells it ("creationDate",
/// "modificationDate", "localizedTitle", …) and the direction.
struct NSSortDescriptor {
    QString key;
    bool ascending = true;

    static NSSortDescriptor sortDescriptorWithKey(const QString& key, bool ascending)
    {
        return NSSortDescriptor{key, ascending};
    }
    friend bool operator==(const NSSortDescriptor&, const NSSortDescriptor&) = default;
};
