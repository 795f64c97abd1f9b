#pragma once

#include <QString>

/// Foundation's geometry values. They have the layout of Core Graphics' point, size and
/// rectangle (two or four doubles), so the graphics layer converts member by member.
struct NSPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const NSPoint&, const NSPoint&) = default;
};

struct NSSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const NSSize&, const NSSize&) = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    friend bool operator==(const NSRect&, const NSRect&) = default;
};

inline NSPoint NSMakePoint(double x, double y) { return {x, y}; }
inline NSSize NSMakeSize(double width, double height) { return {width, height}; }
inline NSRect NSMakeRect(double x, double y, double width, double height)
{
    return {{x, y}, {width, height}};
}

/// "{x, y}", "{w, h}" and "{{x, y}, {w, h}}": the forms keyed archives store. Numbers are
/// written in the shortest form that reads back to the same double.
QString NSStringFromPoint(const NSPoint& point);
QString NSStringFromSize(const NSSize& size);
QString NSStringFromRect(const NSRect& rect);

/// Readers of those forms. Like the platform they are lenient: the numbers are taken in
/// order, whatever the braces; text with too few numbers gives zero values.
NSPoint NSPointFromString(const QString& text);
NSSize NSSizeFromString(const QString& text);
NSRect NSRectFromString(const QString& text);
