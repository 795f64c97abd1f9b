#pragma once

#include <QString>

namespace lumora::test {

/// Movies made for the tests by ffmpeg (the reference decoder), once per run, in the test
/// home. Every one lasts 2 s at 25 frames a second and is 320×240 as stored: for the first
/// second its left half is red and its right half blue, for the second it is green all over.
enum class TestMovie {
    H264, ///< H.264 in MP4, with a 440 Hz AAC sound track
    H264Rotated, ///< the same stream, marked in the container as turned a quarter
    VP9, ///< VP9 in WebM, no sound
    SoundOnly, ///< 2 s of a 440 Hz tone in AAC, in an M4A file
    Truncated, ///< the first 2,000 bytes of the H.264 movie
    Garbage, ///< 4 KiB of bytes that are no movie, named .mp4
};

/// The ffmpeg program, or an empty string when it is not installed.
QString ffmpegProgram();
/// The movie's path; empty when ffmpeg is missing or failed.
QString testMovie(TestMovie movie);
/// A movie of `seconds` of ffmpeg's moving test pattern in H.264 at the size, made once per
/// size in the test home (or `folder` when given); empty on failure.
QString testPatternMovie(int width, int height, double seconds, const QString& folder = {});
/// ffmpeg's own upright decode of the movie's frame at `seconds`, as an image file; empty on
/// failure. The reference for what a frame must look like.
QString referenceFrame(const QString& moviePath, double seconds);

/// The colours the test movies are made of, as 8-bit red, green and blue.
struct MovieColour {
    int red, green, blue;
};
inline constexpr MovieColour kMovieLeft { 255, 0, 0 };
inline constexpr MovieColour kMovieRight { 0, 0, 255 };
inline constexpr MovieColour kMovieLater { 0, 255, 0 };

} // namespace lumora::test

#define LUMORA_REQUIRE_MOVIE(var, movie)                                                   \
    const QString var = ::lumora::test::testMovie(movie);                                 \
    if (var.isEmpty())                                                                     \
        GTEST_SKIP() << (::lumora::test::ffmpegProgram().isEmpty()                        \
                ? "ffmpeg is not installed: the movie tests make their movies with it"     \
                : "ffmpeg could not make the test movie")
