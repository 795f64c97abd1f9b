#include "app/export/BatchAssetProcessingTask.h"

#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetResourceDownloader.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditDocumentManager.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/PHEditDocument.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/raw/RAWUtilities.h"
#include "LumoraExtension/library/BackgroundTaskManager.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "platform/coreimage/CIContext.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingInput.h"

#include "platform/foundation/NSFileManager.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

constexpr qint64 kAssetCouldNotBeOpened = 213;

// A photo the work was asked for but could not start on is reported, never passed over.
NSError couldNotOpen()
{
    return NSError(QStringLiteral("com.orvane"), kAssetCouldNotBeOpened,
                   {{NSLocalizedDescriptionKey, localizedString(QStringLiteral("Batch asset could not be opened"))}});
}

} // namespace

BatchAssetProcessingTask::BatchAssetProcessingTask(const QString& name, NSQualityOfService qos)
    : BatchProcessingTask(name, qos)
{
}

BatchAssetProcessingTask::~BatchAssetProcessingTask() = default;

QList<BatchProcessingOutput> BatchAssetProcessingTask::processingDictArray() const
{
    std::lock_guard<std::mutex> guard(m_outputLock);
    return m_outputs;
}

QList<BatchProcessingOutput> BatchAssetProcessingTask::takeProcessingDictArray()
{
    std::lock_guard<std::mutex> guard(m_outputLock);
    return std::exchange(m_outputs, {});
}

void BatchAssetProcessingTask::updateOutput(qsizetype index, const std::function<void(BatchProcessingOutput&)>& change)
{
    std::lock_guard<std::mutex> guard(m_outputLock);
    if (index >= 0 && index < m_outputs.size())
        change(m_outputs[index]);
}

void BatchAssetProcessingTask::setCurrentItemForAsset(const std::shared_ptr<PHAsset>& asset, const QString& localizedStatus)
{
    setCurrentItem(QStringLiteral("%1 - %2").arg(assetName(asset), localizedStatus));
    BackgroundTaskManager::sharedBGTaskManager().updatedTaskInfo(selfAs<BackgroundTask>());
}

void BatchAssetProcessingTask::runOnceForAsset(const std::shared_ptr<PHAsset>& asset, BatchStepCompletionPtr completion)
{
    const auto self = selfAs<BatchAssetProcessingTask>();
    dispatch_async_main_queue([self, asset, completion] { self->stepOnMainQueue(asset, completion); });
}

void BatchAssetProcessingTask::stepOnMainQueue(const std::shared_ptr<PHAsset>& asset, BatchStepCompletionPtr completion)
{
    if (m_liveEditBlock && m_liveEditBlock(asset))
        return completion->finish();
    // The editor behaves as the application's from here on.
    gRunningInExtension = false;
    const std::shared_ptr<PHContentEditingInput> liveInput =
        isURLAsset(asset) ? liveContentEditingInputForAsset(asset) : nullptr;
    qsizetype index = 0;
    {
        std::lock_guard<std::mutex> guard(m_outputLock);
        m_outputs.append(BatchProcessingOutput());
        index = m_outputs.size() - 1;
    }

    const auto self = selfAs<BatchAssetProcessingTask>();
    downloadAsset(asset, [self, asset, completion, liveInput, index](bool, const NSError&) {
        // A failed download is no error: the document supplies what it can.
        if (!self->requiresProcessing())
            return self->processAsset(asset, liveInput, nullptr, completion, false, index);
        if (!self->m_processingBlock)
            return completion->finish();
        if (liveInput)
            return self->processAsset(asset, liveInput, nullptr, completion, false, index);

        const std::shared_ptr<EditDocument> document =
            EditDocumentManager::sharedManager().editDocumentForAsset(asset, true, false);
        if (!document)
            return completion->finish(couldNotOpen());
        if (self->m_saveOutputArray)
            self->updateOutput(index, [&](BatchProcessingOutput& output) {
                output.document = document;
                output.inputData = document->adjustmentData();
            });
        const bool makeOutput = dynamic_cast<PHEditDocument*>(document.get()) && !self->forExport();
        document->contentEditingInputWithRAWPlusJPEGOverride(
            false, false,
            [self, asset](double progress) {
                if (progress > 0 && progress < 1)
                    dispatch_async_main_queue([self, asset] {
                        self->setCurrentItemForAsset(asset, localizedString(QStringLiteral("Preparing")));
                    });
            },
            [self, asset, completion, index, makeOutput](const std::shared_ptr<PHContentEditingInput>& input,
                                                         const std::shared_ptr<AssetInfo>& info, const QString&,
                                                         const NSError&) {
                dispatch_async_main_queue([self, asset, completion, index, makeOutput, input, info] {
                    self->setCurrentItemForAsset(asset, localizedString(QStringLiteral("Processing")));
                    self->processAsset(asset, input, info, completion, makeOutput, index);
                });
            });
    });
}

