#pragma once

#include "platform/avfoundation/CMTime.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QUrl>
#include <memory>
#include <mutex>

struct AVMediaLoadResult;

inline const QString AVMediaTypeVideo = QStringLiteral("vide");
inline const QString AVMediaTypeAudio = QStringLiteral("soun");

/// One track of an asset: its kind, stored size and the transform that shows it upright.
class AVAssetTrack : public NSObject {
    LM_OBJECT(AVAssetTrack)

public:
    AVAssetTrack(int trackID, QString mediaType, CGSize naturalSize, CGAffineTransform preferredTransform);

    int trackID() const { return m_trackID; }
    const QString& mediaType() const { return m_mediaType; }
    /// The frames' pixel size as stored (zero for audio).
    CGSize naturalSize() const { return m_naturalSize; }
    /// The container's rotation as the matrix that maps stored pixels (y down) to upright
    /// ones, translation included; identity when the track is stored upright.
    CGAffineTransform preferredTransform() const { return m_preferredTransform; }

    /// The transform turning a frame of `size` clockwise by `degrees` (0, 90, 180, 270).
    static CGAffineTransform transformForRotation(int degrees, CGSize size);

private:
    int m_trackID;
    QString m_mediaType;
    CGSize m_naturalSize;
    CGAffineTransform m_preferredTransform;
};

using AVAssetTrackPtr = std::shared_ptr<AVAssetTrack>;

/// A movie or sound file. An asset exists for any URL; what the file holds is loaded on the
/// first question (a private player, at most the load time-out, on the calling thread's
/// behalf) and kept. Thread-safe.
class AVAsset : public NSObject {
    LM_OBJECT(AVAsset)

public:
    explicit AVAsset(QUrl url);
    static std::shared_ptr<AVAsset> assetWithURL(const QUrl& url);

    const QUrl& URL() const { return m_url; }
    /// In milliseconds (timescale 1000); kCMTimeInvalid when the media cannot be loaded.
    CMTime duration() const;
    QList<AVAssetTrackPtr> tracks() const;
    QList<AVAssetTrackPtr> tracksWithMediaType(const QString& mediaType) const;
    /// True when the media loaded; loadError() says why not.
    bool isPlayable() const;
    NSError loadError() const;

    /// Keeps what a load of the same URL found (the image generator's loads answer the
    /// asset's questions too); ignored once the asset has loaded.
    void adoptLoadResult(const AVMediaLoadResult& result) const;

    QString description() const override;

private:
    struct Loaded {
        NSError error;
        CMTime duration = kCMTimeInvalid;
        QList<AVAssetTrackPtr> tracks;
    };
    const Loaded& loaded() const;
    static Loaded fromResult(const AVMediaLoadResult& result);

    QUrl m_url;
    mutable std::mutex m_lock;
    mutable bool m_isLoaded = false;
    mutable Loaded m_loaded;
};

using AVAssetPtr = std::shared_ptr<AVAsset>;
