/*
 * Implements a photo editing extension that inverts an image and keeps the number of inversions as
 * one byte of adjustment data. The host gets a function table from the exported entry point,
 * creates a controller and hands it back as an opaque pointer. start loads the image and the
 * earlier count; finish writes the result and answers through the callback.
 */
#include "platform/photos/PHEditingExtension.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <cstring>

namespace {

constexpr const char* kFormat = "org.example.invert";

struct Controller {
    // Deleted by destroyController, so the host must not delete it.
    QLabel* view = new QLabel;
    QImage image;
    int edits = 0; // how many times this photo was inverted, kept in the adjustment data
};

void* createController()
{
    return new Controller;
}

void destroyController(void* c)
{
    auto* controller = static_cast<Controller*>(c);
    delete controller->view;
    delete controller;
}

void* view(void* c)
{
    return static_cast<Controller*>(c)->view;
}

int canHandle(void*, const PHEditingAdjustmentData* data)
{
    // Missing data, identifier or version gives 0 rather than a crash in strcmp.
    return data && data->formatIdentifier && std::strcmp(data->formatIdentifier, kFormat) == 0 && data->formatVersion &&
        std::strcmp(data->formatVersion, "1") == 0;
}

void start(void* c, const PHEditingInput* input, const char* placeholder)
{
    auto* controller = static_cast<Controller*>(c);
    controller->view->setPixmap(QPixmap::fromImage(QImage(QString::fromUtf8(placeholder))));
    controller->image = QImage(QString::fromUtf8(input->fullSizeImagePath));
    // Any other length leaves `edits` at 0. A stored 2 makes finish report 3.
    if (input->adjustmentData && input->adjustmentData->length == 1)
        controller->edits = static_cast<const unsigned char*>(input->adjustmentData->data)[0];
}

void finish(void* c, const char* rendered, PHEditingFinishCallback callback, void* context)
{
    auto* controller = static_cast<Controller*>(c);
    QImage out = controller->image.convertToFormat(QImage::Format_RGB32);
    out.invertPixels();
    // `count` and `data` live on this stack frame, so the callback has to copy what it wants to
    // keep.
    const unsigned char count = static_cast<unsigned char>(controller->edits + 1);
    const PHEditingAdjustmentData data{kFormat, "1", &count, 1};
    // A null image here also covers a photo that start could not load.
    if (out.isNull() || !out.save(QString::fromUtf8(rendered), "JPEG", 95)) {
        callback(context, 0, nullptr, "could not write the rendered image");
        return;
    }
    callback(context, 1, &data, nullptr);
    // A careless extension answers twice; the host must keep the first answer.
    if (qEnvironmentVariableIsSet("LUMORA_TEST_EXTENSION_FINISHES_TWICE"))
        callback(context, 0, nullptr, "a second answer");
}

void cancel(void*) {}

int confirm(void*)
{
    return 0;
}

// The initialisers are positional and must follow the field order of the interface.
const PHEditingExtensionInterface kInterface{PH_EDITING_EXTENSION_ABI_VERSION,
                                             sizeof(PHEditingExtensionInterface),
                                             createController,
                                             destroyController,
                                             view,
                                             canHandle,
                                             start,
                                             finish,
                                             cancel,
                                             confirm};

} // namespace

// C linkage keeps the symbol name unmangled, and default visibility exports it even in a build
// that hides symbols.
extern "C" __attribute__((visibility("default"))) const PHEditingExtensionInterface* PHEditingExtensionEntry()
{
    return &kInterface;
}
