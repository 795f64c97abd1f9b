#include "LumoraExtension/panels/ToneUIController_Mac.h"

#include "LumoraExtension/model/ToneAdjustment.h"

#include <limits>

namespace {
constexpr double kNoClampLow = -std::numeric_limits<double>::infinity();
constexpr double kNoClampHigh = std::numeric_limits<double>::infinity();
} // namespace

const QList<SliderRowsUIController::Row>& ToneUIController_Mac::rows() const
{
    static const QList<Row> table {
        { QStringLiteral("exposure"), QStringLiteral("Exposure"), -4.0, 4.0, 0.0, kNoClampLow, kNoClampHigh,
            QStringLiteral("Change Exposure"), 1 },
        { QStringLiteral("highlights"), QStringLiteral("Highlights"), 0.25, 1.0, 1.0, kNoClampLow,
            kNoClampHigh, QStringLiteral("Change Highlights"), 1 },
        { QStringLiteral("shadows"), QStringLiteral("Shadows"), 0.0, 1.0, 0.0, kNoClampLow, kNoClampHigh,
            QStringLiteral("Change Shadows"), 0 },
        { QStringLiteral("recovery"), QStringLiteral("Recovery"), 0.0, 1.0, 0.0, kNoClampLow, kNoClampHigh,
            QStringLiteral("Change Recovery"), 1 },
    };
    return table;
}

AdjustmentPtr ToneUIController_Mac::makeAdjustment() const
{
    return std::make_shared<ToneAdjustment>();
}

std::shared_ptr<ToneAdjustment> ToneUIController_Mac::toneAdjustment() const
{
    return std::dynamic_pointer_cast<ToneAdjustment>(adjustment());
}
