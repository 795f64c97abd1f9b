#pragma once

#include "platform/foundation/NSObject.h"

#include <QDateTime>
#include <QString>
#include <memory>

/// One image or movie file found under the folders given to a reconnect.
class ReconnectOriginalEntry : public NSObject {
    LM_OBJECT(ReconnectOriginalEntry)
public:
    ReconnectOriginalEntry(QString fullPath, QDateTime creationDate)
        : fullPath(std::move(fullPath)), creationDate(std::move(creationDate))
    {
    }

    QString fullPath;
    /// Worked out on first need (empty until then, or when it cannot be worked out).
    QString assetSignature;
    QDateTime creationDate;
    /// YES once the file has been given a row or a sidecar; it is not considered again.
    bool matched = false;

    QString description() const override;
};

using ReconnectOriginalEntryPtr = std::shared_ptr<ReconnectOriginalEntry>;
