#pragma once

#include <QString>

class QWidget;

/// Frame setters that keep the other dimension or coordinate.
void setWidth(QWidget* view, int width);
void setHeight(QWidget* view, int height);
void setX(QWidget* view, int x);
void setY(QWidget* view, int y);

/// "(Class*) 0x…: frame = …, bounds = …, 0x<superview>" for diagnostics.
QString frameDesc(const QWidget* view);
/// "(Class*) 0x…: frame = …, bounds = …\nsuperview = <superview description>".
QString frameDescSuperviews(const QWidget* view);