void BatchAssetProcessingTask::downloadAsset(const std::shared_ptr<PHAsset>& asset,
                                             std::function<void(bool, const NSError&)> completion)
{
    if (!asset || isURLAsset(asset)) {
        dispatch_async_main_queue([completion] { completion(true, NSError()); });
        return;
    }
    // One downloader per asset, kept until its answer reached the main queue: steps may
    // overlap, so a later asset must not drop an earlier one's downloader.
    auto downloader = std::make_shared<AssetResourceDownloader>(1);
    auto keep = std::make_shared<std::shared_ptr<AssetResourceDownloader>>(downloader);
    const auto self = selfAs<BatchAssetProcessingTask>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    downloader->downloadAllResourcesForAssets(
        {asset}, nullptr,
        [self, started](const std::shared_ptr<PHAsset>& item, qsizetype, double progress, bool* stop) {
            if (self->cancelled() && stop)
                *stop = true;
            if (progress > 0 && progress < 1) {
                started->store(true);
                dispatch_async_main_queue([self, item] {
                    self->setCurrentItemForAsset(item, localizedString(QStringLiteral("Downloading")));
                });
            }
        },
        nullptr,
        [self, asset, started, completion, keep](bool success, bool, const NSError& error, qint64) {
            dispatch_async_main_queue([self, asset, started, completion, success, error, keep] {
                keep->reset();
                if (started->load())
                    self->setCurrentItemForAsset(asset, localizedString(QStringLiteral("Preparing")));
                completion(success, error);
            });
        });
}

void BatchAssetProcessingTask::processAsset(const std::shared_ptr<PHAsset>& asset,
                                            const std::shared_ptr<PHContentEditingInput>& input,
                                            const std::shared_ptr<AssetInfo>& assetInfo,
                                            BatchStepCompletionPtr completion, bool makeContentEditingOutput,
                                            qsizetype outputIndex)
{
    if (!m_processingBlock)
        return completion->finish();
    if (!input)
        return completion->finish(couldNotOpen());
    std::shared_ptr<PhotoEditingViewController> controller = PhotoEditingViewController::makeFromInterfaceFile();
    controller->view();
    controller->setAsset(asset);
    controller->startContentEditingWithInput(input, std::make_shared<NSImage>());

    CIFilterPtr rawFilter;
    if (catalinaOrLater() && assetInfo && !assetInfo->rawImageData().isEmpty())
        rawFilter = RAWUtilities::rawFilterWithImageData(assetInfo->rawImageData(), assetInfo->uti());
    if (!rawFilter)
        rawFilter = RAWUtilities::rawFilterWithURL(input->fullSizeImageURL());
    if (!rawFilter)
        return completion->finish(couldNotOpen());
    if (AdjustmentUIController* column = controller->adjustmentUIController())
        column->rawFilterLoaded(rawFilter);

    const auto self = selfAs<BatchAssetProcessingTask>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Released on the main queue once answered, whoever keeps a copy of the completion.
    auto holder = std::make_shared<std::shared_ptr<PhotoEditingViewController>>(controller);
    const auto done = [self, asset, input, holder, completion, answered, makeContentEditingOutput,
                       outputIndex](const NSError& error) {
        if (answered->exchange(true))
            return;
        const std::shared_ptr<PhotoEditingViewController> controller = std::move(*holder);
        if (error)
            return completion->finish(error);
        const bool keep = self->m_saveOutputArray;
        if (makeContentEditingOutput) {
            self->updateOutput(outputIndex, [&](BatchProcessingOutput& output) { output.asset = asset; });
            return self->makeContentEditingOutput(asset, controller, input, completion, outputIndex);
        }
        if (keep) {
            QByteArray data = controller->serializedDataForEdits();
            self->updateOutput(outputIndex, [&](BatchProcessingOutput& output) {
                output.asset = asset;
                output.outputData = data.isNull() ? QByteArray("") : data;
                output.hasOutputData = true;
            });
        }
        completion->finish();
    };
    m_processingBlock(controller.get(), asset, [done](const NSError& error) {
        // The controller is touched on the main queue only, whichever thread answers.
        dispatch_async_main_queue([done, error] { done(error); });
    });
}

std::shared_ptr<BatchCachedFile> BatchCachedFile::withContentsOfFile(const QString& source)
{
    const QUrl caches = NSFileManager::defaultManager().URLForDirectory(NSCachesDirectory, NSUserDomainMask, QUrl(), true);
    const QString folder = QDir(caches.toLocalFile()).filePath(QStringLiteral("Batch Undo"));
    if (!QDir().mkpath(folder))
        return nullptr;
    const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.')
                                               + QFileInfo(source).suffix());
    if (!QFile::copy(source, path))
        return nullptr;
    return std::shared_ptr<BatchCachedFile>(new BatchCachedFile(path));
}

