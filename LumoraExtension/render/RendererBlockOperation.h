#pragma once

#include "platform/dispatch/NSOperationQueue.h"

#include <QString>
#include <atomic>

/// A block operation of the renderer with a process-wide render number, for logs.
class RendererBlockOperation : public NSBlockOperation {
public:
    /// Takes the next number of the process-wide counter.
    RendererBlockOperation();
    qint32 renderID() const { return m_renderID.load(); }
    /// "<class: address> renderID: n, address".
    virtual QString description() const;
    virtual QString className() const { return QStringLiteral("RendererBlockOperation"); }

private:
    std::atomic<qint32> m_renderID{0};
};
