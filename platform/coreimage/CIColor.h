#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGColorSpace.h"

#include <memory>

class CIColor;
using CIColorPtr = std::shared_ptr<CIColor>;

/// An immutable colour: unpremultiplied components in a colour space (sRGB unless given;
/// a nil space means working-space values, not colour matched).
class CIColor : public NSObject, public NSSecureCoding {
    LM_OBJECT(CIColor)
public:
    CIColor(double red, double green, double blue, double alpha, CGColorSpaceRef space);

    static CIColorPtr colorWithRed(double red, double green, double blue, double alpha = 1.0);
    static CIColorPtr colorWithRed(double red, double green, double blue, double alpha, CGColorSpaceRef space);
    static CIColorPtr clearColor();
    static CIColorPtr blackColor();
    static CIColorPtr whiteColor();

    double red() const { return m_red; }
    double green() const { return m_green; }
    double blue() const { return m_blue; }
    double alpha() const { return m_alpha; }
    const CGColorSpaceRef& colorSpace() const { return m_space; }
    /// The colour in the working space (extended linear sRGB), premultiplied: r, g, b, a.
    void premultipliedWorkingComponents(float out[4]) const;

    QString description() const override;
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    NSObjectPtr copyObject() const override { return std::make_shared<CIColor>(*this); }
    void encodeWithCoder(NSCoder& coder) const override;
    static std::shared_ptr<CIColor> initWithCoder(NSCoder& coder);

private:
    double m_red, m_green, m_blue, m_alpha;
    CGColorSpaceRef m_space;
};
