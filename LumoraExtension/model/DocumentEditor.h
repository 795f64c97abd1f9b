#pragma once

#include "platform/foundation/NSError.h"
#include "platform/graphics/CGColorSpace.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class PHAsset;
class PHContentEditingInput;

/// The editor as the edit documents see it when they save an edit: its current adjustment
/// data, the photo it is on, and the one routine that writes the edited image. The editing
/// view controller implements it; tests use doubles.
class DocumentEditor {
public:
    virtual ~DocumentEditor() = default;

    /// The editor's current adjustment data (empty when every adjustment is at its defaults).
    virtual QByteArray serializedDataForEdits() = 0;
    /// The last path component of the URL of the image the edit model belongs to.
    virtual QString currentEditModelOriginalLastPathComponent() const = 0;
    /// The photo already carried an edit when editing began.
    virtual bool adjustedOnEntry() const = 0;
    /// Every adjustment panel is at its defaults.
    virtual bool imageIsUnadjusted() const = 0;
    virtual std::shared_ptr<PHContentEditingInput> input() const = 0;
    virtual std::shared_ptr<PHAsset> asset() const = 0;

    /// (the adjustment data of the edit, an error or nil, success); called once.
    using ExportCompletion = std::function<void(const QByteArray& adjustmentData, const NSError& error, bool success)>;
    /// The editing controller's export: renders the asset's current edit into an image file at
    /// `url`. A zero output size means full size; no watermark for an empty name.
    virtual void exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>& asset, const CGColorSpaceRef& colorSpace,
                             int depth, double outputSize, double compression, double dpi, double finalSize,
                             bool overrideMetadata, const QString& watermarkName,
                             std::function<void(double progress)> progressBlock, ExportCompletion completion) = 0;
};
