#include "app/export/BatchProcessing.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <memory>

void BatchProcessing::modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, NSUndoManager* undoManager,
                                       const QString& commandName, ProcessingBlock processingBlock,
                                       LiveEditBlock liveEditBlock, std::function<void()> completion)
{
    if (completion) {
        // The end of this command's task is announced by name; the first announcement is ours.
        auto token = std::make_shared<NSObserverToken>();
        *token = NSNotificationCenter::defaultCenter().addObserverForName(
            QStringLiteral("Background Asset Modification Task Completed"), nullptr, dispatch_get_main_queue(),
            [token, commandName, completion](const NSNotification& notification) {
                if (notification.userInfo.value(QStringLiteral("commandName")).toString() != commandName || !*token)
                    return;
                *token = {};
                completion();
            });
    }
    modifyAssetArray(assets, undoManager, commandName, std::move(processingBlock), std::move(liveEditBlock));
}

void BatchProcessing::downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName,
                                         std::function<void()> completion)
{
    downloadAssetArray(assets, commandName);
    if (completion)
        dispatch_async(dispatch_get_main_queue(), std::move(completion));
}
