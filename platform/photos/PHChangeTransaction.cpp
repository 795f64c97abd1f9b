/*
 * Gathers the operations of a change block and provides the list edits they can use. setCurrent
 * installs a transaction for the calling thread, and enqueue then appends operations to it in call
 * order without running them. The PHChangeEditing functions turn objects into UUIDs and edit UUID
 * lists by position, reporting failure through a false return and an error.
 */
#include "platform/photos/PHChangeTransaction.h"

#include "platform/foundation/NSLog.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PhotosTypes.h"

#include <algorithm>

namespace {

// Each thread has its own pointer, so a block on one thread never receives operations enqueued on
// another. It does not own the transaction and must be reset before that is destroyed.
thread_local PHChangeTransaction* tCurrent = nullptr;

NSError invalidChange(const QString& text)
{
    return NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource, text);
}

// Duplicates collapse here, so a caller that must refuse them has to compare sizes, as insertAt
// does.
QList<qsizetype> sortedUnique(QList<qsizetype> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

} // namespace

PHChangeTransaction* PHChangeTransaction::current()
{
    return tCurrent;
}

// The previous pointer is not kept; a caller that needs it back must save it first.
void PHChangeTransaction::setCurrent(PHChangeTransaction* transaction)
{
    tCurrent = transaction;
}

void PHChangeTransaction::enqueue(Operation operation, const char* what)
{
    if (!tCurrent) {
        NSLog(QStringLiteral("Photo library: %1 outside a change block is ignored").arg(QLatin1String(what)));
        return;
    }
    tCurrent->operations.push_back(std::move(operation));
}

namespace PHChangeEditing {

bool uuidsOf(const QList<std::shared_ptr<PHObject>>& objects, const QStringList& suffixes, QStringList* uuids,
             NSError* error)
{
    uuids->clear();
    for (const auto& object : objects) {
        QString uuid;
        // The first suffix that yields a UUID wins. A null object never gets one and so ends in
        // the error below, leaving the UUIDs found so far in the output.
        for (const QString& suffix : suffixes)
            if (uuid.isEmpty() && object)
                uuid = PHLocalIdentifier::uuidOf(object->localIdentifier(), suffix);
        if (uuid.isEmpty()) {
            setError(error, NSError::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound,
                                                     QStringLiteral("\"%1\" cannot be used here.")
                                                         .arg(object ? object->localIdentifier() : QStringLiteral("nil"))));
            return false;
        }
        *uuids << uuid;
    }
    return true;
}

bool insertAt(QStringList* list, const QStringList& items, const QList<qsizetype>& indexes, NSError* error)
{
    const QList<qsizetype> sorted = sortedUnique(indexes);
    if (sorted.size() != items.size() || sorted.size() != indexes.size()) {
        setError(error, invalidChange(QStringLiteral("Each inserted object needs its own position.")));
        return false;
    }
    QStringList result = *list;
    for (const QString& item : items)
        result.removeAll(item); // an object already there moves to its new place
    // Items pair with the positions in ascending order, not in the order given. For A B C with
    // items X, Y at 3 and 0, X goes to 0 and Y to 3, giving X A B Y C. A position equal to the
    // current size appends.
    for (qsizetype k = 0; k < sorted.size(); ++k) {
        if (sorted[k] < 0 || sorted[k] > result.size()) {
            setError(error, invalidChange(QStringLiteral("Position %1 is outside the collection.").arg(sorted[k])));
            return false;
        }
        result.insert(sorted[k], items[k]);
    }
    *list = result;
    return true;
}

bool removeAt(QStringList* list, const QList<qsizetype>& indexes, NSError* error)
{
    const QList<qsizetype> sorted = sortedUnique(indexes);
    // All positions are checked before the first removal, so a bad one leaves the list whole.
    for (qsizetype i : sorted) {
        if (i < 0 || i >= list->size()) {
            setError(error, invalidChange(QStringLiteral("Position %1 is outside the collection.").arg(i)));
            return false;
        }
    }
    // Going from the highest position down keeps the lower ones valid: removing 1 and 3 from A B C
    // D takes D, then B.
    for (qsizetype k = sorted.size() - 1; k >= 0; --k)
        list->removeAt(sorted[k]);
    return true;
}

bool moveAt(QStringList* list, const QList<qsizetype>& indexes, qsizetype toIndex, NSError* error)
{
    const QList<qsizetype> sorted = sortedUnique(indexes);
    QStringList moving;
    for (qsizetype i : sorted) {
        if (i < 0 || i >= list->size()) {
            setError(error, invalidChange(QStringLiteral("Position %1 is outside the collection.").arg(i)));
            return false;
        }
        moving << list->at(i);
    }
    QStringList rest = *list;
    for (qsizetype k = sorted.size() - 1; k >= 0; --k)
        rest.removeAt(sorted[k]);
    // The target is a position in the collection without the moved objects.
    if (toIndex < 0 || toIndex > rest.size()) {
        setError(error, invalidChange(QStringLiteral("Position %1 is outside the collection.").arg(toIndex)));
        return false;
    }
    // The moved objects keep their order in the list, whatever the order of `indexes`. Moving 3
    // and 1 of A B C D E to 2 leaves A C E, then gives A C B D E.
    for (qsizetype k = 0; k < moving.size(); ++k)
        rest.insert(toIndex + k, moving[k]);
    *list = rest;
    return true;
}

} // namespace PHChangeEditing
