#pragma once

#include "platform/avfoundation/AVAsset.h"
#include "platform/graphics/CGImage.h"

/// Still images from an asset's video track.
class AVAssetImageGenerator : public NSObject {
    LM_OBJECT(AVAssetImageGenerator)

public:
    explicit AVAssetImageGenerator(AVAssetPtr asset);
    static std::shared_ptr<AVAssetImageGenerator> assetImageGeneratorWithAsset(const AVAssetPtr& asset);

    const AVAssetPtr& asset() const { return m_asset; }
    /// Off by default: images come as stored. On, the track's preferred transform turns them
    /// upright (a quarter turn exchanges width and height).
    bool appliesPreferredTrackTransform() const { return m_appliesTransform; }
    void setAppliesPreferredTrackTransform(bool applies) { m_appliesTransform = applies; }
    /// How far from the requested time the frame may lie; positive infinity by default.
    /// Frames always come from the exact time here, which every tolerance admits.
    CMTime requestedTimeToleranceBefore() const { return m_toleranceBefore; }
    void setRequestedTimeToleranceBefore(CMTime tolerance) { m_toleranceBefore = tolerance; }
    CMTime requestedTimeToleranceAfter() const { return m_toleranceAfter; }
    void setRequestedTimeToleranceAfter(CMTime tolerance) { m_toleranceAfter = tolerance; }

    /// The frame shown at `requestedTime` as an 8-bit sRGB image, decoded by a private
    /// player within the load time-out; any thread. `actualTime` is the requested time when
    /// that frame covers it, else (a time past the end) the start of the frame given.
    /// nullptr with an error when the asset fails, has no video or the time is not a number.
    CGImageRef copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime, NSError* error) const;

private:
    AVAssetPtr m_asset;
    bool m_appliesTransform = false;
    CMTime m_toleranceBefore = kCMTimePositiveInfinity;
    CMTime m_toleranceAfter = kCMTimePositiveInfinity;
};
