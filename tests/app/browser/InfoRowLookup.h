#pragma once

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "app/browser/MetadataOutlineRows.h"

/// The text of the row labelled by the localized `labelKey`, or "<none>" when no row has it.
inline QString infoRowValue(const QList<MetadataOutlineRow>& rows, const char* labelKey)
{
    const QString label = localizedString(QString::fromLatin1(labelKey));
    for (const auto& row : rows)
        if (row.label == label)
            return row.value.toString();
    return QStringLiteral("<none>");
}
