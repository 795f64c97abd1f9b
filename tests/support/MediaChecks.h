#pragma once

#include "tests/support/Fixtures.h"
#include "tests/support/Movies.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

/// Checks for the media tests: waiting on the event loop and comparing frames.

/// Runs the event loop and the main queue until `done` or `milliseconds` pass.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 8000);
/// Spins for a while of wall time.
void spinFor(int milliseconds);

/// Checks one pixel against a colour, allowing for the codecs' rounding.
::testing::AssertionResult hasColour(const QImage& image, int x, int y, lumora::test::MovieColour colour, int tolerance = 12);
/// Compares the image with ffmpeg's decode at a grid of points away from colour edges.
::testing::AssertionResult matchesReference(const QImage& image, const QString& referencePath, int tolerance = 12);
