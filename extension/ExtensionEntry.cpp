// The module's one exported function and the table behind it: the host's plain-C calls turned
// into the editing view controller's protocol. Everything runs on the host's main thread.
#include "LumoraExtension/workspace/PhotoEditingViewController.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/DispatchLeaving.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSBundleResources.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHEditingExtension.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dlfcn.h>
#include <mutex>

namespace {

const QString kExtensionBundleIdentifier = QStringLiteral("com.orvane.Lumora.LumoraExtension");

// One edit: the controller and the window its view lives in. The host embeds the window as a
// plain child; the editor still finds it as its window (undo, sheets).
struct Editing {
    std::unique_ptr<PhotoEditingViewController> controller;
    std::unique_ptr<NSWindow> window;
};

Editing* editing(void* controller)
{
    return static_cast<Editing*>(controller);
}

// Renders, histograms and finishing writes run on this module's own worker threads. One still
// running when the host ends meets the module's statics being destroyed under it, so the work
// is let finish first: when an edit goes, and once more as the host's application object goes.
constexpr std::int64_t kWorkersLeaveNanoseconds = 20LL * 1000 * 1000 * 1000;

void letWorkersFinish()
{
    if (!dispatch_workers_wait_idle(kWorkersLeaveNanoseconds))
        NSLogf("the editor's background work did not finish in time");
}

// Before the controller's class set-up: the standard defaults domain is named after the bundle,
// and the interface file and string tables are found through it.
void prepareProcess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&prepareProcess), &info) && info.dli_fname) {
            const QString beside = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir().filePath(QStringLiteral("Resources"));
            if (QFileInfo(beside).isDir())
                NSBundleSetMainResourceFallback(beside);
        }
        NSBundle::mainBundle().setBundleIdentifier(kExtensionBundleIdentifier);
        if (QCoreApplication::instance())
            qAddPostRoutine(letWorkersFinish);
    });
}

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// The host's adjustment data is outside input: missing fields read as empty.
PHAdjustmentDataPtr adjustmentDataFrom(const PHEditingAdjustmentData* data)
{
    if (!data)
        return nullptr;
    QByteArray bytes;
    if (data->data && data->length > 0 && data->length <= size_t(std::numeric_limits<qsizetype>::max()))
        bytes = QByteArray(static_cast<const char*>(data->data), qsizetype(data->length));
    return std::make_shared<PHAdjustmentData>(text(data->formatIdentifier), text(data->formatVersion), bytes);
}

bool moveRendered(const QString& from, const QString& to, QString* problem)
{
    if (from.isEmpty() || !QFileInfo(from).isFile()) {
        *problem = QStringLiteral("the rendered image was not written");
        return false;
    }
    if (QFile::rename(from, to))
        return true;
    // Another file system: copy, then drop ours.
    if (QFile::copy(from, to)) {
        QFile::remove(from);
        return true;
    }
    *problem = QStringLiteral("the rendered image could not be handed to the host");
    return false;
}

void* createController()
{
    try {
        prepareProcess();
        auto made = std::make_unique<Editing>();
        made->controller = PhotoEditingViewController::makeFromInterfaceFile();
        made->window = std::make_unique<NSWindow>(NSMakeRect(0, 0, 1100, 720));
        made->window->setContentView(made->controller->view());
        return made.release();
    } catch (const std::exception& error) {
        NSLogf("the editing controller could not be made: %s", error.what());
    }
    return nullptr;
}

void destroyController(void* controller)
{
    std::unique_ptr<Editing> edit(editing(controller));
    if (!edit)
        return;
    // The controller detaches its views from the interface file's objects first.
    edit->controller.reset();
    edit->window.reset();
    letWorkersFinish();
}

void* view(void* controller)
{
    Editing* edit = editing(controller);
    return edit ? static_cast<QWidget*>(edit->window.get()) : nullptr;
}

