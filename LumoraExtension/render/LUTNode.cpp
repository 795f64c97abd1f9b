/*
 * Builds the entries of the LUT tree and prints them for logs. Both factories go through makeNode
 * for the null test and then fill in the fields; the overload taking children marks the node as a
 * folder, even when the list is empty. LUTSupport calls them while it walks the LUT folders.
 */
#include "LumoraExtension/render/LUTNode.h"

#include "LumoraExtension/render/LUTSupport.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

#include <QFileInfo>

namespace {

LUTNodePtr makeNode(const QString& encodedPath)
{
    // Only a null string is refused; an empty one still gives a node.
    if (encodedPath.isNull())
        return nullptr;
    auto node = std::make_shared<LUTNode>();
    // Paths under a temporary folder point at a LUT that will not be there next time.
    if (encodedPath.contains(QLatin1String("/var/")))
        NSLog(QStringLiteral("node encodedPath = %1").arg(encodedPath));
    return node;
}

} // namespace

LUTNodePtr LUTNode::lutNodeWithEncodedFilePath(const QString& encodedPath, const QString& displayName)
{
    LUTNodePtr node = makeNode(encodedPath);
    if (!node)
        return nullptr;
    node->m_encodedFilePath = encodedPath;
    node->m_displayName = NSBundle::mainBundle().localizedStringForKey(displayName, displayName);
    const QString fullPath = LUTSupport::shared().fullPathFromEncodedPath(encodedPath);
    // Tested once, at creation, so the flag does not follow a file that appears or vanishes later.
    // An encoded path that cannot be expanded comes back empty, and its node stays listed but
    // unselectable.
    node->m_selectable = !fullPath.isEmpty() && QFileInfo(fullPath).isFile();
    return node;
}

LUTNodePtr LUTNode::lutNodeWithEncodedFilePath(const QString& encodedPath, const QString& displayName,
                                               const QList<LUTNodePtr>& children)
{
    LUTNodePtr node = makeNode(encodedPath);
    if (!node)
        return nullptr;
    node->m_encodedFilePath = encodedPath;
    node->m_displayName = NSBundle::mainBundle().localizedStringForKey(displayName, displayName);
    node->m_children = children;
    node->m_isFolder = true;
    node->m_selectable = true;
    return node;
}

QString LUTNode::description() const
{
    QString tail;
    if (m_isFolder) {
        QStringList parts;
        // Recurses through the subtree.
        for (const LUTNodePtr& child : m_children)
            parts << (child ? child->description() : QStringLiteral("(null)"));
        tail = QStringLiteral(", (%1)").arg(parts.join(QStringLiteral(", ")));
    } else {
        tail = QStringLiteral("(no children)");
    }
    return QStringLiteral("%1 '%2' %3 %4").arg(NSObject::description(), m_displayName, m_encodedFilePath, tail);
}
