/*
 * Looks up localized texts and fills in their placeholder, with a fallback for texts that lack
 * one.
 */
#include "app/browser/MacCollectionViewControllerStrings.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"

namespace grid {

QString localizedFormat(const QString& key, const QString& argument)
{
    QString text = localizedString(key);
    // A table without the key answers the key: keep the argument visible all the same.
    if (!text.contains(QStringLiteral("%@")))
        return text + QStringLiteral(" ") + argument;
    return text.replace(QStringLiteral("%@"), argument);
}

QString localizedCountFormat(const QString& key, qint64 count)
{
    QString text = localizedString(key);
    const QString number = QString::number(count);
    // The first placeholder found is the one replaced, at every place it occurs, and the rest are
    // not tried. A text with none of them comes back without the count.
    for (const char* placeholder : {"%ld", "%lld", "%d", "%@"})
        if (text.contains(QLatin1String(placeholder)))
            return text.replace(QLatin1String(placeholder), number);
    return text;
}

QString countedTitle(qint64 count, const QString& formatKey, const QString& singleKey)
{
    return count > 1 ? localizedCountFormat(formatKey, count) : localizedString(singleKey);
}

} // namespace grid
