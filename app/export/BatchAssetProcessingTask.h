#pragma once

#include "app/export/BatchProcessingTask.h"

#include <QByteArray>

class AssetInfo;
class PHAdjustmentData;
class AssetResourceDownloader;
class EditDocument;
class PHContentEditingInput;
class PhotoEditingViewController;

/// A full-size image kept for undo in a private folder of the caches instead of in memory;
/// the file goes when the last step that may need it lets go.
class BatchCachedFile {
public:
    /// nullptr when the bytes cannot be written.
    static std::shared_ptr<BatchCachedFile> withContentsOfFile(const QString& path);
    ~BatchCachedFile();
    BatchCachedFile(const BatchCachedFile&) = delete;
    BatchCachedFile& operator=(const BatchCachedFile&) = delete;
    QString path() const { return m_path; }

private:
    explicit BatchCachedFile(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

/// What one asset's step leaves for applying and undoing the work. Only what the step
/// reached is filled in.
struct BatchProcessingOutput {
    std::shared_ptr<PHAsset> asset;           // the work succeeded and results are kept
    std::shared_ptr<EditDocument> document;   // the asset went through its edit document
    QByteArray inputData;                     // the document's adjustment data before the work
    QByteArray outputData;                    // the editor's serialized edits after (empty: unedited)
    bool hasOutputData = false;
    // A library photo's road: its fresh input, and the states before and after.
    std::shared_ptr<PHContentEditingInput> contentEditingInput;
    std::shared_ptr<PHAdjustmentData> inputAdjustmentData;
    std::shared_ptr<BatchCachedFile> inputFullSize;
    std::shared_ptr<PHAdjustmentData> outputAdjustmentData;
    std::shared_ptr<BatchCachedFile> outputFullSize;
};

/// A batch task whose step loads each asset into a windowless editing view controller and
/// lets the caller's block work on it (apply a preset, paste adjustments, export a file).
/// Library photos are downloaded first. Main queue for the steps.
class BatchAssetProcessingTask : public BatchProcessingTask {
    LM_OBJECT(BatchAssetProcessingTask)
public:
    /// (controller, asset, completion): the block must call the completion once, with no
    /// error on success; a completion dropped unanswered counts as a failure.
    using ProcessingCompletion = std::function<void(const NSError& error)>;
    using ProcessingBlock = std::function<void(PhotoEditingViewController* controller,
                                               const std::shared_ptr<PHAsset>& asset, ProcessingCompletion completion)>;
    /// YES: the caller handled the asset itself and it is skipped.
    using LiveEditBlock = std::function<bool(const std::shared_ptr<PHAsset>& asset)>;

    BatchAssetProcessingTask(const QString& name, NSQualityOfService qos);
    ~BatchAssetProcessingTask() override;

    void setProcessingBlock(ProcessingBlock block) { m_processingBlock = std::move(block); }
    void setLiveEditBlock(LiveEditBlock block) { m_liveEditBlock = std::move(block); }
    bool saveOutputArray() const { return m_saveOutputArray; }
    void setSaveOutputArray(bool save) { m_saveOutputArray = save; }
    virtual bool forExport() const { return false; }
    /// One entry per asset whose step started, in order; read once the task has finished.
    QList<BatchProcessingOutput> processingDictArray() const;
    /// The entries, handed over once: the task keeps none (nor the files they hold) after.
    QList<BatchProcessingOutput> takeProcessingDictArray();

    void runOnceForAsset(const std::shared_ptr<PHAsset>& asset, BatchStepCompletionPtr completion) override;
    /// Makes the asset's resources local (a file at once); the completion runs on the main queue.
    void downloadAsset(const std::shared_ptr<PHAsset>& asset, std::function<void(bool success, const NSError& error)> completion);
    /// "<asset name> - <status>", announced.
    void setCurrentItemForAsset(const std::shared_ptr<PHAsset>& asset, const QString& localizedStatus);

protected:
    /// Runs the processing block on a fresh editing view controller for the input.
    virtual void processAsset(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<PHContentEditingInput>& input,
                              const std::shared_ptr<AssetInfo>& assetInfo, BatchStepCompletionPtr completion,
                              bool makeContentEditingOutput, qsizetype outputIndex);
    void updateOutput(qsizetype index, const std::function<void(BatchProcessingOutput&)>& change);

private:
    void makeContentEditingOutput(const std::shared_ptr<PHAsset>& asset,
                                  const std::shared_ptr<PhotoEditingViewController>& controller,
                                  const std::shared_ptr<PHContentEditingInput>& input, BatchStepCompletionPtr completion,
                                  qsizetype outputIndex);
    void stepOnMainQueue(const std::shared_ptr<PHAsset>& asset, BatchStepCompletionPtr completion);

    ProcessingBlock m_processingBlock;
    LiveEditBlock m_liveEditBlock;
    bool m_saveOutputArray = true;
    mutable std::mutex m_outputLock;
    QList<BatchProcessingOutput> m_outputs;
};
using BatchAssetProcessingTaskPtr = std::shared_ptr<BatchAssetProcessingTask>;

/// The export variant: the block writes the file and nothing is kept.
class BatchExportTask : public BatchAssetProcessingTask {
    LM_OBJECT(BatchExportTask)
public:
    BatchExportTask(const QString& name, NSQualityOfService qos);
    bool forExport() const override { return true; }
    int stepsInFlight() const override { return m_stepsInFlight; }
    /// 2 lets the next photo be opened and decoded while the last is still rendering or
    /// being written: those parts run on one core each, the render on all of them.
    void setStepsInFlight(int steps) { m_stepsInFlight = steps; }

private:
    int m_stepsInFlight = 1;
};

class CIContext;

/// Renders previews of library photos into the persistent thumbnail cache; photos with an
/// edit keep the thumbnails their edit made. One rendering context for the whole task.
class BatchAssetThumbnailProcessingTask : public BatchAssetProcessingTask {
    LM_OBJECT(BatchAssetThumbnailProcessingTask)
public:
    BatchAssetThumbnailProcessingTask(const QString& name, NSQualityOfService qos);
    bool requiresProcessing() const override { return false; }

protected:
    void processAsset(const std::shared_ptr<PHAsset>& asset, const std::shared_ptr<PHContentEditingInput>& input,
                      const std::shared_ptr<AssetInfo>& assetInfo, BatchStepCompletionPtr completion,
                      bool makeContentEditingOutput, qsizetype outputIndex) override;

private:
    std::mutex m_contextLock;
    std::shared_ptr<CIContext> m_outputContext;
};
