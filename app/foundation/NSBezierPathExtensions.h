#pragma once

#include "platform/graphics/CGPath.h"

class QPainterPath;

/// The Core Graphics form of a drawn path: moves, lines and curves copied, each close kept;
/// when lines or curves follow the last close (or there is none), the path is closed once
/// more at the end. An empty path gives nullptr.
CGPathRef CGPathFromBezierPath(const QPainterPath& path);
