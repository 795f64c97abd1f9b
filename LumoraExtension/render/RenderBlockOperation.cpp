/*
 * Guards the render size with a mutex, because width and height must be read as a pair while
 * another thread may be replacing them.
 */
#include "LumoraExtension/render/RenderBlockOperation.h"

CGSize RenderBlockOperation::renderSize() const
{
    std::lock_guard lock(m_sizeMutex);
    return m_renderSize;
}

void RenderBlockOperation::setRenderSize(CGSize size)
{
    std::lock_guard lock(m_sizeMutex);
    m_renderSize = size;
}

QString RenderBlockOperation::description() const
{
    const CGSize size = renderSize();
    return QStringLiteral("%1; size = {%2, %3}").arg(RendererBlockOperation::description()).arg(size.width).arg(size.height);
}
