/*
 * Numbers operations from one atomic counter, so two threads constructing at once still get
 * different numbers.
 */
#include "LumoraExtension/render/RendererBlockOperation.h"

namespace {
std::atomic<qint32> g_renderIDCounter{0};

QString pointerText(const void* pointer)
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(pointer), 0, 16);
}
} // namespace

// fetch_add returns the value before the addition, so the first operation gets 1.
RendererBlockOperation::RendererBlockOperation() { m_renderID.store(g_renderIDCounter.fetch_add(1) + 1); }

QString RendererBlockOperation::description() const
{
    const QString base = QStringLiteral("<%1: %2>").arg(className(), pointerText(this));
    return QStringLiteral("%1 renderID: %2, %3").arg(base).arg(renderID()).arg(pointerText(this));
}
