#pragma once

#include "platform/foundation/NSObject.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHContentEditingInput.h"

#include <QUrl>

/// The result of an edit: the editor writes the rendered JPEG to `renderedContentURL` and sets
/// the adjustment data; an asset change request then stores both with the asset.
class PHContentEditingOutput : public NSObject {
    LM_OBJECT(PHContentEditingOutput)
public:
    /// A fresh output for the input, with its own writable rendered-content location.
    explicit PHContentEditingOutput(const PHContentEditingInputPtr& input);
    ~PHContentEditingOutput() override;

    /// A JPEG file location that does not exist yet; its folder does.
    QUrl renderedContentURL() const { return m_renderedContentURL; }
    PHAdjustmentDataPtr adjustmentData() const { return m_adjustmentData; }
    void setAdjustmentData(const PHAdjustmentDataPtr& data) { m_adjustmentData = data; }
    PHContentEditingInputPtr input() const { return m_input; }

private:
    PHContentEditingInputPtr m_input;
    QUrl m_renderedContentURL;
    PHAdjustmentDataPtr m_adjustmentData;
};

using PHContentEditingOutputPtr = std::shared_ptr<PHContentEditingOutput>;
