#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class CollectionSelection;

/// The saved configuration of one window: kind, last sidebar node, expanded nodes, the
/// per-container selections, pane sizes, thumbnail size and, for a single-file window, the
/// edited file. Archived under the root key of a configuration file. Main thread.
///
/// Decoding admits only the classes such a file holds. A field of the wrong type reads as its
/// zero value and a selection that cannot be decoded is left out; decodingIssues() lists
/// what was dropped so the reader can keep the damaged file.
class Document : public NSObject, public NSSecureCoding {
    LM_OBJECT(Document)
public:
    using SelectionDictionary = QHash<QString, std::shared_ptr<CollectionSelection>>;

    /// thumbnailSizeTag 2, everything else zero or empty.
    Document();
    ~Document() override;

    /// Starts from zero values (a missing "thumbnailSizeTag" reads 0, not 2).
    static std::shared_ptr<Document> initWithCoder(NSCoder& coder);
    /// Prunes and sorts both expansion lists in place before writing them.
    void encodeWithCoder(NSCoder& coder) const override;
    /// Own lists and dictionary; the selections in it are shared.
    NSObjectPtr copyObject() const override;
    std::shared_ptr<Document> copy() const { return std::static_pointer_cast<Document>(copyObject()); }

    /// The stored selection; when absent and `createIfAbsent` with a non-empty identifier, a
    /// new one for it (sort order from the user default) is stored and answered.
    std::shared_ptr<CollectionSelection> collectionSelectionForSelectionIdentifier(
        const QString& identifier, bool createIfAbsent);

    /// Photos form: the "|||" components less the last; folder form: the path less its
    /// last component.
    QString parentForExpansionPath(const QString& identifier) const;
    /// Photos form: fewer than two components; folder form: the empty string.
    bool parentIsRoot(const QString& identifier) const;
    /// Drops, pass after pass until none goes, every entry whose parent is neither a root
    /// nor in the list.
    void cleanupExpansionList(QStringList& list) const;

    int lastLeftSideTabItemTag() const { return m_lastLeftSideTabItemTag; }
    void setLastLeftSideTabItemTag(int value) { m_lastLeftSideTabItemTag = value; }
    int lastSelectedOutlineViewTag() const { return m_lastSelectedOutlineViewTag; }
    void setLastSelectedOutlineViewTag(int value) { m_lastSelectedOutlineViewTag = value; }
    const QString& lastBrowserItemSelected() const { return m_lastBrowserItemSelected; }
    void setLastBrowserItemSelected(const QString& value) { m_lastBrowserItemSelected = value; }
    /// The live dictionary, for the sidebar and the grid to change in place.
    SelectionDictionary& selectionDictionary() { return m_selectionDictionary; }
    const SelectionDictionary& selectionDictionary() const { return m_selectionDictionary; }
    void setSelectionDictionary(const SelectionDictionary& value) { m_selectionDictionary = value; }
    const QUrl& fileURLToEdit() const { return m_fileURLToEdit; }
    void setFileURLToEdit(const QUrl& value) { m_fileURLToEdit = value; }
    bool showViewerOnOpen() const { return m_showViewerOnOpen; }
    void setShowViewerOnOpen(bool value) { m_showViewerOnOpen = value; }
    bool userSavedDocument() const { return m_userSavedDocument; }
    void setUserSavedDocument(bool value) { m_userSavedDocument = value; }
    bool forPhotoLibrary() const { return m_forPhotoLibrary; }
    void setForPhotoLibrary(bool value) { m_forPhotoLibrary = value; }
    qint64 tabWidthConstraint() const { return m_tabWidthConstraint; }
    void setTabWidthConstraint(qint64 value) { m_tabWidthConstraint = value; }
    qint64 favoritesHeightConstraint() const { return m_favoritesHeightConstraint; }
    void setFavoritesHeightConstraint(qint64 value) { m_favoritesHeightConstraint = value; }
    int thumbnailSizeTag() const { return m_thumbnailSizeTag; }
    void setThumbnailSizeTag(int value) { m_thumbnailSizeTag = value; }
    const QStringList& expandList() const { return m_expandList; }
    void setExpandList(const QStringList& value) { m_expandList = value; }
    const QStringList& favoritesExpandList() const { return m_favoritesExpandList; }
    void setFavoritesExpandList(const QStringList& value) { m_favoritesExpandList = value; }
    const QString& fullFileName() const { return m_fullFileName; }
    void setFullFileName(const QString& value) { m_fullFileName = value; }
    /// The live lists, which the sidebar changes in place.
    QStringList& expandList() { return m_expandList; }
    QStringList& favoritesExpandList() { return m_favoritesExpandList; }

    /// What the last decoding left out, one line per field or selection; empty after a clean read.
    const QStringList& decodingIssues() const { return m_decodingIssues; }

private:
    int m_lastLeftSideTabItemTag = 0;
    int m_lastSelectedOutlineViewTag = 0;
    QString m_lastBrowserItemSelected;
    SelectionDictionary m_selectionDictionary;
    QUrl m_fileURLToEdit;
    bool m_showViewerOnOpen = false;
    bool m_userSavedDocument = false;
    bool m_forPhotoLibrary = false;
    qint64 m_tabWidthConstraint = 0;
    qint64 m_favoritesHeightConstraint = 0;
    int m_thumbnailSizeTag = 2;
    mutable QStringList m_expandList;
    mutable QStringList m_favoritesExpandList;
    QString m_fullFileName;
    QStringList m_decodingIssues;
};

/// Registers Document (and the selection classes it holds) with the unarchivers.
void ensureDocumentRegistered();
