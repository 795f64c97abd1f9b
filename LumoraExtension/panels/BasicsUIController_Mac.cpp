#include "LumoraExtension/panels/BasicsUIController_Mac.h"

#include "LumoraExtension/model/BasicsAdjustment.h"

const QList<SliderRowsUIController::Row>& BasicsUIController_Mac::rows() const
{
    static const QList<Row> table {
        { QStringLiteral("brightness"), QStringLiteral("Brightness"), 0.5, 1.5, 1.0, 0.5, 1.5,
            QStringLiteral("Change Brightness"), -1 },
        { QStringLiteral("contrast"), QStringLiteral("Contrast"), 0.0, 2.0, 1.0, 0.0, 2.0,
            QStringLiteral("Change Contrast"), -1 },
        { QStringLiteral("saturation"), QStringLiteral("Saturation"), 0.0, 2.0, 1.0, 0.0, 2.0,
            QStringLiteral("Change Saturation"), -1 },
        { QStringLiteral("vibrancy"), QStringLiteral("Vibrancy"), -1.0, 1.0, 0.0, -1.0, 1.0,
            QStringLiteral("Change Vibrancy"), -1 },
    };
    return table;
}

AdjustmentPtr BasicsUIController_Mac::makeAdjustment() const
{
    return std::make_shared<BasicsAdjustment>();
}

std::shared_ptr<BasicsAdjustment> BasicsUIController_Mac::basicsAdjustment() const
{
    return std::dynamic_pointer_cast<BasicsAdjustment>(adjustment());
}
