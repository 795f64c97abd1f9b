#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class PHAsset;

namespace lumora::test {

/// A Photos library of this test process made of real camera files, its originals kept "in
/// the cloud" when asked. Each call imports fresh assets, so a test can change its own.
/// Answers the new assets in the order of `fixtures` (fixture paths; a pair of a RAW and a
/// JPEG given as "raw|jpeg" becomes one RAW+JPEG asset; absolute paths are taken as they are).
/// Empty when a file is missing.
QList<std::shared_ptr<PHAsset>> importCloudPhotos(const QStringList& fixtures, bool notDownloaded);
/// Makes the shared Photos service use that library.
void useCloudLibrary();

/// Stores adjustment data of that format on a library photo, as an editor's save would.
bool setAdjustmentData(const std::shared_ptr<PHAsset>& asset, const QString& formatIdentifier,
                       const QString& formatVersion);

/// Runs main-queue blocks until `done` holds or a generous bound passes; answers `done()`.
bool pumpUntil(const std::function<bool()>& done, int seconds = 30);

} // namespace lumora::test
