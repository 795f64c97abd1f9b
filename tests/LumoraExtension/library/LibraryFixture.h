#pragma once

#include "platform/photos/PHAssetRecord.h"
#include "platform/photos/PhotosTypes.h"

#include <QList>
#include <QString>
#include <memory>

class PHAsset;

namespace lumora::test {

/// One resource of a Photos library asset made for a test: only its kind, type and name matter.
struct ResourceEntry {
    PHAssetResourceType type;
    QString uti;
    QString filename;
};

/// Adds an asset with those resources to a library of this test process (made on first use)
/// and points the Photos service at it. nullptr when the library cannot be made.
std::shared_ptr<PHAsset> libraryAssetWithResources(const QList<ResourceEntry>& resources, PHAssetRecord record = {});

/// A file of that name in a fresh scratch folder of the test home, with `bytes` as content.
QString scratchFile(const QString& name, const QByteArray& bytes = QByteArray());
/// A folder of that name in a fresh scratch folder.
QString scratchFolder(const QString& name);

} // namespace lumora::test
