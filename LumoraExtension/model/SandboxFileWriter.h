#pragma once

#include "platform/foundation/NSFileCoordinator.h"
#include "platform/foundation/NSObject.h"

#include <QString>
#include <QVariantMap>
#include <optional>

/// Reads and writes the sidecar beside an image file through file coordination, presenting the
/// sidecar as an item related to the image: "<image without extension>.lumora" unless another
/// sidecar path is given.
/// Lives for one try: made, one read or write, doneWithWriter.
class SandboxFileWriter : public NSObject, public NSFilePresenter {
    LM_OBJECT(SandboxFileWriter)
public:
    explicit SandboxFileWriter(const QString& fullOriginalFilePath, const QString& sidecarPath = QString());
    ~SandboxFileWriter() override;

    const QString& fullOriginalFilePath() const { return m_fullOriginalFilePath; }

    /// Writes the dictionary as a property list (atomically); `outputFilePath` receives the
    /// sidecar's path before the write starts. Failures answer false only.
    bool tryWritingDictionary(const QVariantMap& dictionary, QString* outputFilePath);
    /// Reads the sidecar's dictionary; false (and an empty optional) when there is none.
    bool tryReadingUsingCoordinatorWithOutputDictionary(std::optional<QVariantMap>* dictionary);
    void doneWithWriter();

    QUrl presentedItemURL() const override;
    QUrl primaryPresentedItemURL() const override;
    NSOperationQueue* presentedItemOperationQueue() const override;

private:
    QString m_fullOriginalFilePath;
    QString m_sidecarPath;
};
