#pragma once

// The change block being run: where change requests put their operations, applied by the
// library in one transaction when the block returns. Internal to the library and its requests.

#include "platform/foundation/NSError.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <vector>

class PHLibraryDatabase;
class PHObject;

struct PHChangeTransaction {
    using Operation = std::function<bool(PHLibraryDatabase& database, PHChangeTransaction& transaction, NSError* error)>;

    std::vector<Operation> operations;
    /// Files this transaction made in the library; removed when it fails.
    QStringList createdFiles;
    /// Files this transaction made obsolete; removed once it has committed.
    QStringList obsoleteFiles;

    /// The change block running on this thread, or nullptr.
    static PHChangeTransaction* current();
    static void setCurrent(PHChangeTransaction* transaction);
    /// Adds an operation to the running block; outside one it logs `what` and drops it, as the
    /// platform refuses requests made outside a change block.
    static void enqueue(Operation operation, const char* what);
};

namespace PHChangeEditing {

/// The UUIDs of objects (assets, placeholders, albums, folders) with one of the suffixes; an
/// object of another kind is an error.
bool uuidsOf(const QList<std::shared_ptr<PHObject>>& objects, const QStringList& suffixes, QStringList* uuids,
             NSError* error);
/// The ordered-collection edits of the platform's mutable arrays. Positions are checked: one
/// outside the list is an error and nothing changes.
bool insertAt(QStringList* list, const QStringList& items, const QList<qsizetype>& indexes, NSError* error);
bool removeAt(QStringList* list, const QList<qsizetype>& indexes, NSError* error);
bool moveAt(QStringList* list, const QList<qsizetype>& indexes, qsizetype toIndex, NSError* error);

} // namespace PHChangeEditing
