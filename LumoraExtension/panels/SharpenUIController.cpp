#include "LumoraExtension/panels/SharpenUIController.h"

#include "LumoraExtension/model/SharpenAdjustment.h"

const QList<SliderRowsUIController::Row>& SharpenUIController::rows() const
{
    static const QList<Row> table {
        { QStringLiteral("sharpen"), QStringLiteral("Sharpen"), 0.0, 1.0, 0.0, 0.0, 1.0,
            QStringLiteral("Change Sharpen"), -1 },
    };
    return table;
}

AdjustmentPtr SharpenUIController::makeAdjustment() const
{
    return std::make_shared<SharpenAdjustment>();
}

std::shared_ptr<SharpenAdjustment> SharpenUIController::sharpenAdjustment() const
{
    return std::dynamic_pointer_cast<SharpenAdjustment>(adjustment());
}
