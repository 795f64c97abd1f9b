#pragma once

#include "LumoraExtension/foundation/Utilities.h"
#include "app/shell/document/Document.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QStringList>
#include <functional>

namespace lumora::test {

/// Collects NSLog lines while it lives.
struct LogCapture {
    QStringList lines;
    NSLogHandler previous;
    LogCapture() { previous = setNSLogHandler([this](const QString& line) { lines.append(line); }); }
    ~LogCapture() { setNSLogHandler(previous); }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
};

/// The archive of `document`, its root object's keys edited by `change` (which may add
/// objects to the archive's object list).
inline QByteArray editedArchive(const std::shared_ptr<Document>& document,
                                const std::function<void(QVariantMap& root, QVariantList& objects)>& change)
{
    const QByteArray data = Utilities::archivedDataWithRootObject(document, false, nullptr);
    if (!change)
        return data;
    QVariantMap plist = propertyListFromData(data).toMap();
    QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    for (qsizetype i = 0; i < objects.size(); ++i) {
        QVariantMap map = objects.at(i).toMap();
        if (map.contains(QStringLiteral("tabWidthConstraint"))) {
            change(map, objects);
            objects[i] = map;
            break;
        }
    }
    plist.insert(QStringLiteral("$objects"), objects);
    return dataFromPropertyList(plist, NSPropertyListBinaryFormat_v1_0);
}

} // namespace lumora::test
