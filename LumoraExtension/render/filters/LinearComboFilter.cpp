/*
 * Runs an image through a list of filters in order, each taking the previous one's output as its
 * input. The list is filled beforehand, and outputImage, description and copying all walk it in
 * the same order.
 */
#include "LumoraExtension/render/filters/LinearComboFilter.h"

LM_REGISTER_CIFILTER(LinearComboFilter)

QList<CIFilterInput> LinearComboFilter::inputTable() { return {{kCIInputImageKey, CIInputType::Image}}; }

void LinearComboFilter::appendCIFilter(const CIFilterPtr& filter)
{
    if (filter)
        m_filters.append(filter);
}

CIImagePtr LinearComboFilter::outputImage()
{
    CIImagePtr image = imageValue(kCIInputImageKey);
    for (const CIFilterPtr& filter : m_filters) {
        filter->setValue(variantFromObject(image), kCIInputImageKey);
        image = objectFromVariant<CIImage>(filter->valueForKey(kCIOutputImageKey));
        filter->setValue(QVariant(), kCIInputImageKey);
    }
    return image;
}

QString LinearComboFilter::description() const
{
    QStringList parts;
    for (const CIFilterPtr& filter : m_filters)
        parts << filter->description();
    return QStringLiteral("%1, filter array = (%2)").arg(CIFilter::description(), parts.join(QStringLiteral(", ")));
}

void LinearComboFilter::copyStateTo(CIFilter& copy) const
{
    auto& combo = static_cast<LinearComboFilter&>(copy);
    // Each filter is copied as well, because outputImage writes to the inputs of the filters it
    // runs: two chains sharing them would disturb each other.
    for (const CIFilterPtr& filter : m_filters)
        combo.m_filters.append(filter->copy());
}
