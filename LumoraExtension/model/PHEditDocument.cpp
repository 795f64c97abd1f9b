/*
 * Edits a photo through the Photos library's asynchronous requests instead of files. Opening a
 * document only remembers the photo; a later request for its input notes which program's
 * adjustment data was offered and hands that format identifier to the completion with the input.
 * Saving either reverts the photo or renders the editor's output and attaches it in a library
 * change, after which the cached asset record is cleared and the photo indexed again. State that
 * the callbacks need is captured by value or shared pointer, because they can run after the
 * starting call has returned.
 */
#include "LumoraExtension/model/PHEditDocument.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/DocumentEditor.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <cmath>
#include <mutex>

namespace {

bool systemSupportsLibraryEditing()
{
    return NSProcessInfo::processInfo().isOperatingSystemAtLeastVersion({10, 15, 0});
}

/// What the adjustment-data test saw last; the library may ask it several times.
struct OfferedData {
    // Guards both fields below: the adjustment test writes them and the completion reads them,
    // possibly on different threads.
    std::mutex lock;
    QString formatIdentifier;
    // Stays true when the library never runs the test. It turns false only when the data offered
    // last carries another program's identifier.
    bool ownOrUnmarked = true;
};

// Does nothing for a null photo. The identifier passed on is localized while the indexer name is
// fixed, and the result is ignored.
void reindex(const std::shared_ptr<PHAsset>& photo)
{
    if (!photo)
        return;
    LibraryServices::shared()->updateIndexForAssets({photo}, localizedString(QStringLiteral("Library")),
                                                    QStringLiteral("Library"), [](bool) {});
}

} // namespace

PHEditDocument::PHEditDocument()
{
    m_keepsFileSidecar = false;
}

PHEditDocument::~PHEditDocument() = default;

bool PHEditDocument::canHandleAdjustmentData(const QString& formatIdentifier, const QString& formatVersion)
{
    if (formatIdentifier != kLumoraAdjustmentFormatIdentifier)
        return false;
    bool ok = false;
    const double version = formatVersion.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(version))
        return false;
    // Truncation lets minor versions follow their major one: "1.9" counts as 1 and is accepted,
    // while "0.9" counts as 0 and is refused.
    const double whole = std::trunc(version);
    return whole >= 1 && whole <= kCurrentFormatVersion;
}

NSError PHEditDocument::unsupportedSystemError()
{
    return NSError::withDescription(kLumoraErrorDomain, 1015,
                                    QStringLiteral("Editing Photos library photos needs macOS 10.15 or later."));
}

bool PHEditDocument::openWithAsset(const std::shared_ptr<PHAsset>& asset)
{
    EditDocument::openWithAsset(asset); // only remembers a library photo
    // The base's result is dropped, so opening reports success whatever the base answered.
    return true;
}

std::int32_t PHEditDocument::contentEditingInputWithRAWPlusJPEGOverride(bool override, bool overrideValue,
                                                                        std::function<void(double)> progress,
                                                                        ContentEditingInputCompletion completionHandler)
{
    const std::shared_ptr<PHAsset> photo = asset();
    // The system is tested first, so an old system without a photo gets the system error. This
    // early completion runs on the caller's thread before the return, and the 0 goes with no
    // request having been started.
    if (!systemSupportsLibraryEditing() || !photo) {
        if (completionHandler)
            completionHandler(nullptr, nullptr, QString(), systemSupportsLibraryEditing()
                                                               ? NSError::withDescription(kLumoraErrorDomain, 1, QStringLiteral("There is no photo to edit."))
                                                               : unsupportedSystemError());
        return 0;
    }
    // Shared by the adjustment test and the completion, both of which can outlive this call.
    auto offered = std::make_shared<OfferedData>();
    PHContentEditingInputRequestOptions options;
    options.networkAccessAllowed = true;
    if (progress)
        options.progressHandler = [progress](double value, bool*) { progress(value); };
    options.canHandleAdjustmentData = [offered](const PHAdjustmentDataPtr& data) {
        const QString identifier = data ? data->formatIdentifier() : QString();
        std::lock_guard<std::mutex> guard(offered->lock);
        // Recorded even when the data is then refused, so the completion can still report whose
        // edit the photo carries. The flag is looser than the return value: our identifier with an
        // unreadable version is refused below but still counts as our own.
        offered->formatIdentifier = identifier;
        offered->ownOrUnmarked = identifier.isEmpty() || identifier == kLumoraAdjustmentFormatIdentifier;
        return data && canHandleAdjustmentData(identifier, data->formatVersion());
    };
    const auto services = LibraryServices::shared();
    const std::shared_ptr<AssetInfo> info = services->assetInfoForAsset(photo, true);
    // Copies both values under one lock, so that they come from the same offer.
    const auto recorded = [offered] {
        std::lock_guard<std::mutex> guard(offered->lock);
        return std::make_pair(offered->formatIdentifier, offered->ownOrUnmarked);
    };
    const auto inputError = [](const QVariantMap& information) {
        // A missing key yields a default NSError, which stands for no error.
        return information.value(PHContentEditingInputErrorKey).value<NSError>();
    };

    // With a single original there is nothing to choose, so the library's input goes straight to
    // the caller along with the record fetched above.
    if (!services->assetInfoIsRAWPlusJPEG(info)) {
        return photo->requestContentEditingInputWithOptions(
            &options, [=](const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap& information) {
                if (completionHandler)
                    completionHandler(input, info, recorded().first, inputError(information));
            });
    }
    // For a pair this first request serves to read the saved edit, which says which original to
    // use. The input the caller receives comes from the updated record instead.
    return photo->requestContentEditingInputWithOptions(
        &options, [=](const std::shared_ptr<PHContentEditingInput>& input, const QVariantMap&) {
            bool editJPEG = overrideValue;
            // An explicit override skips decoding. Otherwise missing input, missing adjustment
            // data or data that yields no model all leave editJPEG false.
            if (!override) {
                const PHAdjustmentDataPtr data = input ? input->adjustmentData() : nullptr;
                const EditModelPtr model = data ? EditModel::editModelFromAdjustmentData(data->data()) : nullptr;
                editJPEG = model && model->editJPEGAsOriginal();
            }
            // Named copies, not a structured binding: clang before 16 cannot capture one in the
            // lambda below, and the fuzzing targets build with clang.
            const auto found = recorded();
            const auto identifier = found.first;
            const bool ownOrUnmarked = found.second;
            services->updateAssetInfoForAsset(
                photo, true, editJPEG && ownOrUnmarked, services->assetInfoHasRAW(info), editJPEG, progress,
                [=](const std::shared_ptr<AssetInfo>& updated, const NSError& error) {
                    if (completionHandler)
                        completionHandler(services->assetInfoEditingContentEditingInput(updated), updated, identifier, error);
                });
        });
}

