/*
 * Goes from each image file extension to its type identifier and on to that identifier's MIME
 * types, dropping repeats, so the first occurrence sets the order.
 */
#include "app/shell/DesktopIntegration.h"

#include "platform/foundation/UniformTypeIdentifiers.h"

QStringList openableMimeTypes()
{
    QStringList types;
    for (const QString& extension : UTTypeCopyAllExtensionsConformingTo(kUTTypeImage)) {
        const QString identifier = UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension, kUTTypeImage);
        for (const QString& mime : UTTypeCopyAllTagsWithClass(identifier, kUTTagClassMIMEType))
            if (!types.contains(mime))
                types.append(mime);
    }
    return types;
}
