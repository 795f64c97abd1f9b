#pragma once

/* The binary interface between the editing host and an editing extension: a shared library
 * that exports one C function, PHEditingExtensionEntry, answering a table of functions. Plain C
 * types only, so that host and extension need not share a compiler's C++ ABI; the one Qt object
 * that crosses is the extension's view, passed as an opaque pointer to a QWidget (both sides link
 * the same Qt). All calls happen on the host's main thread. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PH_EDITING_EXTENSION_ABI_VERSION 1u
#define PH_EDITING_EXTENSION_ENTRY_SYMBOL "PHEditingExtensionEntry"

/* Bytes that stay valid only during the call they are passed to. */
typedef struct PHEditingAdjustmentData {
    const char* formatIdentifier; /* UTF-8 */
    const char* formatVersion;    /* UTF-8 */
    const void* data;
    size_t length;
} PHEditingAdjustmentData;

typedef struct PHEditingInput {
    int mediaType;                  /* 1 image */
    const char* uniformTypeIdentifier;
    const char* fullSizeImagePath;  /* the image to edit */
    int fullSizeImageOrientation;   /* EXIF 1 to 8 */
    const PHEditingAdjustmentData* adjustmentData; /* NULL for none */
} PHEditingInput;

/* Called by the extension once finishing is done: success 1 with the adjustment data to store
 * (the rendered JPEG written to the path it was given), or 0 with a message. */
typedef void (*PHEditingFinishCallback)(void* context, int success, const PHEditingAdjustmentData* adjustmentData,
                                        const char* errorMessage);

typedef struct PHEditingExtensionInterface {
    uint32_t abiVersion;  /* PH_EDITING_EXTENSION_ABI_VERSION */
    uint32_t size;        /* sizeof(PHEditingExtensionInterface) */
    void* (*createController)(void);
    void (*destroyController)(void* controller);
    /* The controller's view, an opaque QWidget*, which the host puts into its window. */
    void* (*view)(void* controller);
    int (*canHandleAdjustmentData)(void* controller, const PHEditingAdjustmentData* adjustmentData);
    void (*startContentEditing)(void* controller, const PHEditingInput* input, const char* placeholderImagePath);
    void (*finishContentEditing)(void* controller, const char* renderedContentPath, PHEditingFinishCallback callback,
                                 void* context);
    void (*cancelContentEditing)(void* controller);
    int (*shouldShowCancelConfirmation)(void* controller);
} PHEditingExtensionInterface;

typedef const PHEditingExtensionInterface* (*PHEditingExtensionEntryFunction)(void);

#ifdef __cplusplus
}
#endif
