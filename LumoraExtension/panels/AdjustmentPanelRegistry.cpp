#include "LumoraExtension/panels/AdjustmentPanelRegistry.h"

#include "LumoraExtension/workspace/ExternalEditUIController.h"

#include "LumoraExtension/panels/BlackAndWhiteUIController_Mac.h"
#include "LumoraExtension/panels/ChannelMixerUIController_Mac.h"
#include "LumoraExtension/panels/ChromaticAberrationUIController_Mac.h"
#include "LumoraExtension/panels/CurvesUIController_Mac.h"
#include "LumoraExtension/panels/LevelsUIController_Mac.h"
#include "LumoraExtension/panels/CropUIController_Mac.h"
#include "LumoraExtension/panels/DepthUIController_Mac.h"
#include "LumoraExtension/panels/PerspectiveUIController_Mac.h"
#include "LumoraExtension/panels/HSLColorUIController_Mac.h"
#include "LumoraExtension/panels/LUTUIController_Mac.h"
#include "LumoraExtension/panels/RFTUIController_Mac.h"
#include "LumoraExtension/panels/VignetteUIController_Mac.h"

#include "LumoraExtension/panels/AutoEnhanceUIController_Mac.h"
#include "LumoraExtension/panels/BasicsUIController_Mac.h"
#include "LumoraExtension/panels/EnhanceUIController_Mac.h"
#include "LumoraExtension/panels/SharpenUIController_Mac.h"
#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "LumoraExtension/panels/ToneUIController_Mac.h"
#include "LumoraExtension/panels/WhiteBalanceUIController_Mac.h"

#include <QHash>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, AdjustmentPanelRegistry::Factory> factories;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void AdjustmentPanelRegistry::registerPanelClass(const QString& panelClassName, Factory factory)
{
    std::lock_guard lock(registry().mutex);
    registry().factories.insert(panelClassName, std::move(factory));
}

std::shared_ptr<SingleAdjustmentUIController> AdjustmentPanelRegistry::makePanel(const QString& panelClassName)
{
    Factory factory;
    {
        std::lock_guard lock(registry().mutex);
        factory = registry().factories.value(panelClassName);
    }
    return factory ? factory() : nullptr;
}

bool AdjustmentPanelRegistry::hasPanelClass(const QString& panelClassName)
{
    std::lock_guard lock(registry().mutex);
    return registry().factories.contains(panelClassName);
}

QStringList AdjustmentPanelRegistry::panelClassNames()
{
    std::lock_guard lock(registry().mutex);
    return registry().factories.keys();
}

void ensurePanelClassesRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The slider panels and the other panel classes add their registration here as they
        // land; the factory list names only classes registered by then.
        AdjustmentPanelRegistry::registerPanelClass(ExternalEditUIController::staticClassName(),
                                                    [] { return std::make_shared<ExternalEditUIController>(); });

        // Depth, mix, vignette and perspective panels.
        AdjustmentPanelRegistry::registerPanelClass(DepthUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<DepthUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(BlackAndWhiteUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<BlackAndWhiteUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(ChromaticAberrationUIController_Mac::staticClassName(), [] {
            return std::make_shared<ChromaticAberrationUIController_Mac>();
        });
        AdjustmentPanelRegistry::registerPanelClass(ChannelMixerUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<ChannelMixerUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(VignetteUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<VignetteUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(PerspectiveUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<PerspectiveUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(CropUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<CropUIController_Mac>(); });
        // White balance, tone, basics, enhance and sharpen.
        AdjustmentPanelRegistry::registerPanelClass(WhiteBalanceUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<WhiteBalanceUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(ToneUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<ToneUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(BasicsUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<BasicsUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(EnhanceUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<EnhanceUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(SharpenUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<SharpenUIController_Mac>(); });
        // Curves and levels.
        AdjustmentPanelRegistry::registerPanelClass(CurvesUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<CurvesUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(LevelsUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<LevelsUIController_Mac>(); });
        // RAW processing, LUT and HSL colour.
        AdjustmentPanelRegistry::registerPanelClass(RFTUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<RFTUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(LUTUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<LUTUIController_Mac>(); });
        AdjustmentPanelRegistry::registerPanelClass(HSLColorUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<HSLColorUIController_Mac>(); });
        // The automatic enhancement, always first in the column.
        AdjustmentPanelRegistry::registerPanelClass(AutoEnhanceUIController_Mac::staticClassName(),
                                                    [] { return std::make_shared<AutoEnhanceUIController_Mac>(); });
    });
}