BatchCachedFile::~BatchCachedFile()
{
    QFile::remove(m_path);
}

void BatchAssetProcessingTask::makeContentEditingOutput(const std::shared_ptr<PHAsset>& asset,
                                                        const std::shared_ptr<PhotoEditingViewController>& controller,
                                                        const std::shared_ptr<PHContentEditingInput>& input,
                                                        BatchStepCompletionPtr completion, qsizetype outputIndex)
{
    setCurrentItemForAsset(asset, localizedString(QStringLiteral("Downloading")));
    const auto self = selfAs<BatchAssetProcessingTask>();
    EditDocument::finishProcessingUsingPhotoEditingViewController(
        *controller, input,
        [self, asset, controller, completion, outputIndex](bool success, const NSError& error,
                                                          const std::shared_ptr<PHContentEditingOutput>& output) {
            dispatch_async_main_queue([=] {
                if (!success || !output)
                    return completion->finish(error);
                // Changed exactly when the edit would store adjustment data.
                const EditModelPtr model = controller->editController() ? controller->editController()->editModel()
                                                                        : nullptr;
                const bool adjusted = model && !model->adjustmentsAtDefaults();
                // The state before the work: the photo's input as Photos holds it (any
                // program's data), and the full-size image it showed.
                auto anyData = std::make_shared<PHContentEditingInputRequestOptions>();
                anyData->canHandleAdjustmentData = [](const PHAdjustmentDataPtr&) { return true; };
                asset->requestContentEditingInputWithOptions(
                    anyData.get(), [=](const PHContentEditingInputPtr& first, const QVariantMap&) {
                        (void)anyData;
                        asset->requestContentEditingInputWithOptions(
                            nullptr, [=](const PHContentEditingInputPtr& plain, const QVariantMap&) {
                                self->updateOutput(outputIndex, [&](BatchProcessingOutput& out) {
                                    out.contentEditingInput = first;
                                    out.inputAdjustmentData = first ? first->adjustmentData() : nullptr;
                                    if (first && first->adjustmentData() && plain)
                                        out.inputFullSize =
                                            BatchCachedFile::withContentsOfFile(plain->fullSizeImageURL().toLocalFile());
                                    if (adjusted) {
                                        const QString rendered = output->renderedContentURL().toLocalFile();
                                        out.outputFullSize = BatchCachedFile::withContentsOfFile(rendered);
                                        out.outputAdjustmentData = output->adjustmentData();
                                        QFile::remove(rendered);
                                    }
                                });
                                completion->finish();
                            });
                    });
            });
        });
}

BatchExportTask::BatchExportTask(const QString& name, NSQualityOfService qos)
    : BatchAssetProcessingTask(name, qos)
{
    setSaveOutputArray(false);
}

BatchAssetThumbnailProcessingTask::BatchAssetThumbnailProcessingTask(const QString& name, NSQualityOfService qos)
    : BatchAssetProcessingTask(name, qos)
{
}

void BatchAssetThumbnailProcessingTask::processAsset(const std::shared_ptr<PHAsset>& asset,
                                                     const std::shared_ptr<PHContentEditingInput>&,
                                                     const std::shared_ptr<AssetInfo>&,
                                                     BatchStepCompletionPtr completion, bool, qsizetype)
{
    if (!asset || AssetMetadataManager::sharedAssetMetadataManager()->assetIsAdjusted(asset) || !catalinaOrLater())
        return completion->finish();
    const auto self = selfAs<BatchAssetThumbnailProcessingTask>();
    asset->requestContentEditingInputWithOptions(
        nullptr, [self, asset, completion](const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap& info) {
            const QUrl url = input ? input->fullSizeImageURL() : QUrl();
            if (info.contains(PHContentEditingInputErrorKey) || url.isEmpty())
                return completion->finish();
            QFile file(url.toLocalFile());
            if (!file.open(QIODevice::ReadOnly))
                return completion->finish();
            const QByteArray bytes = file.readAll();
            QVariantMap metadata;
            if (const CIImagePtr preview = RAWUtilities::ciPreviewImageWithFullSizeData(bytes, utiForURL(url), &metadata,
                                                                                         nullptr)) {
                CIContextPtr context;
                {
                    std::lock_guard<std::mutex> guard(self->m_contextLock);
                    if (!self->m_outputContext)
                        self->m_outputContext = CIContext::contextWithOptions();
                    context = self->m_outputContext;
                }
                RAWUtilities::saveImageToPersistentCache(preview, metadata, asset, context);
            }
            completion->finish();
        });
}