int canHandleAdjustmentData(void* controller, const PHEditingAdjustmentData* data)
{
    Editing* edit = editing(controller);
    return edit && edit->controller->canHandleAdjustmentData(adjustmentDataFrom(data)) ? 1 : 0;
}

void startContentEditing(void* controller, const PHEditingInput* given, const char* placeholderImagePath)
{
    Editing* edit = editing(controller);
    if (!edit || !given)
        return;
    auto input = std::make_shared<PHContentEditingInput>();
    input->setMediaType(PHAssetMediaType(given->mediaType));
    input->setUniformTypeIdentifier(text(given->uniformTypeIdentifier));
    const QString path = given->fullSizeImagePath ? QFile::decodeName(given->fullSizeImagePath) : QString();
    if (!path.isEmpty())
        input->setFullSizeImageURL(QUrl::fromLocalFile(path));
    const int orientation = given->fullSizeImageOrientation;
    input->setFullSizeImageOrientation(orientation >= 1 && orientation <= 8 ? orientation : 1);
    input->setAdjustmentData(adjustmentDataFrom(given->adjustmentData));
    const QString placeholderPath = placeholderImagePath ? QFile::decodeName(placeholderImagePath) : QString();
    const NSImagePtr placeholder = placeholderPath.isEmpty() ? nullptr : NSImage::imageWithContentsOfFile(placeholderPath);
    try {
        // Photos lays the view out for showing before it hands over the input: the appearance
        // set-up hides the loading view, which the start then shows until the first render.
        edit->controller->viewWillAppear();
        edit->controller->startContentEditingWithInput(input, placeholder);
    } catch (const std::exception& error) {
        NSLogf("the edit could not start: %s", error.what());
    }
}

void finishContentEditing(void* controller, const char* renderedContentPath, PHEditingFinishCallback callback,
                          void* context)
{
    Editing* edit = editing(controller);
    if (!callback)
        return;
    const QString target = renderedContentPath ? QFile::decodeName(renderedContentPath) : QString();
    if (!edit || target.isEmpty()) {
        callback(context, 0, nullptr, "no place for the rendered image");
        return;
    }
    edit->controller->finishContentEditingWithCompletionHandler(
        [callback, context, target](const std::shared_ptr<PHContentEditingOutput>& output, bool success,
                                    const NSError& error) {
            QString problem;
            if (!success || !output || !output->adjustmentData())
                problem = error ? error.localizedDescription() : QStringLiteral("the edit could not be rendered");
            else
                moveRendered(output->renderedContentURL().toLocalFile(), target, &problem);
            if (!problem.isEmpty()) {
                const QByteArray message = problem.toUtf8();
                callback(context, 0, nullptr, message.constData());
                return;
            }
            const PHAdjustmentDataPtr stored = output->adjustmentData();
            const QByteArray identifier = stored->formatIdentifier().toUtf8();
            const QByteArray version = stored->formatVersion().toUtf8();
            const QByteArray bytes = stored->data();
            const PHEditingAdjustmentData data{identifier.constData(), version.constData(), bytes.constData(),
                                               size_t(bytes.size())};
            callback(context, 1, &data, nullptr);
        });
}

void cancelContentEditing(void* controller)
{
    if (Editing* edit = editing(controller))
        edit->controller->cancelContentEditing();
}

int shouldShowCancelConfirmation(void* controller)
{
    Editing* edit = editing(controller);
    return edit && edit->controller->shouldShowCancelConfirmation() ? 1 : 0;
}

const PHEditingExtensionInterface kInterface{PH_EDITING_EXTENSION_ABI_VERSION,
                                             sizeof(PHEditingExtensionInterface),
                                             createController,
                                             destroyController,
                                             view,
                                             canHandleAdjustmentData,
                                             startContentEditing,
                                             finishContentEditing,
                                             cancelContentEditing,
                                             shouldShowCancelConfirmation};

} // namespace

extern "C" __attribute__((visibility("default"))) const PHEditingExtensionInterface* PHEditingExtensionEntry()
{
    return &kInterface;
}
