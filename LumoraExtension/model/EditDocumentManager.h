#pragma once

#include "platform/foundation/NSNotificationCenter.h"

#include <QHash>
#include <QString>
#include <memory>

class DispatchQueue;
class EditDocument;
class PHAsset;

/// The one door to an asset's edit document: a Photos photo gets a PHEditDocument, a file its
/// EditDocument, opened and (for editing) checked, and the metadata store hears of it. The
/// manager keeps no documents: every request makes, opens and hands out a new one. It only
/// remembers, for the whole run, which identifiers had their adjusted state checked once.
///
/// Thread-safety: called from the main thread and the thumbnailer's and prefetcher's threads;
/// the checked set is tested and set atomically on "Edit Document Manager".
class EditDocumentManager {
public:
    static EditDocumentManager& sharedManager();
    EditDocumentManager();
    ~EditDocumentManager();

    /// Nil for a file whose sidecar cannot be read when not for editing, or whose image fails
    /// the editing check (which alerts on its own); a file without a sidecar passes as an
    /// empty document for editing.
    /// `refusalAlerted`, when given, says whether a nil answer was already told in an alert.
    std::shared_ptr<EditDocument> editDocumentForAsset(const std::shared_ptr<PHAsset>& asset, bool openForImageEditing,
                                                       bool alertIfIncompatible, bool* refusalAlerted = nullptr);
    std::shared_ptr<EditDocument> editDocumentForAsset(const std::shared_ptr<PHAsset>& asset)
    {
        return editDocumentForAsset(asset, false, false);
    }

    /// The manager keeps no documents: nil, nothing, nothing.
    std::shared_ptr<EditDocument> readEditDocumentFromDictForAssetIdentifier(const QString&) { return nullptr; }
    void writeEditDocument(const std::shared_ptr<EditDocument>&, const QString&) {}
    void cleanup() {}
    static void dumpEditDocuments() {}
    void windowWillClose() { cleanup(); }
    void appplicationWillTerminate() { cleanup(); }

    /// Whether the identifier's adjusted state was checked in this run.
    bool adjustmentWasChecked(const QString& identifier) const;
    QString description() const;

private:
    /// YES the first time for an identifier, atomically.
    bool enterChecked(const QString& identifier);

    QHash<QString, bool> m_editDocumentAdjustmentCheckedDict;
    std::shared_ptr<DispatchQueue> m_managerQueue;
    NSObserverToken m_windowObserver;
    NSObserverToken m_terminateObserver;
};
