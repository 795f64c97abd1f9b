#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"

#include <QByteArray>
#include <QString>

/// What an editing program stores beside an edited photo so that it can resume the edit: who
/// wrote it (format identifier and version) and its own data. Immutable.
class PHAdjustmentData : public NSObject {
    LM_OBJECT(PHAdjustmentData)
public:
    PHAdjustmentData(QString formatIdentifier, QString formatVersion, QByteArray data)
        : m_formatIdentifier(std::move(formatIdentifier)), m_formatVersion(std::move(formatVersion)), m_data(std::move(data))
    {
    }

    QString formatIdentifier() const { return m_formatIdentifier; }
    QString formatVersion() const { return m_formatVersion; }
    QByteArray data() const { return m_data; }

    bool isEqual(const NSObject* other) const override;

    /// The stored form (a binary property list) and back. Reading checks the types and answers
    /// nullptr with an error for anything else.
    QByteArray storedData() const;
    static std::shared_ptr<PHAdjustmentData> fromStoredData(const QByteArray& stored, NSError* error);

private:
    QString m_formatIdentifier;
    QString m_formatVersion;
    QByteArray m_data;
};

using PHAdjustmentDataPtr = std::shared_ptr<PHAdjustmentData>;
