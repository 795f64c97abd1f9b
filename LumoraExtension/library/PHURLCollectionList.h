#pragma once

#include "platform/photos/PHCollectionList.h"

#include <QList>
#include <QString>

class PHURLAssetCollection;

/// A storage location ("iCloud Drive", "On My Device") holding one folder collection.
/// Nothing in the browser asks for one yet; the model is kept ready for it.
class PHURLCollectionList : public PHCollectionList {
    LM_OBJECT(PHURLCollectionList)
public:
    /// With a path, its one collection is made over it (listed once).
    PHURLCollectionList(const QString& identifier, const QString& localizedTitle, const QString& documentsPath);
    ~PHURLCollectionList() override;

    /// One list per identifier, kept for the process: "iCloud Drive" over the Documents
    /// folder of the iCloud container (no collection when iCloud Drive is absent), "On My
    /// Device" over "Originals" in the program's own Documents folder, after the images and
    /// movies at the top of that folder moved into it. nullptr for any other identifier.
    static std::shared_ptr<PHURLCollectionList> urlCollectionListWithIdentifier(const QString& identifier);

    QString identifier() const { return m_identifier; }
    QString localIdentifier() const override { return m_identifier; }
    QString localizedTitle() const override { return m_localizedTitle; }
    QString documentsPath() const { return m_documentsPath; }
    const QList<std::shared_ptr<PHURLAssetCollection>>& collections() const { return m_collections; }

private:
    QString m_identifier;
    QString m_localizedTitle;
    QString m_documentsPath;
    QList<std::shared_ptr<PHURLAssetCollection>> m_collections;
};
