#pragma once

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/graphics/CGGeometry.h"

#include <QString>
#include <QVariantMap>
#include <cmath>
#include <optional>

// The image view's picker and the crop tool, as panels with pickers hear them.
inline const QString kPickerToolStartedNotification = QStringLiteral("Picker Tool Started Notification");
inline const QString kPickerToolEndedNotification = QStringLiteral("Picker Tool Ended Notification");
inline const QString kPickerToolCoordinatePickedNotification = QStringLiteral("Picker Tool Coordinate Picked Notification");
inline const QString kStartingCropNotification = QStringLiteral("Starting Crop Notification");

/// The image point of a "Picker Tool Coordinate Picked Notification" (its "pixelInfo"'s
/// "transformedImagePoint"); none when it is missing or not a finite point.
inline std::optional<CGPoint> pickedImagePoint(const NSNotification& notification)
{
    const QVariant value
        = notification.userInfo.value(QStringLiteral("pixelInfo")).toMap().value(QStringLiteral("transformedImagePoint"));
    if (!value.canConvert<CGPoint>())
        return std::nullopt;
    const CGPoint point = value.value<CGPoint>();
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    return point;
}
