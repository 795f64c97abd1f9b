#pragma once

#include "platform/foundation/NSError.h"

#include <QImage>
#include <QSize>
#include <QUrl>
#include <cstdint>

class QMediaPlayer;

/// The media library's private loading: a player of its own on a local event loop, for the
/// answers that must come at once (duration, tracks, a frame). Safe from any thread; the
/// caller never waits longer than the load time-out, and no player of the caller's is used.

/// What one load learnt about a movie.
struct AVMediaLoadResult {
    NSError error; ///< null when the media loaded (and, when asked, a frame was found)
    std::int64_t durationUs = -1;
    bool hasVideo = false;
    bool hasAudio = false;
    QSize naturalSize; ///< the video track's pixels as stored
    int rotation = 0; ///< clockwise degrees that show the stored frames upright: 0, 90, 180 or 270
    QImage frame; ///< as stored, not rotated; null unless asked for and found
    std::int64_t frameStartUs = -1; ///< media time the frame starts showing
    std::int64_t frameEndUs = -1; ///< media time the next frame replaces it; -1 when unknown
};

/// Chooses the GStreamer backend of Qt Multimedia. Every entry point of the library calls it
/// before making a Qt Multimedia object: the variable is read once, by the first one.
void AVSelectMediaBackend();

/// How long a load may take before it fails (10 s unless set; tests shorten it).
int AVMediaLoadTimeoutMilliseconds();
void AVSetMediaLoadTimeoutMilliseconds(int milliseconds);

/// Loads the media's properties and, with `wantFrame`, the frame shown at `frameTimeUs`
/// (clamped into the media). A missing or unreadable file fails at once without a player.
AVMediaLoadResult AVLoadMedia(const QUrl& url, bool wantFrame, std::int64_t frameTimeUs);

/// Why a file cannot be given to a pipeline, or null: missing, unreadable, or a movie in the
/// ISO base media format (MP4, MOV) whose boxes run past the end of the file or that has no
/// movie box. The pipeline may wait forever on such a file instead of failing.
NSError AVFileOpenError(const QUrl& url);
/// The failure of a load that ran out of time.
NSError AVLoadTimeoutError(int milliseconds);
/// The error of a Qt player that failed, in the framework's domain.
NSError AVErrorFromPlayer(const QMediaPlayer& player);
/// The clockwise rotation that the player's metadata asks for (0, 90, 180, 270).
int AVRotationFromPlayer(const QMediaPlayer& player);
