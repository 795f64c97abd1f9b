#include "LumoraExtension/panels/EnhanceUIController_Mac.h"

#include "LumoraExtension/model/EnhanceAdjustment.h"

const QList<SliderRowsUIController::Row>& EnhanceUIController_Mac::rows() const
{
    static const QList<Row> table {
        { QStringLiteral("definition"), QStringLiteral("Definition"), 0.0, 1.0, 0.0, 0.0, 1.0,
            QStringLiteral("Change Definition"), -1 },
        { QStringLiteral("deepen"), QStringLiteral("Deepen"), 0.0, 2.0, 0.0, 0.0, 2.0,
            QStringLiteral("Change Deepen"), -1 },
        { QStringLiteral("lighten"), QStringLiteral("Lighten"), 0.0, 2.0, 0.0, 0.0, 2.0,
            QStringLiteral("Change Lighten"), -1 },
    };
    return table;
}

AdjustmentPtr EnhanceUIController_Mac::makeAdjustment() const
{
    return std::make_shared<EnhanceAdjustment>();
}

std::shared_ptr<EnhanceAdjustment> EnhanceUIController_Mac::enhanceAdjustment() const
{
    return std::dynamic_pointer_cast<EnhanceAdjustment>(adjustment());
}

QList<QPair<QString, double>> EnhanceUIController_Mac::extraDefaults() const
{
    return { { QStringLiteral("overlay"), 0.0 } };
}
