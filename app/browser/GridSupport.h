#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <memory>

/// Small helpers the grid's sources share.
namespace grid {

inline const QString kItemSelectionChangedNotification = QStringLiteral("Item Selection Changed Notification");

/// The theme's colour under `key`; an invalid colour for a missing one.
QColor themeColor(const QString& key);

/// Runs `block` on the main queue `seconds` later unless `alive` has expired by then (the
/// grid that asked has gone).
void afterOnMainQueue(double seconds, const std::weak_ptr<bool>& alive, std::function<void()> block);

} // namespace grid
