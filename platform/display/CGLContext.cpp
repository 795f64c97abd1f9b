/*
 * Creates context records and makes them current, numbering them from an atomic counter so that
 * contexts made on different threads get different identifiers.
 */
#include "platform/display/CGLContext.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> g_nextContextIdentifier{1};
}

CGLContext::CGLContext(CGLPixelFormatRef pixelFormat, std::shared_ptr<const void> shareGroup)
    : m_identifier(g_nextContextIdentifier.fetch_add(1)), m_pixelFormat(std::move(pixelFormat)),
      m_shareGroup(std::move(shareGroup))
{
    // A fresh allocation serves as the group's identity: only its address is compared.
    if (!m_shareGroup)
        m_shareGroup = std::make_shared<int>(0);
}

CGLError CGLCreateContext(const CGLPixelFormatRef& pixelFormat, const CGLContextRef& share, CGLContextRef* context)
{
    // Cleared before the checks, so a failed call leaves no old context behind.
    if (context)
        context->reset();
    if (!pixelFormat || !context)
        return kCGLBadPixelFormat;
    *context = std::make_shared<const CGLContext>(pixelFormat, share ? share->m_shareGroup : nullptr);
    return kCGLNoError;
}

CGLError CGLSetCurrentContext(const CGLContextRef& context)
{
    return context && context->makeCurrent() ? kCGLNoError : kCGLBadContext;
}