void PHEditDocument::saveUsingPhotoEditingViewController(DocumentEditor& editor, bool forceRevert, SaveCompletion completion)
{
    // Used for the early exits, so that even an immediate failure reaches the caller later on the
    // main queue and not inside this call.
    const auto onMainQueue = [completion](bool success, const NSError& error) {
        dispatch_async_main_queue([completion, success, error] {
            if (completion)
                completion(success, error);
        });
    };
    const std::shared_ptr<PHAsset> photo = asset();
    if (!systemSupportsLibraryEditing())
        return onMainQueue(false, unsupportedSystemError());
    // Looks the record up without creating one, so clearAssetInfoCaches() has to accept a null
    // record.
    const auto forgetRecord = [photo] {
        const auto services = LibraryServices::shared();
        services->clearAssetInfoCaches(services->assetInfoForAsset(photo, false));
        reindex(photo);
    };
    const auto library = PHPhotoLibrary::sharedPhotoLibrary();

    // Going back to an unadjusted state removes the library's edit instead of storing an empty
    // one. A photo that was unadjusted on entry takes the normal path below unless a revert is
    // forced.
    if (forceRevert || (editor.adjustedOnEntry() && editor.imageIsUnadjusted())) {
        library->performChanges(
            [photo] {
                // Photos allows change requests only inside a change block. If none can be made
                // for the photo, the block changes nothing.
                if (auto request = PHAssetChangeRequest::changeRequestForAsset(photo))
                    request->revertAssetContentToOriginal();
            },
            [completion, forgetRecord](bool success, const NSError& error) {
                dispatch_async_main_queue([=] {
                    if (completion)
                        completion(success, error);
                    forgetRecord();
                });
            });
        return;
    }
    // The editor is used by reference for this call only; the callback captures the photo, the
    // completion and the helpers, but neither the editor nor this document.
    finishProcessingUsingPhotoEditingViewController(
        editor, editor.input(),
        [=](bool finished, const NSError& error, const std::shared_ptr<PHContentEditingOutput>& output) {
            // The output is used only after processing has finished; otherwise the library is left
            // untouched and the error is passed on.
            if (!finished)
                return onMainQueue(false, error);
            library->performChanges(
                [photo, output] {
                    if (auto request = PHAssetChangeRequest::changeRequestForAsset(photo))
                        request->setContentEditingOutput(output);
                },
                [completion, forgetRecord](bool success, const NSError& changeError) {
                    dispatch_async_main_queue([=] {
                        // Cleared before the completion runs, so a caller that asks for the input
                        // again from there does not meet the old cached record. A failed change
                        // leaves the record as it was.
                        if (success)
                            forgetRecord();
                        if (completion)
                            completion(success, changeError);
                    });
                });
        });
}

void PHEditDocument::reindexAsset(const std::shared_ptr<PHAsset>& photo)
{
    reindex(photo);
}
