#include "LumoraExtension/panels/AdjustmentUIController.h"

#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/model/EditModel.h"

#include <QSet>

namespace {

// The columns alive now, so that a notification's sender can be matched to one.
QSet<AdjustmentUIController*>& liveColumns()
{
    static QSet<AdjustmentUIController*> columns;
    return columns;
}

} // namespace

void AdjustmentUIController::registerActions(NSActionTable&) {}

AdjustmentUIController::AdjustmentUIController()
{
    liveColumns().insert(this);
}

AdjustmentUIController::~AdjustmentUIController()
{
    liveColumns().remove(this);
}

AdjustmentUIController* AdjustmentUIController::columnForNotificationObject(const void* object)
{
    for (AdjustmentUIController* column : liveColumns()) {
        if (static_cast<const void*>(column) == object)
            return column;
    }
    return nullptr;
}

void AdjustmentUIController::startEditing() {}

bool AdjustmentUIController::imageIsUnadjusted() const
{
    const auto model = editModel();
    return !model || model->adjustmentsAtDefaults();
}

QList<std::shared_ptr<Adjustment>> AdjustmentUIController::copyAdjustments() const
{
    QList<std::shared_ptr<Adjustment>> copies;
    if (const auto model = editModel()) {
        for (const auto& adjustment : model->adjustments()) {
            if (adjustment && adjustment->applied() && adjustment->canBeAddedToPresetOrClipboard())
                copies.append(adjustment->copy());
        }
    }
    return copies;
}

void AdjustmentUIController::pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace,
                                              bool, const QString&)
{
    const auto model = editModel();
    if (!model)
        return;
    QList<std::shared_ptr<Adjustment>> result;
    if (!replace) {
        for (const auto& existing : model->adjustments()) {
            bool pasted = false;
            for (const auto& adjustment : adjustments)
                pasted = pasted || (adjustment && existing && adjustment->name() == existing->name());
            if (!pasted)
                result.append(existing);
        }
    }
    for (const auto& adjustment : adjustments) {
        if (adjustment)
            result.append(adjustment->copy());
    }
    model->setAdjustments(result);
}

void AdjustmentUIController::applyAutoEnhance(NSObject*, bool, bool) {}
