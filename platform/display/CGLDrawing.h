#pragma once

#include "platform/coreimage/CIContext.h"
#include "platform/graphics/CGGeometry.h"

#include <memory>

class QImage;

/// A surface in processor memory the functions below draw into instead of OpenGL: where OpenGL
/// is only a software rasteriser, an OpenGL layer presents through one of these and a raster
/// widget. Its image is premultiplied ARGB32, top row first, in device pixels; the drawing
/// state (viewport, projection, model-view) lives with the surface as it would with a context.
/// Main thread only.
class CGLRasterSurface {
public:
    CGLRasterSurface();
    ~CGLRasterSurface();
    CGLRasterSurface(const CGLRasterSurface&) = delete;
    CGLRasterSurface& operator=(const CGLRasterSurface&) = delete;

    /// A new size drops the pixels; the same size keeps them.
    void resize(int width, int height);
    /// The pixels as drawn; a clear still pending is carried out first.
    const QImage& image();

    struct State;

private:
    friend State* rasterState(CGLRasterSurface*);
    std::unique_ptr<State> d;
};

/// Makes the surface the drawing target of the functions below, or none (null); making an
/// OpenGL context current through a CGL record also ends it.
void CGLMakeRasterSurfaceCurrent(CGLRasterSurface* surface);
CGLRasterSurface* CGLCurrentRasterSurface();
/// A raster surface or an OpenGL context is current.
bool CGLHasCurrentTarget();
/// Clears the whole target to transparent black. On an OpenGL context a clear to transparent
/// black (the clear colour set so, every pixel written) waits for the next draw, which then
/// clears only what it leaves, or for CGLFinishDrawing.
void CGLClear();
/// Carries out a clear still waiting in the current OpenGL context: the end of a frame.
void CGLFinishDrawing();
/// The OpenGL error of the current context, 0 for none or for a raster surface.
int CGLGetError();

/// Drawing state of the current OpenGL context kept for the one small shader every draw uses
/// (no fixed-function pipeline): the viewport, an orthographic projection and the model-view,
/// which is the identity or a rotation about the z axis. All functions act on the current
/// context and do nothing without one.
void CGLSetViewport(int x, int y, int width, int height);
void CGLSetOrthographicProjection(double left, double right, double bottom, double top, double nearZ, double farZ);
void CGLSetModelViewIdentity();
/// Rotates the model-view by `degrees` about z (counter-clockwise).
void CGLRotateModelView(double degrees);
/// The viewport last set in the current context (0, 0, 0, 0 before the first).
CGRect CGLCurrentViewport();

/// Fills rectangles (in projection space) with one colour through the shader.
void CGLFillRects(const CGRect* rects, int count, double red, double green, double blue, double alpha);

/// Draws `fromRect` of the image into the current OpenGL context at `inRect` (both y up, in
/// the image's and the projection's space): rendered on the processor in the context's
/// output colour space, uploaded into one texture the current context keeps and reuses, and
/// shown as one textured quad. An empty, unbounded or non-finite rectangle, or a missing
/// context or image, draws nothing.
void CIContextDrawImageInCurrentGLContext(const CIContextPtr& context, const CIImagePtr& image, const CGRect& inRect,
                                          const CGRect& fromRect);
