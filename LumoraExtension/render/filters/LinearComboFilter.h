#pragma once

#include "platform/coreimage/CIFilter.h"

/// Chains filters for the RAW filter's linear stage. After each step a filter's input is
/// set back to nil, so that the chain keeps no image alive.
class LinearComboFilter : public CIFilter {
    LM_OBJECT(LinearComboFilter)
public:
    static QList<CIFilterInput> inputTable();
    void appendCIFilter(const CIFilterPtr& filter);
    const QList<CIFilterPtr>& ciFilterArray() const { return m_filters; }
    void setCiFilterArray(const QList<CIFilterPtr>& filters) { m_filters = filters; }
    CIImagePtr inputImage() const { return imageValue(kCIInputImageKey); }
    void setInputImage(const CIImagePtr& image) { setValue(variantFromObject(image), kCIInputImageKey); }
    /// The input itself when there are no filters.
    CIImagePtr outputImage() override;
    QString description() const override;

protected:
    void copyStateTo(CIFilter& copy) const override;

private:
    QList<CIFilterPtr> m_filters;
};
