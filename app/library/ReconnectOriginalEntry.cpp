/*
 * Formats one original's fields as a single line of text after the base description.
 */
#include "app/library/ReconnectOriginalEntry.h"

#include <QFileInfo>

QString ReconnectOriginalEntry::description() const
{
    // The strings go in through one arg call, so a "%1" inside a path stays plain text.
    return NSObject::description()
        + QStringLiteral(" matched = %1, date = %2, signature = %3, leaf = '%4', fullPath = '%5'")
              .arg(int(matched))
              .arg(creationDate.toString(Qt::ISODate), assetSignature, QFileInfo(fullPath).fileName(), fullPath);
}
