#include "LumoraExtension/panels/SharpenUIController_Mac.h"

#include "LumoraExtension/model/SharpenAdjustment.h"

const QList<SliderRowsUIController::Row>& SharpenUIController_Mac::rows() const
{
    static const QList<Row> table {
        { QStringLiteral("sharpen"), QStringLiteral("Sharpen"), 0.0, 1.0, 0.0, 0.0, 1.0,
            QStringLiteral("Change Sharpen"), -1 },
    };
    return table;
}

AdjustmentPtr SharpenUIController_Mac::makeAdjustment() const
{
    return std::make_shared<SharpenAdjustment>();
}

std::shared_ptr<SharpenAdjustment> SharpenUIController_Mac::sharpenAdjustment() const
{
    return std::dynamic_pointer_cast<SharpenAdjustment>(adjustment());
}
