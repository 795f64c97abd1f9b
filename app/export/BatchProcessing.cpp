#include "app/export/BatchProcessing.h"

#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

#include <QAction>
#include <algorithm>

BatchProcessing& BatchProcessing::sharedBatchProcessing()
{
    static BatchProcessing* shared = new BatchProcessing();
    return *shared;
}

void BatchProcessing::rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>& assets, long priority,
                                                 bool userInitiated)
{
    Thumbnailer& thumbnailer = Thumbnailer::sharedThumbnailer();
    const auto level = std::int32_t(std::clamp(priority, 0L, 2L));
    for (const auto& asset : assets) {
        if (!isURLAsset(asset))
            continue;
        if (const auto operation = thumbnailer.thumbnailOperationForAsset(asset, level, userInitiated, nullptr))
            thumbnailer.addOperation(operation);
    }
}

void BatchProcessing::updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action,
                                       const QVariant& representedObject)
{
    if (!menu)
        return;
    menu->removeAllItems();
    const auto& presets = PresetManager::sharedPresetManager().presets();
    for (qsizetype index = 0; index < presets.size(); ++index) {
        const auto& preset = presets.at(index);
        auto item = std::make_shared<NSMenuItem>(preset ? preset->name() : QString(), action, QString());
        item->setTarget(target);
        item->setTag(long(index));
        item->setRepresentedObject(representedObject);
        menu->addItem(item);
    }
}
