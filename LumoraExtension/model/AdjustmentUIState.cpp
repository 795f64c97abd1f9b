/*
 * Keeps shared pointers to one state's panel controllers, and describes the state by listing their
 * addresses, so two descriptions can be compared by controller identity; a null entry is still
 * listed, as a null address.
 */
#include "LumoraExtension/model/AdjustmentUIState.h"

#include <QStringList>

AdjustmentUIState::AdjustmentUIState()
{
    m_adjustmentControllerArray.reserve(20);
}

AdjustmentUIState::AdjustmentUIState(ControllerArray adjustmentControllerArray)
    : m_adjustmentControllerArray(std::move(adjustmentControllerArray))
{
}

QString AdjustmentUIState::description() const
{
    QStringList controllers;
    for (const auto& controller : m_adjustmentControllerArray)
        controllers << QString::asprintf("%p", static_cast<const void*>(controller.get()));
    return QStringLiteral("%1: <%2> Controllers = (%3)")
        .arg(className(), QString::asprintf("%p", static_cast<const void*>(this)), controllers.join(QStringLiteral(", ")));
}
