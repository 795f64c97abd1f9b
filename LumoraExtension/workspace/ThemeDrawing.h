#pragma once

#include "platform/graphics/CGContext.h"

#include <QColor>
#include <QString>

/// The theme's colour under `key` in sRGB; `fallback` when the theme has none.
QColor themeColor(const QString& key, const QColor& fallback = Qt::transparent);
/// Fill and stroke colours of `context` := the theme's colour under `key`.
void setThemeDrawingColor(const CGContextRef& context, const QString& key);
/// Fill and stroke colours of `context` := `color`.
void setDrawingColor(const CGContextRef& context, const QColor& color);
