#pragma once

#include "platform/coreimage/CIImage.h"

#include <QVariantMap>

class CISampler;
using CISamplerPtr = std::shared_ptr<CISampler>;

inline const QString kCISamplerFilterMode = QStringLiteral("filter_mode");
inline const QString kCISamplerFilterNearest = QStringLiteral("nearest");
inline const QString kCISamplerFilterLinear = QStringLiteral("linear");
inline const QString kCISamplerWrapMode = QStringLiteral("wrap_mode");
inline const QString kCISamplerWrapBlack = QStringLiteral("black");
inline const QString kCISamplerWrapClamp = QStringLiteral("clamp");

/// How a kernel reads an image: nearest or linear filtering, transparent or clamped
/// outside the image, over a domain of definition (the image's extent).
class CISampler : public NSObject {
    LM_OBJECT(CISampler)
public:
    CISampler(CIImagePtr image, const QVariantMap& options);

    static CISamplerPtr samplerWithImage(const CIImagePtr& image, const QVariantMap& options = {});

    /// The image as the kernel sees it (clamped when the wrap mode says so).
    const CIImagePtr& image() const { return m_image; }
    bool isLinear() const { return m_linear; }
    /// The extent of the image given (before any clamping).
    CGRect extent() const { return m_extent; }
    CGRect definition() const { return m_extent; }

private:
    CIImagePtr m_image;
    CGRect m_extent;
    bool m_linear = true;
};
