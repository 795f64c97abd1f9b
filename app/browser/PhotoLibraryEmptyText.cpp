#include "app/browser/PhotoLibraryEmptyText.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDir>

namespace {

/// The folder as a person types it: the home folder as "~".
QString shownPath(const QString& path)
{
    const QString home = QDir::homePath();
    const QString clean = QDir::cleanPath(path);
    if (!home.isEmpty() && home != QLatin1String("/") && clean.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + clean.mid(home.size());
    return clean;
}

/// Each "%@" takes the next argument; the arguments' own text is not read as a format.
QString filled(const QString& format, const QStringList& arguments)
{
    const QStringList pieces = format.split(QStringLiteral("%@"));
    QString result = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i)
        result += arguments.value(i - 1) + pieces.at(i);
    return result;
}

} // namespace

QString photoLibraryEmptyText()
{
    const std::shared_ptr<PHPhotoLibrary> library = PHPhotoLibrary::sharedPhotoLibrary();
    const QString path = shownPath(PHPhotoLibrary::libraryPath());
    const NSError reason = library->unavailabilityReason();
    if (!reason.isNull())
        return filled(localizedString(QStringLiteral("Unavailable Photo Library Format")), {path, reason.localizedDescription()});
    const auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    if (all && all->count() > 0)
        return {};
    return filled(localizedString(QStringLiteral("Empty Photo Library Format")), {path});
}
