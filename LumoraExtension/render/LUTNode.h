#pragma once

#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <memory>

class LUTNode;
using LUTNodePtr = std::shared_ptr<LUTNode>;

/// One entry of the LUT tree: a folder with children, or one LUT. Immutable once made;
/// safe to read from any thread.
class LUTNode : public NSObject {
    LM_OBJECT(LUTNode)
public:
    /// A LUT node; nullptr for a null path. The display name is localized through the main
    /// bundle with the name as fallback; `selectable` is whether the LUT's file exists now.
    static LUTNodePtr lutNodeWithEncodedFilePath(const QString& encodedPath, const QString& displayName);
    /// A folder node (always selectable); nullptr for a null path.
    static LUTNodePtr lutNodeWithEncodedFilePath(const QString& encodedPath, const QString& displayName,
                                                 const QList<LUTNodePtr>& children);

    const QString& encodedFilePath() const { return m_encodedFilePath; }
    const QString& displayName() const { return m_displayName; }
    /// Empty for a LUT; see isFolder.
    const QList<LUTNodePtr>& children() const { return m_children; }
    bool isFolder() const { return m_isFolder; }
    bool selectable() const { return m_selectable; }

    /// The two encoded paths are equal strings.
    bool isEqualPath(const LUTNode& other) const { return m_encodedFilePath == other.m_encodedFilePath; }

    QString description() const override;

private:
    QString m_encodedFilePath;
    QString m_displayName;
    QList<LUTNodePtr> m_children;
    bool m_isFolder = false;
    bool m_selectable = true;
};
