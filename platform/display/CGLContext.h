#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

/// OpenGL contexts of the platform's CGL, as records: which pixel format a context was
/// made for and which contexts share objects with it. No OpenGL state lives here; the
/// drawing layers own the real Qt OpenGL contexts, and Core Image contexts made "on" one
/// of these render on the processor.
using CGLError = int;
inline constexpr CGLError kCGLNoError = 0;
inline constexpr CGLError kCGLBadPixelFormat = 10002;

class CGLPixelFormat {
public:
    /// Colour and depth bits as the drawing layer asked for them.
    CGLPixelFormat(int colorBits = 24, int depthBits = 0) : m_colorBits(colorBits), m_depthBits(depthBits) {}
    int colorBits() const { return m_colorBits; }
    int depthBits() const { return m_depthBits; }

private:
    int m_colorBits;
    int m_depthBits;
};
using CGLPixelFormatRef = std::shared_ptr<const CGLPixelFormat>;

class CGLContext {
public:
    CGLContext(CGLPixelFormatRef pixelFormat, std::shared_ptr<const void> shareGroup);

    /// A number unique in the process, for logs and tests.
    std::uint64_t identifier() const { return m_identifier; }
    const CGLPixelFormatRef& pixelFormat() const { return m_pixelFormat; }
    /// Makes the bound OpenGL context current; false for a plain record, which has none.
    bool makeCurrent() const { return m_makeCurrent && (m_makeCurrent(), true); }
    /// Binds the record to a real context (an OpenGL layer's widget), made current by `makeCurrent`.
    void bind(std::function<void()> makeCurrent) { m_makeCurrent = std::move(makeCurrent); }
    /// Contexts made to share with another are in its share group.
    bool sharesObjectsWith(const CGLContext& other) const { return m_shareGroup == other.m_shareGroup; }

private:
    friend CGLError CGLCreateContext(const CGLPixelFormatRef&, const std::shared_ptr<const CGLContext>&,
                                     std::shared_ptr<const CGLContext>*);
    std::uint64_t m_identifier;
    CGLPixelFormatRef m_pixelFormat;
    std::shared_ptr<const void> m_shareGroup;
    std::function<void()> m_makeCurrent;
};
using CGLContextRef = std::shared_ptr<const CGLContext>;

/// A new context for `pixelFormat`, sharing objects with `share` when given. A missing
/// pixel format is kCGLBadPixelFormat and leaves *context null.
CGLError CGLCreateContext(const CGLPixelFormatRef& pixelFormat, const CGLContextRef& share, CGLContextRef* context);
/// Makes the context current; kCGLBadContext for a missing context or one bound to none.
inline constexpr CGLError kCGLBadContext = 10004;
CGLError CGLSetCurrentContext(const CGLContextRef& context);
