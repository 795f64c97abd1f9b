// The edit document's side of the editor: content-editing inputs and outputs, and saving what
// the editor holds.
#include "LumoraExtension/foundation/ColorSpaces.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/DocumentEditor.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/UniformTypeIdentifiers.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHContentEditingOutput.h"

#include <QFileInfo>

std::shared_ptr<PHContentEditingInput> EditDocument::contentEditingInputForAdjustmentData(const QByteArray& data,
                                                                                         const QUrl& url)
{
    auto input = std::make_shared<PHContentEditingInput>();
    input->setMediaType(PHAssetMediaTypeImage);
    input->setAdjustmentData(data.isEmpty()
                                 ? std::make_shared<PHAdjustmentData>(QString(), QString(), QByteArray())
                                 : std::make_shared<PHAdjustmentData>(kLumoraAdjustmentFormatIdentifier,
                                                                      _currentFormatVersion(), data));
    input->setUniformTypeIdentifier(typeIdentifierForURL(url));
    input->setFullSizeImageURL(url);
    return input;
}

std::int32_t EditDocument::contentEditingInputWithRAWPlusJPEGOverride(bool, bool, std::function<void(double)>,
                                                                      ContentEditingInputCompletion completionHandler)
{
    if (completionHandler)
        completionHandler(contentEditingInputForAdjustmentData(adjustmentData(),
                                                               LibraryServices::shared()->fileAssetURL(m_asset)),
                          nullptr, QString(), NSError());
    return 0;
}

void EditDocument::finishProcessingUsingPhotoEditingViewController(DocumentEditor& editor,
                                                                   const std::shared_ptr<PHContentEditingInput>& input,
                                                                   FinishCompletion completion)
{
    auto output = std::make_shared<PHContentEditingOutput>(input);
    const CGColorSpaceRef colorSpace =
        NSUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("Photos Library Should Use sRGB")) ? sRGBColorSpace()
                                                                                                           : P3ColorSpace();
    editor.exportToURL(output->renderedContentURL(), editor.asset(), colorSpace, 8, 0, 0, 0, 0, true, QString(),
                       [](double) {},
                       [output, completion](const QByteArray& adjustmentData, const NSError& error, bool success) {
                           output->setAdjustmentData(std::make_shared<PHAdjustmentData>(
                               kLumoraAdjustmentFormatIdentifier, _currentFormatVersion(), adjustmentData));
                           if (completion)
                               completion(success, error, output);
                       });
}

void EditDocument::saveUsingPhotoEditingViewController(DocumentEditor& editor, bool, SaveCompletion completion)
{
    const auto finish = [&](bool success, const NSError& error) {
        if (completion)
            completion(success, error);
    };
    if (encodedDocumentFileName().isEmpty())
        return finish(true, NSError());
    // An editor that has moved on to another photo must not leave that photo's edit here,
    // where releasing the document would save it onto this file.
    if (QFileInfo(m_originalFileName).fileName() != editor.currentEditModelOriginalLastPathComponent())
        return finish(true, NSError());
    // Null data means the editor could not archive its edit: what is stored stays, rather
    // than being replaced by "unedited".
    const QByteArray data = editor.serializedDataForEdits();
    if (data.isNull()) {
        NSLog(QStringLiteral("the edit could not be archived; the stored edit is kept"));
        return finish(false, errorWithCode(104));
    }
    setAdjustmentData(data);
    NSError error;
    if (!saveWithError(&error)) {
        NSLogf("failed to save changes, error = %s", qPrintable(error.localizedDescription()));
        return finish(false, error);
    }
    finish(true, NSError());
}
