#include "tests/support/MediaChecks.h"

#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>

bool spinUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        dispatch_main_queue_drain();
        QThread::msleep(2);
    }
    return true;
}

void spinFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() >= milliseconds; }, milliseconds + 1000);
}

::testing::AssertionResult hasColour(const QImage& image, int x, int y, lumora::test::MovieColour colour, int tolerance)
{
    if (image.isNull() || x >= image.width() || y >= image.height())
        return ::testing::AssertionFailure() << "no pixel (" << x << ", " << y << ")";
    const QRgb pixel = image.pixel(x, y);
    if (std::abs(qRed(pixel) - colour.red) > tolerance || std::abs(qGreen(pixel) - colour.green) > tolerance
        || std::abs(qBlue(pixel) - colour.blue) > tolerance)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << qRed(pixel) << ", "
                                             << qGreen(pixel) << ", " << qBlue(pixel) << ", wanted " << colour.red
                                             << ", " << colour.green << ", " << colour.blue;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult matchesReference(const QImage& image, const QString& referencePath, int tolerance)
{
    const QImage reference(referencePath);
    if (reference.isNull())
        return ::testing::AssertionFailure() << "no reference frame at " << qPrintable(referencePath);
    if (image.size() != reference.size())
        return ::testing::AssertionFailure() << "size " << image.width() << "×" << image.height() << ", reference "
                                             << reference.width() << "×" << reference.height();
    // Sample at eighths, off the middle lines where the halves meet and chroma blurs.
    for (int j = 1; j < 8; j += 2)
        for (int i = 1; i < 8; i += 2) {
            const int x = image.width() * i / 8;
            const int y = image.height() * j / 8;
            const QRgb want = reference.pixel(x, y);
            const auto result = hasColour(image, x, y, { qRed(want), qGreen(want), qBlue(want) }, tolerance);
            if (!result)
                return result;
        }
    return ::testing::AssertionSuccess();
}
