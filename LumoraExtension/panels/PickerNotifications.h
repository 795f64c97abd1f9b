#pragma once

#include <QString>

// The image view's picker and the crop tool, as panels with pickers hear them.
inline const QString kPickerToolStartedNotification = QStringLiteral("Picker Tool Started Notification");
inline const QString kPickerToolEndedNotification = QStringLiteral("Picker Tool Ended Notification");
inline const QString kPickerToolCoordinatePickedNotification = QStringLiteral("Picker Tool Coordinate Picked Notification");
inline const QString kStartingCropNotification = QStringLiteral("Starting Crop Notification");
