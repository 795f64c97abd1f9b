// Batch exports whose callers name the files: each asset is rendered by the batch's
// windowless editor into the file its caller chose.
#include "app/export/BatchProcessing.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/foundation/NSError.h"

void BatchProcessing::exportAssetsRenderingFiles(const QList<std::shared_ptr<PHAsset>>& assets,
    const QString& commandName, ExportRenderingBlock block, std::function<void()> completionHandler)
{
    exportAssets(
        assets, commandName,
        [block](PhotoEditingViewController* editor, const std::shared_ptr<PHAsset>& asset,
            BatchAssetProcessingTask::ProcessingCompletion done) {
            const RenderToFile render
                = [editor](const ExportRender& file, std::function<void(bool, const NSError&)> rendered) {
                      if (!editor) {
                          rendered(false, errorWithCode(1));
                          return;
                      }
                      editor->saveEditsToURL(file.url, file.colorSpace, file.depth, QString(),
                          CGSizeMake(0, 0), file.compression, file.dpi, 0,
                          [rendered](const QByteArray&, const NSError& error, bool success) {
                              rendered(success, error);
                          });
                  };
            if (block)
                block(asset, render, std::move(done));
            else
                done(NSError());
        },
        std::move(completionHandler));
}
