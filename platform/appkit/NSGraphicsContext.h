#pragma once

#include "platform/graphics/CGContext.h"

#include <QImage>

/// The drawing context of a view's drawRect:. Its CG context covers the view's bounds in
/// points (y up, or y down for a flipped view) at the screen's scale, and is made only when
/// first asked for; what it draws is composited over the widget when drawRect: returns.
class NSGraphicsContext {
public:
    NSGraphicsContext(double width, double height, double scale, bool flipped);
    ~NSGraphicsContext();
    NSGraphicsContext(const NSGraphicsContext&) = delete;
    NSGraphicsContext& operator=(const NSGraphicsContext&) = delete;

    /// The context of the drawRect: running now; nullptr outside one.
    static NSGraphicsContext* currentContext();
    static void setCurrentContext(NSGraphicsContext* context);

    CGContextRef CGContext();
    bool isFlipped() const { return m_flipped; }
    bool hasDrawn() const { return m_context != nullptr; }
    /// What was drawn, at the context's pixel size, device pixel ratio set.
    QImage image() const;

private:
    double m_width, m_height, m_scale;
    bool m_flipped;
    CGContextRef m_context;
    NSGraphicsContext* m_previous = nullptr;
};
