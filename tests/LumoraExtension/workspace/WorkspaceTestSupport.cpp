/*
 * Gives the workspace tests their surroundings: a photo on disk, known user defaults, a started
 * edit, and exports or renders returned as plain values. The work that ends in a callback is made
 * synchronous by `waitFor`, which keeps draining the main queue and Qt's events on the calling
 * thread while it polls a condition. Blocking instead would hold up callbacks delivered through
 * that queue, so the helpers are meant to be called from the main thread.
 */
#include "WorkspaceTestSupport.h"

#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/RunningInExtension.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/EditController.h"
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/CGImage.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <future>

namespace lumora::workspace_test {

// The old value is saved in the initialiser list, before the body overwrites the global. Nested
// switches unwind in reverse order, each restoring what it found.
ExtensionSwitch::ExtensionSwitch(bool on) : m_saved(gRunningInExtension) { gRunningInExtension = on; }
ExtensionSwitch::~ExtensionSwitch() { gRunningInExtension = m_saved; }

QString writePhoto(const QString& folder, const QString& name)
{
    // The size keeps both ramps within a byte: 63 × 4 = 252 and 47 × 5 = 235. Pixel (10, 20) is
    // written as (40, 100, 128), but JPEG is lossy, so a reader should allow some tolerance.
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    const QString path = QDir(folder).filePath(name);
    return image.save(path, "JPEG", 95) ? path : QString();
}

void resetWriterDefaults()
{
    PhotoEditingViewController::initialize();
    NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
    // Removing a key, rather than writing a value, lets the next lookup fall back to what is
    // registered for it.
    standard.removeObjectForKey(QStringLiteral("Last Export Metadata Information Tag"));
    standard.removeObjectForKey(QStringLiteral("Last Export Copyright String"));
    NSUserDefaults& suite = NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
    suite.removeObjectForKey(QStringLiteral("DPI"));
    suite.removeObjectForKey(QStringLiteral("Compression Quality Percentage"));
}

void startEdit(EditController& controller, const QString& path)
{
    auto input = std::make_shared<PHContentEditingInput>();
    input->setFullSizeImageURL(QUrl::fromLocalFile(path));
    controller.startContentEditingWithInput(input, nullptr);
}

bool waitFor(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with 0
    // seconds and without pumping, and one met by the last round of events still counts.
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        dispatch_main_queue_drain();
        QCoreApplication::processEvents();
        // Leaves the processor to the threads doing the awaited work instead of spinning.
        QThread::msleep(1);
    }
    return true;
}

WriteResult writeAndWait(EditController& controller, const QUrl& url, const std::shared_ptr<PHAsset>& asset,
                         bool overrideMetadata, qint64 dpi, CGSize outputSize, bool* exportingAfterCall)
{
    // Both objects are shared with the callback because the wait can time out first; a completion
    // arriving after this function has returned then still writes to live memory.
    auto result = std::make_shared<WriteResult>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    controller.exportToURL(url, asset, sRGBColorSpace(), 8, outputSize, 0, dpi, 0, overrideMetadata, QString(), {},
                           [result, finished](const QByteArray& data, const NSError& error, bool success) {
                               result->data = data;
                               result->error = error;
                               result->success = success;
                               // Stored last, so whoever reads true also sees the three fields
                               // written before it.
                               finished->store(true);
                           });
    // Read before the first pump, while a completion that needs the main queue cannot have run
    // yet.
    if (exportingAfterCall)
        *exportingAfterCall = controller.exporting();
    result->done = waitFor([finished] { return finished->load(); });
    return *result;
}

QImage exportRender(const std::shared_ptr<EditModel>& model, CGSize size)
{
    const auto renderer = Renderer::rendererWithClassName(Renderer::rendererClassToUse(), model, model->originalURL(),
                                                          QByteArray(), QString(), true, true);
    if (!renderer || renderer->imageExtent().size.width == 0)
        return {};
    // A zero width asks for full size: an extent of 64 × 48 becomes 48 × 64 for a model turned
    // from its file.
    if (size.width == 0) {
        size = renderer->imageExtent().size;
        if (model->rotatedFromFile())
            size = CGSizeMake(size.height, size.width);
    }
    std::promise<QImage> rendered;
    renderer->renderCGImageAtSize(size, model, sRGBColorSpace(), 1.0, 0, 8, nullptr,
                                  [&rendered](const CGImageRef& image, const NSError*, bool success) {
                                      // A failed render still sets a value, a null image, so the
                                      // `get()` below returns. A promise takes only one value; a
                                      // second call would throw.
                                      rendered.set_value(success && image ? CGImageCopyQImage(image).convertToFormat(QImage::Format_RGB32)
                                                                          : QImage());
                                  });
    auto future = rendered.get_future();
    // Polls with a zero wait so that the queue keeps moving. The final `get()` returns only once
    // the value is set, which keeps the captured local promise alive until then.
    waitFor([&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
}

} // namespace lumora::workspace_test
