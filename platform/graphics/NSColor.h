#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <memory>

class NSColor;
using NSColorPtr = std::shared_ptr<NSColor>;

/// A colour value as settings files archive it: RGB (red, green, blue, alpha) or grey
/// (white, alpha). Components lie in 0…1; calibrated and device spaces are both read as
/// sRGB and gamma-2.2 grey, which is what they meant on the machines that wrote them.
/// Immutable once made.
class NSColor : public NSObject, public NSSecureCoding {
    LM_OBJECT(NSColor)
public:
    enum class Model { RGB, White };

    NSColor(Model model, QList<CGFloat> components);

    static NSColorPtr colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static NSColorPtr colorWithWhite(CGFloat white, CGFloat alpha);
    /// The platform's white and black: grey colours.
    static NSColorPtr whiteColor();
    static NSColorPtr blackColor();

    Model model() const { return m_model; }
    /// Colour components followed by alpha: 4 for RGB, 2 for grey.
    int numberOfComponents() const { return int(m_components.size()); }
    const QList<CGFloat>& components() const { return m_components; }
    CGFloat alphaComponent() const { return m_components.back(); }
    /// The same colour with another alpha.
    NSColorPtr colorWithAlphaComponent(CGFloat alpha) const;
    /// sRGB red, green, blue and alpha (grey repeated in the three).
    void getRGBA(CGFloat rgba[4]) const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    QString description() const override;
    NSObjectPtr copyObject() const override;

    void encodeWithCoder(NSCoder& coder) const override;
    /// nullptr (and the coder's error) for an unknown colour space or unreadable components.
    static NSColorPtr initWithCoder(NSCoder& coder);
    static bool supportsSecureCoding() { return true; }

private:
    Model m_model;
    QList<CGFloat> m_components;
};
