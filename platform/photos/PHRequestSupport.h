#pragma once

// Shared by the image and resource managers: request identifiers, cancellation and the
// choice of the resource a request reads.

#include "platform/photos/PHLibraryDatabase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace PHRequestSupport {

struct Request {
    std::int32_t identifier = 0;
    std::atomic<bool> cancelled{false};
};

/// A new positive identifier, registered until `finish`.
std::shared_ptr<Request> beginRequest();
/// Marks a running request cancelled; unknown identifiers are ignored.
void cancel(std::int32_t identifier);
void finish(const std::shared_ptr<Request>& request);

/// The resource an image request reads for an asset: the rendered full-size photo for the
/// current version when there is one, else the photo original (the JPEG of a RAW+JPEG pair),
/// else the first resource.
std::optional<PHResourceRecord> imageResource(const QString& assetUUID, bool original, NSError* error);

/// The local file of a resource. A not-downloaded one is fetched first when the network may be
/// used (progress through the handler, which may stop it) and answers "" with *inCloud set and a
/// network-access-required error when it may not. "" with the error on failure.
QString localFile(const PHResourceRecord& resource, bool networkAccessAllowed,
                  const std::function<void(double progress, bool* stop)>& progress, bool* inCloud, NSError* error);

} // namespace PHRequestSupport
