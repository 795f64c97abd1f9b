#pragma once

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/photos/PhotosTypes.h"

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <memory>

class PHAssetResource;

class PHAssetResourceRequestOptions : public NSObject {
    LM_OBJECT(PHAssetResourceRequestOptions)
public:
    bool isNetworkAccessAllowed() const { return m_networkAccessAllowed; }
    void setNetworkAccessAllowed(bool allowed) { m_networkAccessAllowed = allowed; }
    /// Download progress from 0 to 1 of a not-downloaded original, on a background queue.
    using ProgressHandler = std::function<void(double progress)>;
    const ProgressHandler& progressHandler() const { return m_progressHandler; }
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }

private:
    bool m_networkAccessAllowed = false;
    ProgressHandler m_progressHandler;
};

/// Delivers the bytes of asset resources. Requests run on a background queue and report there:
/// the data in chunks, then the completion once (nil error on success). An original that is not
/// downloaded needs network access; without it the completion gets an error.
class PHAssetResourceManager : public NSObject {
    LM_OBJECT(PHAssetResourceManager)
public:
    using DataReceivedHandler = std::function<void(const QByteArray& data)>;
    using CompletionHandler = std::function<void(const NSError& error)>;

    PHAssetResourceManager();
    ~PHAssetResourceManager() override;

    static std::shared_ptr<PHAssetResourceManager> defaultManager();

    /// Answers a positive request identifier.
    virtual PHAssetResourceDataRequestID requestDataForAssetResource(
        const std::shared_ptr<PHAssetResource>& resource, const PHAssetResourceRequestOptions* options,
        DataReceivedHandler dataReceivedHandler, CompletionHandler completionHandler);
    /// Writes the bytes to a new file (atomically); an existing file is an error and is left alone.
    virtual void writeDataForAssetResource(const std::shared_ptr<PHAssetResource>& resource, const QUrl& fileURL,
                                           const PHAssetResourceRequestOptions* options,
                                           CompletionHandler completionHandler);
    /// Ends a running request: its completion gets the user-cancelled error.
    virtual void cancelDataRequest(PHAssetResourceDataRequestID requestID);
};
